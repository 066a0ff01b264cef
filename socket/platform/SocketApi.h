// The socket library: non-blocking IPv4 sockets behind handles of our own,
// with errors reported as socket error numbers through WSAGetLastError.
// Every socket is non-blocking from birth; sends never raise SIGPIPE (sendfile
// relies on SIGPIPE being ignored, which making a stream socket sees to).
#pragma once

#include "PlatformTypes.h"

#include <cstdint>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>

namespace platform {

// The linger option as callers pass it: two 16-bit values.
struct LINGER16 {
    std::uint16_t l_onoff = 0;
    std::uint16_t l_linger = 0;
};

SOCKET socket(int af, int type, int protocol);
int bind(SOCKET s, const sockaddr_in* address, int length);
int listen(SOCKET s, int backlog);
SOCKET accept(SOCKET s, sockaddr_in* address, int* length);
int connect(SOCKET s, const sockaddr_in* address, int length);
int closesocket(SOCKET s);
// Our own addition: the next closesocket of this connected stream shuts its
// sending side (the peer reads an orderly end after everything queued) and
// leaves the connection open behind the handle, reading and dropping what
// the peer still sends, until the peer ends it or timeoutMs has passed.
// Bytes that arrived at a closed socket would make the stack reset the
// connection and throw away what it has not yet sent.
int drain_on_close(SOCKET s, int timeoutMs);
int shutdown(SOCKET s, int how);
int send(SOCKET s, const void* data, int length, int flags);
// Up to LENGTH bytes of an open file, from *offset (moved past what went), to
// a stream socket without passing through this process. A failure of the
// socket is a socket error number as send gives it; a failure to read the
// file is WSAEDISCON with errno saying why (the file's errno, never a socket's).
int sendfile(SOCKET s, int file, std::int64_t* offset, int length);
int sendto(SOCKET s, const void* data, int length, int flags, const sockaddr_in* to, int toLength);
int recv(SOCKET s, void* buffer, int length, int flags);
int recvfrom(SOCKET s, void* buffer, int length, int flags, sockaddr_in* from, int* fromLength);
// FIONREAD, and SIOCOUTQ: bytes handed to the stack that the peer has not
// yet acknowledged.
int ioctlsocket(SOCKET s, unsigned long command, unsigned long* argument);
// SO_LINGER takes a LINGER16; the other options a 32-bit integer.
int setsockopt(SOCKET s, int level, int option, const void* value, int length);
int getsockname(SOCKET s, sockaddr_in* address, int* length);
int getpeername(SOCKET s, sockaddr_in* address, int* length);

// The same for either family: the record's family says which, and the length
// is the record's own (sizeof sockaddr_in or sockaddr_in6).
int bind_any(SOCKET s, const sockaddr_storage* address, int length);
int connect_any(SOCKET s, const sockaddr_storage* address, int length);
SOCKET accept_any(SOCKET s, sockaddr_storage* address, int* length);
int getsockname_any(SOCKET s, sockaddr_storage* address, int* length);
int getpeername_any(SOCKET s, sockaddr_storage* address, int* length);

// Dotted-quad conversions; inet_addr gives INADDR_NONE for anything else.
std::uint32_t inet_addr(const std::string& text);
std::string inet_ntoa(std::uint32_t addressNetworkOrder);

} // namespace platform
