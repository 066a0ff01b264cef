// The calling thread's window timers, for the window registry to end them
// with their window. Internal.
#pragma once

#include "PlatformTypes.h"

namespace platform::detail {

void KillWindowTimers(HWND hwnd);

} // namespace platform::detail
