// Window timers: WM_TIMER posted to a window of the calling thread every
// period, with the timer's id in WParam, until KillTimer. A tick that is
// still queued when the timer is killed is dropped.
#pragma once

#include "PlatformTypes.h"

#include <cstdint>

namespace platform {

constexpr UINT WM_TIMER = 0x0113;

// Starts the timer, or restarts it with the new period when the window has
// one of that id. False when the window is not the calling thread's or no
// timer can be made.
bool SetTimer(HWND hwnd, std::uintptr_t id, std::uint32_t periodMs);
bool KillTimer(HWND hwnd, std::uintptr_t id);

} // namespace platform
