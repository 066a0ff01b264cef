/*
 * Posts WM_TIMER to a window once per period, with one timerfd for each window and id. SetTimer
 * creates the descriptor, has the thread's loop watch it and arms it last; on expiry the loop
 * calls OnReady, which posts the message. The map is per thread, so KillTimer finds a timer only
 * on the thread that set it.
 */
#include "Timers.h"

#include "Messages.h"
#include "ThreadLoop.h"
#include "WindowRegistry.h"

#include <map>
#include <memory>
#include <sys/timerfd.h>
#include <unistd.h>
#include <utility>

namespace platform {

namespace {

struct Timer final : detail::ReadyHandler {
    HWND hwnd = 0;
    std::uintptr_t id = 0;
    int fd = -1;
    std::shared_ptr<detail::ThreadLoop> loop;

    void OnReady(std::uint32_t) override {
        std::uint64_t expirations = 0;
        // The read gives no count if the timer was set again after its expiry was reported, and
        // then no tick is posted.
        if (::read(fd, &expirations, sizeof expirations) == static_cast<ssize_t>(sizeof expirations) &&
            expirations > 0)
            PostMessage(hwnd, WM_TIMER, id, 0);
    }
    // A timer whose descriptor could not be made (no descriptor left) is
    // dropped before it was ever watched.
    ~Timer() {
        if (fd < 0)
            return;
        if (loop)
            loop->Unwatch(fd);
        ::close(fd);
    }
};

// Timers belong to the thread whose windows they tick for.
thread_local std::map<std::pair<HWND, std::uintptr_t>, std::unique_ptr<Timer>> timers;

itimerspec Period(std::uint32_t periodMs) {
    // A zero it_value would disarm the timerfd, so 0 becomes 1 ms; 1500 gives 1 s and 500000000
    // ns.
    const std::uint32_t ms = periodMs == 0 ? 1 : periodMs;
    itimerspec period{};
    period.it_interval.tv_sec = ms / 1000;
    period.it_interval.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
    period.it_value = period.it_interval;
    return period;
}

} // namespace

bool SetTimer(HWND hwnd, std::uintptr_t id, std::uint32_t periodMs) {
    const auto owner = detail::WindowOwner(hwnd);
    if (!owner || !owner->IsCurrent())
        return false;
    std::unique_ptr<Timer>& slot = timers[{hwnd, id}];
    if (!slot) {
        auto timer = std::make_unique<Timer>();
        timer->fd = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
        if (timer->fd < 0) {
            // The lookup has already inserted an empty slot, which KillTimer would otherwise find
            // and report as a timer.
            timers.erase({hwnd, id});
            return false;
        }
        timer->hwnd = hwnd;
        timer->id = id;
        timer->loop = detail::ThreadLoop::CurrentShared();
        if (!timer->loop->Watch(timer->fd, timer.get())) {
            ::close(timer->fd);
            // Keeps the destructor from closing the same number twice.
            timer->fd = -1;
            timers.erase({hwnd, id});
            return false;
        }
        slot = std::move(timer);
    }
    const itimerspec period = Period(periodMs);
    RemovePostedMessages(hwnd, WM_TIMER, id);
    return ::timerfd_settime(slot->fd, 0, &period, nullptr) == 0;
}

bool KillTimer(HWND hwnd, std::uintptr_t id) {
    const auto found = timers.find({hwnd, id});
    if (found == timers.end())
        return false;
    timers.erase(found);
    RemovePostedMessages(hwnd, WM_TIMER, id);
    return true;
}

} // namespace platform
