/*
 * Looks up host names and addresses in the background: the caller gets a handle at once, and later
 * a window message once the answer is in its buffer. A single worker thread, started by the first
 * request, takes tasks in order of arrival and asks the system resolver with no lock held. A task
 * sits in live until its answer is delivered and then in posted, so a cancel can find it at either
 * stage. The caller keeps its buffer valid until the message arrives or the request is cancelled.
 * Stopping drops what is outstanding, and a later request starts a new worker.
 */
#include "AsyncResolver.h"

#include "Messages.h"
#include "NameServices.h"
#include "ThreadLoop.h"
#include "WindowRegistry.h"
#include "WinsockErrors.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unordered_map>
#include <vector>

namespace platform {

namespace {

// One request. The buffer belongs to the caller and is written only in Deliver; reverse selects
// address as the input, otherwise name is used.
struct Task {
    TASKHANDLE handle = 0;
    HWND hwnd = 0;
    UINT message = 0;
    bool reverse = false;
    bool allFamilies = false;
    std::string name;
    std::uint32_t address = 0;
    char* buffer = nullptr;
    int bufferLength = 0;
};

// An error of 0 means success. The IPv4 look-ups fill addresses, in network byte order, and the
// look-up for every family fills all.
struct Answer {
    int error = 0;
    std::string officialName;
    std::vector<std::uint32_t> addresses;
    std::vector<TInetAddress> all;
};

// Counts running workers, including one that was detached by a stop and is still finishing.
std::atomic<int> threadsAlive{0};

// Every family: the addresses in the resolver's order, for a connect that
// tries them in turn.
Answer ResolveAllFamilies(const std::string& name) {
    Answer answer;
    answer.officialName = name;
    if (!getaddrinfo_all(name, answer.all))
        answer.error = WSAGetLastError();
    return answer;
}

Answer ResolveName(const std::string& name, bool allFamilies) {
    if (allFamilies)
        return ResolveAllFamilies(name);
    Answer answer;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // Naming one socket type keeps getaddrinfo from listing the same address once per type.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_CANONNAME;
    addrinfo* found = nullptr;
    const int result = getaddrinfo(name.c_str(), nullptr, &hints, &found);
    if (result != 0) {
        // errno is passed along because for EAI_SYSTEM the resolver leaves the real cause there.
        answer.error = ResolverErrorToWinsock(result, errno);
        return answer;
    }
    // Only the first entry of the list carries the canonical name.
    answer.officialName = found->ai_canonname != nullptr ? found->ai_canonname : name;
    // The AF_INET hint makes every entry a sockaddr_in, which the cast relies on.
    for (addrinfo* a = found; a != nullptr; a = a->ai_next)
        answer.addresses.push_back(reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr.s_addr);
    freeaddrinfo(found);
    return answer;
}

Answer ResolveAddress(std::uint32_t address) {
    Answer answer;
    sockaddr_in query{};
    query.sin_family = AF_INET;
    query.sin_addr.s_addr = address;
    char host[NI_MAXHOST] = {};
    // NI_NAMEREQD makes an address without a name fail instead of coming back as digits.
    const int result = getnameinfo(reinterpret_cast<const sockaddr*>(&query), sizeof query, host, sizeof host,
                                   nullptr, 0, NI_NAMEREQD);
    if (result != 0) {
        answer.error = ResolverErrorToWinsock(result, errno);
        return answer;
    }
    answer.officialName = host;
    answer.addresses.push_back(address);
    return answer;
}

// Lays a hostent out at the start of the buffer with everything it points to
// behind it. False when the buffer is too small.
bool WriteHostEntry(const Answer& answer, char* buffer, int bufferLength) {
    const std::size_t count = answer.addresses.size();
    // For two addresses and a name of 11 characters, with 8-byte pointers and a 32-byte hostent:
    // 32 + 8 for the empty alias list + 24 for the address list and its null + 8 for the addresses
    // + 12 for the name and its terminator = 84 bytes.
    const std::size_t need = sizeof(hostent) + sizeof(char*) + (count + 1) * sizeof(char*) + count * 4 +
                             answer.officialName.size() + 1;
    // Checked before the first write, so a buffer that is too small is left untouched.
    if (buffer == nullptr || bufferLength < 0 || need > static_cast<std::size_t>(bufferLength))
        return false;
    char* cursor = buffer;
    auto* entry = reinterpret_cast<hostent*>(cursor);
    cursor += sizeof(hostent);
    // The pointer arrays come directly behind the hostent and the loose bytes last, so the
    // pointers stay aligned if the buffer itself is.
    auto** aliases = reinterpret_cast<char**>(cursor);
    cursor += sizeof(char*);
    auto** list = reinterpret_cast<char**>(cursor);
    cursor += (count + 1) * sizeof(char*);
    for (std::size_t i = 0; i < count; ++i) {
        std::memcpy(cursor, &answer.addresses[i], 4);
        list[i] = cursor;
        cursor += 4;
    }
    list[count] = nullptr;
    aliases[0] = nullptr;
    std::memcpy(cursor, answer.officialName.c_str(), answer.officialName.size() + 1);
    entry->h_name = cursor;
    entry->h_aliases = aliases;
    entry->h_addrtype = AF_INET;
    entry->h_length = 4;
    entry->h_addr_list = list;
    return true;
}

// Writes a 32-bit count followed directly by the raw records, the layout that ReadAddressList
// takes apart. The records start 4 bytes in and may be unaligned, hence the copying by memcpy on
// both sides.
bool WriteAddressList(const Answer& answer, char* buffer, int bufferLength) {
    const std::int32_t count = static_cast<std::int32_t>(answer.all.size());
    const std::size_t need = sizeof count + answer.all.size() * sizeof(TInetAddress);
    if (buffer == nullptr || bufferLength < 0 || need > static_cast<std::size_t>(bufferLength))
        return false;
    std::memcpy(buffer, &count, sizeof count);
    if (count > 0)
        std::memcpy(buffer + sizeof count, answer.all.data(), answer.all.size() * sizeof(TInetAddress));
    return true;
}

// Shared with the worker thread, which may outlive a stop while it finishes a
// look-up that is stuck in the system resolver.
struct ResolverState {
    // Guards all the members below. Where the resolver's own lock_ is needed too, that one is
    // taken first; the worker takes only this one.
    std::mutex lock;
    std::condition_variable wake;
    std::deque<std::shared_ptr<Task>> queue;
    // Being in here is what entitles a task to be delivered: a cancel or a stop takes it out, and
    // the worker then drops its answer.
    std::unordered_map<TASKHANDLE, std::shared_ptr<Task>> live; // queued or running
    std::unordered_map<TASKHANDLE, std::shared_ptr<Task>>
        posted; // delivered to a queue, maybe not yet handled
    bool stopping = false;
    // True while the worker is in a look-up outside the lock, when it cannot react to stopping.
    bool busy = false;
};

class Resolver {
public:
    // A std::thread still joinable at its destruction would end the program; Stop joins or
    // detaches it.
    ~Resolver() { Stop(); }

    TASKHANDLE Submit(std::shared_ptr<Task> task) {
        std::lock_guard<std::mutex> guard(lock_);
        if (!state_) {
            state_ = std::make_shared<ResolverState>();
            worker_ = std::thread(Run, state_);
        }
        // The handle is set before the task is queued, and live and queue are filled under one
        // hold of the state's lock, so the worker never meets a task that is not yet in live.
        task->handle = NextHandle();
        std::lock_guard<std::mutex> stateGuard(state_->lock);
        state_->live[task->handle] = task;
        state_->queue.push_back(task);
        state_->wake.notify_one();
        return task->handle;
    }

    // Returns 0 if no message for the handle will arrive any more. An unknown handle, or one whose
    // message was already taken from the queue, gives SOCKET_ERROR with WSAEINVAL.
    int Cancel(TASKHANDLE handle) {
        std::lock_guard<std::mutex> guard(lock_);
        if (!state_)
            return Unknown();
        std::lock_guard<std::mutex> stateGuard(state_->lock);
        if (state_->live.erase(handle) != 0) {
            // A task already running is no longer in the queue, so this loop finds nothing; its
            // absence from live is enough to stop the delivery.
            for (auto it = state_->queue.begin(); it != state_->queue.end(); ++it)
                if ((*it)->handle == handle) {
                    state_->queue.erase(it);
                    break;
                }
            return 0;
        }
        auto found = state_->posted.find(handle);
        if (found == state_->posted.end())
            return Unknown();
        // The answer is already written and announced, so only withdrawing the message can still
        // keep it from the window.
        const bool removed = RemovePostedMessages(found->second->hwnd, found->second->message, handle);
        state_->posted.erase(found);
        return removed ? 0 : Unknown();
    }

    void Stop() {
        std::lock_guard<std::mutex> guard(lock_);
        if (!state_)
            return;
        bool idle;
        {
            std::lock_guard<std::mutex> stateGuard(state_->lock);
            state_->stopping = true;
            state_->queue.clear();
            state_->live.clear();
            state_->posted.clear();
            // Read under the same lock that sets stopping: a worker that is not busy now can only
            // go on to see stopping and end.
            idle = !state_->busy;
            state_->wake.notify_all();
        }
        // An idle worker ends promptly and can be joined even with lock_ held, as it never takes
        // that lock. A busy one could keep the caller waiting for as long as the system resolver
        // does.
        if (idle)
            worker_.join();
        else
            worker_.detach(); // it drops its answer and ends on its own
        // The worker holds its own reference, so a detached one still has its state; the next
        // Submit creates a new state and thread.
        state_.reset();
    }

private:
    static int Unknown() {
        WSASetLastError(WSAEINVAL);
        return SOCKET_ERROR;
    }

    TASKHANDLE NextHandle() {
        // Skips 0 when the count wraps, because 0 is what a failed start returns.
        if (++nextHandle_ == 0)
            nextHandle_ = 1;
        return nextHandle_;
    }

    // Called with the state's lock held. The buffer is written even for a failed look-up, but its
    // size becomes the reported error only when the look-up itself succeeded.
    static void Deliver(ResolverState& state, const std::shared_ptr<Task>& task, const Answer& answer) {
        int error = answer.error;
        const bool written = task->allFamilies ? WriteAddressList(answer, task->buffer, task->bufferLength)
                                               : WriteHostEntry(answer, task->buffer, task->bufferLength);
        if (error == 0 && !written)
            error = WSAENOBUFS;
        // The error travels in the high word of the message's parameter. A message that could not
        // be posted is not recorded, as there is nothing to withdraw later.
        if (PostMessage(task->hwnd, task->message, task->handle, MakeSelectLParam(0, error)))
            state.posted[task->handle] = task;
        // Forget what has surely been handled, so the record cannot grow.
        if (state.posted.size() > 64)
            PrunePosted(state);
    }

    // Drops the records whose window is gone or whose message is no longer queued. Those still
    // waiting stay, so the map can hold more than 64 for a time.
    static void PrunePosted(ResolverState& state) {
        for (auto it = state.posted.begin(); it != state.posted.end();) {
            auto owner = detail::WindowOwner(it->second->hwnd);
            if (!owner || !owner->HasPosted(it->second->hwnd, it->second->message, it->first))
                it = state.posted.erase(it);
            else
                ++it;
        }
    }

    // Takes the pointer by value, so the state outlives the Resolver's own reference if this
    // thread is detached.
    static void Run(std::shared_ptr<ResolverState> state) {
        ++threadsAlive;
        std::unique_lock<std::mutex> guard(state->lock);
        while (true) {
            // The condition is tested before sleeping and after each wake-up, so a notification
            // sent while the worker was busy is not missed.
            state->wake.wait(guard, [&] { return state->stopping || !state->queue.empty(); });
            if (state->stopping)
                break;
            std::shared_ptr<Task> task = state->queue.front();
            state->queue.pop_front();
            state->busy = true;
            // Released for the look-up, which can take many seconds; requests and cancels go on
            // meanwhile.
            guard.unlock();
            const Answer answer =
                task->reverse ? ResolveAddress(task->address) : ResolveName(task->name, task->allFamilies);
            // Everything may have changed during the look-up, so stopping and live are consulted
            // again before the caller's buffer is touched.
            guard.lock();
            state->busy = false;
            // Writing the buffer under the lock keeps it safe from a cancel,
            // which the owner makes before it frees the buffer.
            if (!state->stopping && state->live.erase(task->handle) != 0)
                Deliver(*state, task, answer);
        }
        guard.unlock();
        --threadsAlive;
    }

    std::mutex lock_;
    std::shared_ptr<ResolverState> state_;
    std::thread worker_;
    TASKHANDLE nextHandle_ = 0x10000;
};

Resolver& TheResolver() {
    // Created on first use; its destructor stops the worker at program end.
    static Resolver resolver;
    return resolver;
}

TASKHANDLE Start(std::shared_ptr<Task> task) {
    // Without a live window the answer could not be announced, so the request is refused with 0
    // and nothing is queued.
    if (task->hwnd == 0 || !detail::WindowOwner(task->hwnd)) {
        WSASetLastError(WSAEINVAL);
        return 0;
    }
    return TheResolver().Submit(std::move(task));
}

} // namespace

TASKHANDLE WSAAsyncGetHostByName(HWND hwnd, UINT message, const std::string& name, char* buffer,
                                 int bufferLength) {
    auto task = std::make_shared<Task>();
    task->hwnd = hwnd;
    task->message = message;
    task->name = name;
    task->buffer = buffer;
    task->bufferLength = bufferLength;
    return Start(std::move(task));
}

TASKHANDLE WSAAsyncGetAddrInfo(HWND hwnd, UINT message, const std::string& name, char* buffer,
                               int bufferLength) {
    auto task = std::make_shared<Task>();
    task->hwnd = hwnd;
    task->message = message;
    task->name = name;
    // Makes the answer a counted list of addresses, to be read with ReadAddressList, instead of a
    // hostent.
    task->allFamilies = true;
    task->buffer = buffer;
    task->bufferLength = bufferLength;
    return Start(std::move(task));
}

std::vector<TInetAddress> ReadAddressList(const char* buffer, int bufferLength) {
    std::vector<TInetAddress> addresses;
    std::int32_t count = 0;
    // Also keeps the unsigned subtraction below from wrapping.
    if (buffer == nullptr || bufferLength < static_cast<int>(sizeof count))
        return addresses;
    std::memcpy(&count, buffer, sizeof count);
    const auto room = (static_cast<std::size_t>(bufferLength) - sizeof count) / sizeof(TInetAddress);
    // The stored count is held to what the buffer can contain: with 20-byte records a 64-byte
    // buffer has room for (64 - 4) / 20 = 3, so a count of 5 yields 3 and a negative one yields
    // none.
    const std::size_t usable = count < 0 ? 0 : std::min(static_cast<std::size_t>(count), room);
    addresses.resize(usable);
    if (usable > 0)
        std::memcpy(addresses.data(), buffer + sizeof count, usable * sizeof(TInetAddress));
    return addresses;
}

TASKHANDLE WSAAsyncGetHostByAddr(HWND hwnd, UINT message, const char* address, int length, int type,
                                 char* buffer, int bufferLength) {
    if (address == nullptr || length != 4 || type != AF_INET) {
        WSASetLastError(WSAEAFNOSUPPORT);
        return 0;
    }
    auto task = std::make_shared<Task>();
    task->hwnd = hwnd;
    task->message = message;
    task->reverse = true;
    // Copied into the task, so the caller's address need not outlive this call, unlike the buffer.
    std::memcpy(&task->address, address, 4);
    task->buffer = buffer;
    task->bufferLength = bufferLength;
    return Start(std::move(task));
}

int WSACancelAsyncRequest(TASKHANDLE task) {
    return TheResolver().Cancel(task);
}

// Requests not yet delivered get no message, while messages already posted stay in their queues.
void StopResolver() {
    TheResolver().Stop();
}

// May stay above 0 for a while after a stop, until a detached worker returns from its look-up.
int ResolverThreadCount() {
    return threadsAlive.load();
}

} // namespace platform
