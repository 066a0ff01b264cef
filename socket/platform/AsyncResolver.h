// Host look-ups that do not block the caller: the system resolver runs on a
// worker thread and the outcome is posted to the caller's window, with the
// task handle in WParam and the error number in the high word of LParam. The
// host entry (a hostent whose pointers point into the buffer) is written into
// the caller's buffer before the message is posted. A cancelled look-up never
// delivers its message.
#pragma once

#include "InetAddress.h"
#include "PlatformTypes.h"

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

using TASKHANDLE = std::uint32_t; // 0: the look-up could not start

TASKHANDLE WSAAsyncGetHostByName(HWND hwnd, UINT message, const std::string& name, char* buffer,
                                 int bufferLength);
TASKHANDLE WSAAsyncGetHostByAddr(HWND hwnd, UINT message, const char* address, int length, int type,
                                 char* buffer, int bufferLength);
// Every address of the name in both families, in the resolver's order: the
// buffer gets an int32 count followed by that many TInetAddress records.
TASKHANDLE WSAAsyncGetAddrInfo(HWND hwnd, UINT message, const std::string& name, char* buffer,
                               int bufferLength);
// The addresses such a look-up wrote; at most as many as the buffer holds.
std::vector<TInetAddress> ReadAddressList(const char* buffer, int bufferLength);
// 0 when the look-up will not be delivered; SOCKET_ERROR for an unknown or
// already delivered task.
int WSACancelAsyncRequest(TASKHANDLE task);

// Ends the worker thread: at once when it is idle, else after its current
// look-up, whose result is then dropped.
void StopResolver();
// Number of resolver threads alive (for tests of clean shut-down).
int ResolverThreadCount();

} // namespace platform
