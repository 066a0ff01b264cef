/*
 * Counts start-ups and clean-ups for the whole process under one lock; the clean-up that brings
 * the count back to zero stops the resolver.
 */
#include "WinsockLibrary.h"

#include "AsyncResolver.h"
#include "WinsockErrors.h"

#include <mutex>

namespace platform {

namespace {
std::mutex startLock;
int startCount = 0;
} // namespace

int WSAStartup(std::uint16_t versionRequested, WSADATA* data) {
    const int major = versionRequested & 0xFF;
    const int minor = (versionRequested >> 8) & 0xFF;
    // The low byte is the major version: 257 is 0x0101, so 1.1 passes. A refused request leaves
    // the count alone.
    if (major < 1 || (major == 1 && minor < 1))
        return WSAVERNOTSUPPORTED;
    std::lock_guard<std::mutex> guard(startLock);
    ++startCount;
    if (data != nullptr) {
        data->wVersion = 257;
        data->wHighVersion = 257;
        data->szDescription = "Cadensend sockets over POSIX";
    }
    return 0;
}

int WSACleanup() {
    std::lock_guard<std::mutex> guard(startLock);
    if (startCount == 0) {
        WSASetLastError(WSANOTINITIALISED);
        return -1;
    }
    if (--startCount == 0)
        StopResolver();
    return 0;
}

} // namespace platform
