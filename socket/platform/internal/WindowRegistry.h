// Process-wide map from window handles to the loop of the thread that owns
// them, so that any thread can post to any window. Internal.
#pragma once

#include "PlatformTypes.h"

#include <memory>

namespace platform::detail {

class ThreadLoop;

// Hands out a new handle, never one used before in this process.
HWND RegisterWindow(std::shared_ptr<ThreadLoop> owner);
void UnregisterWindow(HWND hwnd);
std::shared_ptr<ThreadLoop> WindowOwner(HWND hwnd);

} // namespace platform::detail
