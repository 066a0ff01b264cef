// Asynchronous selection of socket notifications. Internal entry points used
// by the thread loop.
#pragma once

#include "PlatformTypes.h"

namespace platform::detail {

// Posts FD_READ for a socket whose last receive may have left bytes behind.
// True when it posted.
bool RecheckReadable(SOCKET handle);

} // namespace platform::detail
