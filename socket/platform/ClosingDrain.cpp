#include "ClosingDrain.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace platform::detail {

namespace {

using Clock = std::chrono::steady_clock;

// Each held descriptor is one in the process's table; past this many a close
// happens at once, as it would without draining.
constexpr std::size_t kMaxHeld = 64;

struct Held {
    int fd = -1;
    Clock::time_point deadline;
};

// True once the peer has ended the connection or it has failed; false while
// it is open with nothing more to read now.
bool ReadAndDrop(int fd) {
    char scratch[16384];
    for (;;) {
        const ssize_t got = ::recv(fd, scratch, sizeof scratch, MSG_DONTWAIT);
        if (got > 0)
            continue;
        if (got < 0 && errno == EINTR)
            continue;
        return !(got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
    }
}

int MillisecondsUntil(Clock::time_point when) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(when - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 60 * 60 * 1000));
}

class Drain {
public:
    bool Take(int fd, int timeoutMs) {
        std::lock_guard<std::mutex> guard(lock_);
        if (held_.size() + arriving_.size() >= kMaxHeld)
            return false;
        if (running_) {
            const std::uint64_t one = 1;
            [[maybe_unused]] const ssize_t written = ::write(wakeFd_, &one, sizeof one);
        } else {
            // The thread and its wake-up descriptor live only while something
            // is held, so that a process that has closed everything has
            // nothing of this left open.
            wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
            if (wakeFd_ < 0)
                return false;
            try {
                std::thread([this] { Run(); }).detach();
            } catch (const std::system_error&) {
                ::close(wakeFd_);
                wakeFd_ = -1;
                return false;
            }
            running_ = true;
        }
        arriving_.push_back({fd, Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0))});
        return true;
    }

private:
    void Run() {
        std::vector<pollfd> polled;
        for (;;) {
            {
                std::lock_guard<std::mutex> guard(lock_);
                held_.insert(held_.end(), arriving_.begin(), arriving_.end());
                arriving_.clear();
                if (held_.empty()) {
                    ::close(wakeFd_);
                    wakeFd_ = -1;
                    running_ = false;
                    return;
                }
                polled.assign(1, pollfd{wakeFd_, POLLIN, 0});
                for (const Held& h : held_)
                    polled.push_back(pollfd{h.fd, POLLIN, 0});
            }
            ::poll(polled.data(), polled.size(), MillisecondsUntil(EarliestDeadline()));
            if (polled[0].revents != 0) {
                std::uint64_t count = 0;
                [[maybe_unused]] const ssize_t got = ::read(polled[0].fd, &count, sizeof count);
            }
            CloseFinished(polled);
        }
    }

    Clock::time_point EarliestDeadline() {
        std::lock_guard<std::mutex> guard(lock_);
        Clock::time_point earliest = Clock::time_point::max();
        for (const Held& h : held_)
            earliest = std::min(earliest, h.deadline);
        return earliest;
    }

    // Only this thread removes from held_, so the order of polled (after the
    // wake-up descriptor) is still held_'s.
    void CloseFinished(const std::vector<pollfd>& polled) {
        const Clock::time_point now = Clock::now();
        std::lock_guard<std::mutex> guard(lock_);
        std::vector<Held> open;
        for (std::size_t i = 0; i < held_.size(); ++i) {
            const Held& h = held_[i];
            const bool ready = polled[i + 1].revents != 0 || now >= h.deadline;
            if ((ready && ReadAndDrop(h.fd)) || now >= h.deadline)
                ::close(h.fd);
            else
                open.push_back(h);
        }
        held_.swap(open);
    }

    std::mutex lock_;
    std::vector<Held> held_;
    std::vector<Held> arriving_;
    int wakeFd_ = -1;
    bool running_ = false;
};

// Never destroyed: the thread may still be on its way out when the process ends.
Drain& TheDrain() {
    static Drain* drain = new Drain;
    return *drain;
}

} // namespace

bool DrainThenClose(int fd, int timeoutMs) {
    return TheDrain().Take(fd, timeoutMs);
}

} // namespace platform::detail
