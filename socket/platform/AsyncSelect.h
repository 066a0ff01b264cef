// Per-socket notification as window messages: the selected events (FD_READ,
// FD_WRITE, FD_ACCEPT, FD_CONNECT, FD_CLOSE) are posted to the window with the
// socket handle in WParam and the event and error number in LParam.
//
// Each event is posted once and then waits to be re-enabled: FD_READ by a
// receive (and posted again when that receive may have left bytes behind),
// FD_WRITE by a send that could not take everything, FD_ACCEPT by an accept.
// FD_WRITE comes once when a connection becomes writable, also right after a
// connected socket is selected; FD_CONNECT and FD_CLOSE come once each.
#pragma once

#include "PlatformTypes.h"

namespace platform {

// The window must belong to the calling thread. A message and mask of 0 stop
// all notifications.
int WSAAsyncSelect(SOCKET s, HWND hwnd, UINT message, long eventMask);

} // namespace platform
