/*
 * Forwards message calls to thread loops. Posting reaches the loop that owns the window, from any
 * thread, while removing, pumping and waiting act on the calling thread's loop. Installed hooks
 * take over the application-level calls; without them, processing and waiting fall back to the
 * plain pump and wait.
 */
#include "Messages.h"

#include "ThreadLoop.h"
#include "WindowRegistry.h"

#include <climits>
#include <utility>

namespace platform {

using detail::ThreadLoop;

namespace {
ApplicationHooks& Hooks() {
    static ApplicationHooks hooks;
    return hooks;
}
} // namespace

bool PostMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (hwnd == 0)
        return false;
    ThreadLoop* here = ThreadLoop::Existing();
    // A window of the calling thread is served directly, without looking up its owner.
    if (here != nullptr && here->FindWindow(hwnd)) {
        here->Post(MSG{hwnd, message, wParam, lParam});
        return true;
    }
    auto owner = detail::WindowOwner(hwnd);
    if (!owner)
        return false;
    owner->Post(MSG{hwnd, message, wParam, lParam});
    return true;
}

bool RemovePostedMessages(HWND hwnd, UINT message, WPARAM wParam) {
    return ThreadLoop::Current().RemovePosted(hwnd, message, wParam);
}

unsigned PumpMessages() {
    return ThreadLoop::Current().Pump();
}

bool WaitMessage(std::uint32_t timeoutMs) {
    // The loop takes a signed timeout, so 3000000000 becomes INT_MAX instead of turning negative.
    const int timeout =
        timeoutMs > static_cast<std::uint32_t>(INT_MAX) ? INT_MAX : static_cast<int>(timeoutMs);
    return ThreadLoop::Current().WaitForWork(timeout);
}

int MessageWakeDescriptor() {
    return ThreadLoop::Current().Descriptor();
}

void SetApplicationHooks(ApplicationHooks hooks) {
    Hooks() = std::move(hooks);
}

void ProcessMessages() {
    if (Hooks().processMessages)
        Hooks().processMessages();
    else
        PumpMessages();
}

bool WaitForApplicationEvents(std::uint32_t timeoutMs) {
    if (Hooks().waitForEvents)
        return Hooks().waitForEvents(timeoutMs);
    return WaitMessage(timeoutMs);
}

bool ApplicationTerminated() {
    // Without a hook the application counts as still running.
    return Hooks().terminated ? Hooks().terminated() : false;
}

} // namespace platform
