// Posting and pumping messages on the calling thread's queue, and waiting for
// the next message or socket event.
#pragma once

#include "PlatformTypes.h"

#include <cstdint>
#include <functional>

namespace platform {

// Queues the message for the window's thread; it is delivered later, after
// the poster has returned, in posting order. False when the window is gone.
bool PostMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// Drops messages still queued on the calling thread for this window, message
// number and WParam. True when one was dropped.
bool RemovePostedMessages(HWND hwnd, UINT message, WPARAM wParam);

// Delivers what is pending on the calling thread (posted messages and socket
// events) without waiting. Gives the caller's loop a turn after a long run of
// messages; the wake descriptor is then left readable. Returns the number of
// messages delivered.
unsigned PumpMessages();

// Sleeps until a message or socket event is pending on the calling thread or
// the time-out passes. True when something is pending.
bool WaitMessage(std::uint32_t timeoutMs);

// A descriptor that is readable whenever the calling thread has messages or
// socket events pending, for a GUI toolkit's loop to watch.
int MessageWakeDescriptor();

// What blocking waits need of the host application. A GUI installs hooks that
// also run its own events; without them the calling thread's queue is used.
struct ApplicationHooks {
    std::function<void()> processMessages;            // run what is pending, no waiting
    std::function<bool(std::uint32_t)> waitForEvents; // sleep until something is pending or the time-out
    std::function<bool()> terminated;                 // the application is shutting down
};
void SetApplicationHooks(ApplicationHooks hooks);
void ProcessMessages();
bool WaitForApplicationEvents(std::uint32_t timeoutMs);
bool ApplicationTerminated();

} // namespace platform
