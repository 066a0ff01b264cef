// Timers of hidden windows: WM_TIMER posted to the window, again and again at
// its period, on the thread that set the timer, until it is killed or the
// window is destroyed.
#pragma once

#include "PlatformTypes.h"

namespace platform {

constexpr UINT WM_TIMER = 0x0113;

// Starts the window's timer number id, or gives an existing one the new
// period. The message carries the id in WParam. As many periods as pass, at
// most one WM_TIMER of a timer waits in the queue. False when the window does
// not belong to the calling thread or no timer can be made.
bool SetTimer(HWND hwnd, WPARAM id, UINT elapseMs);

// Stops the timer and drops its message if one waits; false when there was
// no such timer on the calling thread.
bool KillTimer(HWND hwnd, WPARAM id);

} // namespace platform
