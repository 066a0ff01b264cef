#include "ThreadLoop.h"

#include "SelectEngine.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <utility>

namespace platform::detail {

namespace {

// A pump hands control back after this many messages, or once it has run this
// long, so that a stream of self-posted notifications (one per upload block)
// or a fast download cannot starve the GUI.
constexpr unsigned kPumpBudget = 256;
constexpr auto kPumpTimeBudget = std::chrono::milliseconds(10);
// While messages keep coming, the kernel is asked for new readiness this often,
// so that one busy socket cannot hide the others.
constexpr unsigned kPollEvery = 64;
constexpr int kMaxEvents = 64;
constexpr std::size_t kInitialRing = 64;

thread_local std::shared_ptr<ThreadLoop> currentLoop;

} // namespace

ThreadLoop::ThreadLoop() : ring_(kInitialRing) {
    epollFd_ = epoll_create1(EPOLL_CLOEXEC);
    wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (epollFd_ < 0 || wakeFd_ < 0)
        std::abort(); // without these the thread cannot run any socket at all
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.ptr = nullptr;
    epoll_ctl(epollFd_, EPOLL_CTL_ADD, wakeFd_, &ev);
}

ThreadLoop::~ThreadLoop() {
    close(wakeFd_);
    close(epollFd_);
}

ThreadLoop& ThreadLoop::Current() {
    return *CurrentShared();
}

std::shared_ptr<ThreadLoop> ThreadLoop::CurrentShared() {
    if (!currentLoop)
        currentLoop = std::make_shared<ThreadLoop>();
    return currentLoop;
}

ThreadLoop* ThreadLoop::Existing() {
    return currentLoop.get();
}

bool ThreadLoop::IsCurrent() const {
    return currentLoop.get() == this;
}

void ThreadLoop::PushBack(const MSG& message) {
    if (count_ == ring_.size()) {
        std::vector<MSG> bigger(ring_.size() * 2);
        for (std::size_t i = 0; i < count_; ++i)
            bigger[i] = ring_[(head_ + i) % ring_.size()];
        ring_.swap(bigger);
        head_ = 0;
    }
    ring_[(head_ + count_) % ring_.size()] = message;
    ++count_;
}

bool ThreadLoop::PopFront(MSG& out) {
    std::lock_guard<std::mutex> guard(queueLock_);
    while (count_ > 0) {
        out = ring_[head_];
        head_ = (head_ + 1) % ring_.size();
        --count_;
        if (out.hwnd != 0)
            return true; // removed entries have hwnd 0
    }
    return false;
}

bool ThreadLoop::QueueEmpty() {
    std::lock_guard<std::mutex> guard(queueLock_);
    return count_ == 0;
}

void ThreadLoop::Post(const MSG& message) {
    {
        std::lock_guard<std::mutex> guard(queueLock_);
        PushBack(message);
    }
    // Inside a pump on this thread the message is seen before the pump returns;
    // anywhere else somebody may be asleep on our descriptor.
    if (!(IsCurrent() && pumpDepth_ > 0))
        ArmWake();
}

bool ThreadLoop::RemovePosted(HWND hwnd, UINT message, WPARAM wParam) {
    std::lock_guard<std::mutex> guard(queueLock_);
    bool removed = false;
    for (std::size_t i = 0; i < count_; ++i) {
        MSG& m = ring_[(head_ + i) % ring_.size()];
        if (m.hwnd == hwnd && m.message == message && m.wParam == wParam) {
            m.hwnd = 0;
            removed = true;
        }
    }
    return removed;
}

bool ThreadLoop::HasPosted(HWND hwnd, UINT message, WPARAM wParam) {
    std::lock_guard<std::mutex> guard(queueLock_);
    for (std::size_t i = 0; i < count_; ++i) {
        const MSG& m = ring_[(head_ + i) % ring_.size()];
        if (m.hwnd == hwnd && m.message == message && m.wParam == wParam)
            return true;
    }
    return false;
}

void ThreadLoop::ArmWake() {
    if (wakeArmed_.exchange(true))
        return;
    const std::uint64_t one = 1;
    ssize_t written = write(wakeFd_, &one, sizeof one);
    (void)written; // a full counter already wakes the reader
}

void ThreadLoop::DisarmWake() {
    std::uint64_t value = 0;
    ssize_t got = read(wakeFd_, &value, sizeof value);
    (void)got;
    wakeArmed_.store(false);
}

void ThreadLoop::Dispatch(const MSG& message) {
    auto found = windows_.find(message.hwnd);
    if (found == windows_.end())
        return; // the window was destroyed after the message was posted
    std::shared_ptr<WindowRecord> window = found->second;
    window->proc(message.hwnd, message.message, message.wParam, message.lParam);
}

bool ThreadLoop::RunRechecks() {
    if (rechecks_.empty())
        return false;
    std::vector<SOCKET> pending;
    pending.swap(rechecks_);
    bool posted = false;
    for (SOCKET s : pending)
        posted = RecheckReadable(s) || posted;
    return posted;
}

void ThreadLoop::PollReady(int timeoutMs) {
    if (RunRechecks())
        timeoutMs = 0;
    epoll_event events[kMaxEvents];
    int n = epoll_wait(epollFd_, events, kMaxEvents, timeoutMs);
    dispatchedSincePoll_ = 0;
    for (int i = 0; i < n; ++i) {
        auto* handler = static_cast<ReadyHandler*>(events[i].data.ptr);
        if (handler == nullptr)
            DisarmWake();
        else
            handler->OnReady(events[i].events);
    }
}

namespace {
struct DepthGuard {
    explicit DepthGuard(int& depth) : depth_(depth) { ++depth_; }
    ~DepthGuard() { --depth_; }
    int& depth_;
};
} // namespace

unsigned ThreadLoop::Pump() {
    DepthGuard depth(pumpDepth_);
    // Right after a wait the kernel has just been asked; asking again is waste.
    if (!std::exchange(freshFromWait_, false))
        PollReady(0);
    MSG message;
    unsigned handled = 0;
    const auto start = std::chrono::steady_clock::now();
    for (; handled < kPumpBudget; ++handled) {
        if (handled > 0 && std::chrono::steady_clock::now() - start >= kPumpTimeBudget)
            break;
        if (dispatchedSincePoll_ >= kPollEvery)
            PollReady(0);
        // A GUI loop sleeps on the descriptor, where bytes a receive left
        // behind show no new readiness: they are announced before handing back.
        if (!PopFront(message) && !(RunRechecks() && PopFront(message)))
            return handled;
        ++dispatchedSincePoll_;
        Dispatch(message);
    }
    if (!QueueEmpty() || !rechecks_.empty())
        ArmWake();
    return handled;
}

bool ThreadLoop::WaitForWork(int timeoutMs) {
    if (!QueueEmpty())
        return true;
    PollReady(timeoutMs < 0 ? 0 : timeoutMs);
    freshFromWait_ = true;
    return !QueueEmpty();
}

void ThreadLoop::AddWindow(std::shared_ptr<WindowRecord> window) {
    const HWND handle = window->handle;
    windows_[handle] = std::move(window);
}

void ThreadLoop::RemoveWindow(HWND hwnd) {
    windows_.erase(hwnd);
}

std::shared_ptr<WindowRecord> ThreadLoop::FindWindow(HWND hwnd) const {
    auto found = windows_.find(hwnd);
    return found == windows_.end() ? nullptr : found->second;
}

bool ThreadLoop::Watch(int fd, ReadyHandler* handler) {
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;
    ev.data.ptr = handler;
    return epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd, &ev) == 0;
}

bool ThreadLoop::Rewatch(int fd, ReadyHandler* handler) {
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;
    ev.data.ptr = handler;
    // A modification re-reports the descriptor's current readiness, which is
    // what a fresh selection of events must see.
    return epoll_ctl(epollFd_, EPOLL_CTL_MOD, fd, &ev) == 0;
}

void ThreadLoop::Unwatch(int fd) {
    epoll_event ev{};
    epoll_ctl(epollFd_, EPOLL_CTL_DEL, fd, &ev);
}

void ThreadLoop::ScheduleRecheck(SOCKET socket) {
    rechecks_.push_back(socket);
    // A receive outside any pump: whoever sleeps on our descriptor must look.
    if (pumpDepth_ == 0)
        ArmWake();
}

} // namespace platform::detail
