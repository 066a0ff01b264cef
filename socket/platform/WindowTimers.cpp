// Each timer is a timerfd in the thread's epoll set; its expiry posts the
// window's WM_TIMER unless one is already waiting.
#include "WindowTimers.h"

#include "HiddenWindows.h"
#include "ThreadLoop.h"
#include "TimerTable.h"

#include <map>
#include <memory>
#include <sys/timerfd.h>
#include <unistd.h>
#include <utility>

namespace platform {

using detail::ThreadLoop;

namespace {

// The epoll set holds this object's address, so it must not move while watched: the map owns it
// through a unique_ptr and copying is deleted.
class WindowTimer final : public detail::ReadyHandler {
public:
    WindowTimer(HWND hwnd, WPARAM id) : hwnd_(hwnd), id_(id) {
        fd_ = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
        if (fd_ >= 0 && !ThreadLoop::Current().Watch(fd_, this)) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~WindowTimer() {
        // Closing the descriptor takes it out of the epoll set.
        if (fd_ >= 0)
            ::close(fd_);
    }
    WindowTimer(const WindowTimer&) = delete;
    WindowTimer& operator=(const WindowTimer&) = delete;

    bool Valid() const { return fd_ >= 0; }

    bool Arm(UINT elapseMs) {
        // An all-zero it_value would disarm the timerfd, so a period of 0 runs as 1 ms; 2500
        // splits into 2 s and 500000000 ns.
        const UINT ms = elapseMs == 0 ? 1 : elapseMs;
        itimerspec period{};
        period.it_interval.tv_sec = ms / 1000;
        period.it_interval.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
        period.it_value = period.it_interval;
        return ::timerfd_settime(fd_, 0, &period, nullptr) == 0;
    }

    // The expiration count is read but not used: five periods missed while the thread was busy
    // give one message. PopFront takes a message off the queue before it is dispatched, so a tick
    // being handled does not hold back the next.
    void OnReady(std::uint32_t) override {
        std::uint64_t expirations = 0;
        [[maybe_unused]] const ssize_t got = ::read(fd_, &expirations, sizeof expirations);
        ThreadLoop& loop = ThreadLoop::Current();
        if (!loop.HasPosted(hwnd_, WM_TIMER, id_))
            loop.Post(MSG{hwnd_, WM_TIMER, id_, 0});
    }

private:
    HWND hwnd_;
    WPARAM id_;
    int fd_ = -1;
};

using TimerKey = std::pair<HWND, WPARAM>;

std::map<TimerKey, std::unique_ptr<WindowTimer>>& Timers() {
    // The thread's loop is made first, so that it outlives the timers.
    ThreadLoop::Current();
    thread_local std::map<TimerKey, std::unique_ptr<WindowTimer>> timers;
    return timers;
}

} // namespace

// Only windows of the calling thread's own loop are accepted. A known id keeps its descriptor and
// is armed with the new period.
bool SetTimer(HWND hwnd, WPARAM id, UINT elapseMs) {
    if (hwnd == 0 || !ThreadLoop::Current().FindWindow(hwnd))
        return false;
    auto& timers = Timers();
    auto found = timers.find({hwnd, id});
    if (found == timers.end()) {
        auto timer = std::make_unique<WindowTimer>(hwnd, id);
        if (!timer->Valid())
            return false;
        found = timers.emplace(TimerKey{hwnd, id}, std::move(timer)).first;
    }
    if (found->second->Arm(elapseMs))
        return true;
    // A timer that cannot be armed is dropped, even one that existed before this call.
    timers.erase(found);
    return false;
}

bool KillTimer(HWND hwnd, WPARAM id) {
    auto& timers = Timers();
    if (timers.erase({hwnd, id}) == 0)
        return false;
    // The timer is gone by now, so no new tick can follow the one removed here.
    ThreadLoop::Current().RemovePosted(hwnd, WM_TIMER, id);
    return true;
}

namespace detail {

void KillWindowTimers(HWND hwnd) {
    // Existing does not create a loop, so a thread that never had one returns without making its
    // descriptors.
    ThreadLoop* loop = ThreadLoop::Existing();
    if (loop == nullptr)
        return;
    auto& timers = Timers();
    // Keys sort by window first, so a window's timers lie side by side: with (5,1), (5,7) and
    // (6,1), window 5 loses two and the loop stops at (6,1). The erase returns the next position,
    // so the loop has no increment.
    for (auto it = timers.lower_bound({hwnd, 0}); it != timers.end() && it->first.first == hwnd;)
        it = timers.erase(it);
}

} // namespace detail

} // namespace platform
