/*
 * Offers Winsock-style calls over Linux sockets: a handle is looked up in the socket table, the
 * system call runs on the entry's descriptor, and a failure sets the last error and returns
 * SOCKET_ERROR. The calls also keep the entry flags behind window notifications: receives
 * re-enable FD_READ, short sends FD_WRITE and accepts FD_ACCEPT. Ordinary stream receives go
 * through the entry's read-ahead buffer, so bytes fetched earlier come out first. Calls such as
 * bind and bind_any share one body and differ in the address record they take.
 */
#include "SocketApi.h"

#include "BrokenPipes.h"
#include "ClosingDrain.h"
#include "SocketTable.h"
#include "WinsockErrors.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/sendfile.h>
#include <unistd.h>

namespace platform {

using detail::FindSocket;
using detail::SocketEntry;

namespace {

// INVALID_SOCKET has the same value, -1, so functions that return a handle use this too.
int Fail(int winsockError) {
    WSASetLastError(winsockError);
    return SOCKET_ERROR;
}

// Must directly follow the failed call, before anything else can change errno.
int FailFromErrno() {
    return Fail(ErrnoToWinsock(errno));
}

// Sets the error itself, so on null the caller just returns its failure value.
SocketEntry* Lookup(SOCKET s) {
    SocketEntry* entry = FindSocket(s);
    if (entry == nullptr)
        WSASetLastError(WSAENOTSOCK);
    return entry;
}

bool AddressArgumentOk(const void* address, int length) {
    return address != nullptr && length >= static_cast<int>(sizeof(sockaddr_in));
}

// A receive filled to the brim may have left bytes behind: 1024 of 1024 schedules a recheck, while
// 300 of 1024 cancels one. End of stream and errors cancel it as well.
void NoteReceive(SocketEntry* entry, ssize_t got, int wanted) {
    entry->readEnabled = true;
    if (got > 0 && got == wanted)
        entry->ScheduleRecheck();
    else
        entry->recheckWanted = false;
}

// A failed send is passed as -1, which is below a length of 0 or more and so counts as refused. A
// send taken whole leaves the flag as it was.
void NoteSend(SocketEntry* entry, ssize_t sent, int offered) {
    // Short or refused: the stack is full, and FD_WRITE is due when it drains.
    if (sent < offered)
        entry->writeEnabled = true;
}

int ReceiveResult(SocketEntry* entry, ssize_t got, int wanted) {
    if (got < 0) {
        // Saved first, so that the bookkeeping cannot change the error being reported.
        const int error = errno;
        NoteReceive(entry, got, wanted);
        return Fail(ErrnoToWinsock(error));
    }
    NoteReceive(entry, got, wanted);
    // The kernel now reports a plain end, but an error was held back earlier; it is returned in
    // place of the 0. It is not cleared here, so later receives that get 0 report it again.
    if (got == 0 && wanted > 0 && entry->lostError != 0)
        return Fail(entry->lostError);
    return static_cast<int>(got);
}

// Bytes already read ahead come first; the kernel is asked only for the rest.
int ReceiveStream(SocketEntry* entry, void* buffer, int length, int flags) {
    const auto wanted = static_cast<std::size_t>(length < 0 ? 0 : length);
    auto* bytes = static_cast<char*>(buffer);
    // A peek does not join the two sources: with bytes read ahead it shows those alone, even if
    // fewer than wanted; otherwise the kernel does the peeking.
    if ((flags & MSG_PEEK) != 0) {
        if (entry->ahead.Buffered() == 0)
            return ReceiveResult(entry, ::recv(entry->fd, buffer, wanted, flags), length);
        return ReceiveResult(entry, static_cast<ssize_t>(entry->ahead.Peek(bytes, wanted)), length);
    }
    // Bytes are waiting, so an empty request gets what the kernel would give it.
    if (wanted == 0 && entry->ahead.Buffered() > 0)
        return ReceiveResult(entry, 0, length);
    // With 100 bytes ahead and 400 wanted, 100 are taken here and Fill is asked for the other 300,
    // placed right after them.
    const std::size_t taken = entry->ahead.Take(bytes, wanted);
    // A request met in full from the buffer needs no system call, and being full it also schedules
    // a recheck.
    if (taken == wanted && wanted > 0)
        return ReceiveResult(entry, static_cast<ssize_t>(taken), length);
    const ssize_t got = entry->ahead.Fill(entry->fd, bytes + taken, wanted - taken);
    // Nothing was taken from the buffer, so Fill's result and errno can be passed on unchanged.
    if (taken == 0)
        return ReceiveResult(entry, got, length);
    if (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && entry->lostError == 0) {
        // The kernel reports an error once; keep it for the receive that
        // follows these bytes, so that it still tells a reset from an end.
        entry->lostError = ErrnoToWinsock(errno);
    }
    // 100 bytes taken and 250 filled give 350. If Fill fails or finds the end, the 100 are still
    // delivered as a success.
    return ReceiveResult(entry, static_cast<ssize_t>(taken) + (got > 0 ? got : 0), length);
}

// SIGPIPE is ignored process-wide from the connection's start
// (IgnoreBrokenPipes): sendfile has no MSG_NOSIGNAL.
ssize_t SendFileQuietly(int socketFd, int file, off_t* position, int length, int& error) {
    // Restarts when a signal interrupts, and hands errno back separately so the caller can do its
    // bookkeeping before reporting.
    ssize_t sent;
    do {
        sent = ::sendfile(socketFd, file, position, static_cast<std::size_t>(length));
    } while (sent < 0 && errno == EINTR);
    error = sent < 0 ? errno : 0;
    return sent;
}

// What sendfile reports of the connection rather than of the file.
bool IsSocketSideError(int error) {
    // Codes not listed, such as EIO, are put down to the file; sendfile reports those to its
    // caller in a different way.
    switch (error) {
    case EAGAIN:
    case EPIPE:
    case ECONNRESET:
    case ECONNABORTED:
    case ENOTCONN:
    case ESHUTDOWN:
    case ETIMEDOUT:
    case EHOSTUNREACH:
    case ENETUNREACH:
    case ENETDOWN:
    case ENOTSOCK:
    case EBADF:
        return true;
    default:
        return false;
    }
}

void CheckMoreConnections(SocketEntry* listener) {
    // A time-out of 0 makes this a look, not a wait.
    pollfd probe{listener->fd, POLLIN, 0};
    if (poll(&probe, 1, 0) == 1 && (probe.revents & POLLIN) != 0 && listener->watched) {
        // The notification sent next uses up the enabling that the accept has just given, so
        // FD_ACCEPT stays off until another accept.
        listener->acceptEnabled = false;
        listener->Notify(FD_ACCEPT, 0);
    }
}

} // namespace

SOCKET socket(int af, int type, int protocol) {
    if (type != SOCK_STREAM && type != SOCK_DGRAM)
        return Fail(WSAESOCKTNOSUPPORT);
    // Non-blocking, so that calls return at once and readiness arrives as messages; close-on-exec,
    // so that programs started later do not inherit the descriptor.
    const int fd = ::socket(af, type | SOCK_NONBLOCK | SOCK_CLOEXEC, protocol);
    if (fd < 0)
        return FailFromErrno();
    if (type == SOCK_STREAM)
        detail::IgnoreBrokenPipes();
    return detail::AddSocket(fd, type == SOCK_STREAM);
}

namespace {

// The length a record of its family needs; 0 when the caller's is short.
socklen_t RecordLength(const void* address, int length) {
    // Returns the exact size for the family, not the caller's length: a sockaddr_storage of 128
    // bytes yields 16 for IPv4 and 28 for IPv6. An IPv6 record given with length 16 yields 0.
    // Families other than AF_INET6 are measured as IPv4.
    if (address == nullptr)
        return 0;
    const auto family = static_cast<const sockaddr*>(address)->sa_family;
    const socklen_t need = family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    return length >= static_cast<int>(need) ? need : 0;
}

int BindAny(SOCKET s, const void* address, int length) {
    SocketEntry* entry = Lookup(s);
    if (entry == nullptr)
        return SOCKET_ERROR;
    const socklen_t used = RecordLength(address, length);
    if (used == 0)
        return Fail(WSAEFAULT);
    if (::bind(entry->fd, static_cast<const sockaddr*>(address), used) != 0)
        return FailFromErrno();
    return 0;
}

int ConnectAny(SOCKET s, const void* address, int length) {
    SocketEntry* entry = Lookup(s);
    if (entry == nullptr)
        return SOCKET_ERROR;
    const socklen_t used = RecordLength(address, length);
    if (used == 0)
        return Fail(WSAEFAULT);
    if (::connect(entry->fd, static_cast<const sockaddr*>(address), used) == 0) {
        // A stream that connects at once gets the same mark as one still in progress. A datagram
        // socket does not, since its connect merely fixes the peer.
        entry->connecting = entry->stream;
        return 0;
    }
    // The usual outcome on a non-blocking stream: the attempt goes on, and WSAEWOULDBLOCK tells
    // the caller to wait for its result.
    if (errno == EINPROGRESS) {
        entry->connecting = true;
        return Fail(WSAEWOULDBLOCK);
    }
    return FailFromErrno();
}

// The length is the caller's claim and room the true size of its record type, so both must hold
// the peer's address. An IPv6 peer needs 28 bytes and does not fit the 16 of accept: the
// connection is still accepted, with address and length left untouched.
SOCKET AcceptAny(SOCKET s, void* address, int* length, int room) {
    SocketEntry* entry = Lookup(s);
    if (entry == nullptr)
        return INVALID_SOCKET;
    sockaddr_storage peer{};
    socklen_t peerLength = sizeof peer;
    const int fd =
        accept4(entry->fd, reinterpret_cast<sockaddr*>(&peer), &peerLength, SOCK_NONBLOCK | SOCK_CLOEXEC);
    // Set before the result is tested, so an accept that found nobody waiting also re-enables
    // FD_ACCEPT.
    entry->acceptEnabled = true;
    if (fd < 0)
        return FailFromErrno();
    if (address != nullptr && length != nullptr && *length >= static_cast<int>(peerLength) &&
        static_cast<int>(peerLength) <= room) {
        std::memcpy(address, &peer, peerLength);
        *length = static_cast<int>(peerLength);
    }
    // Accepted sockets do not pass through socket(), so the SIGPIPE check is repeated here.
    detail::IgnoreBrokenPipes();
    const SOCKET accepted = detail::AddSocket(fd, true);
    // An accepted socket is connected from birth, and no connect will mark it; drain_on_close and
    // closesocket depend on this flag.
    FindSocket(accepted)->connected = true;
    // One notification announces any number of waiting peers; with more in
    // the backlog the next accept must hear about them.
    CheckMoreConnections(entry);
    return accepted;
}

using NameCall = int (*)(int, sockaddr*, socklen_t*);

// The function passed in decides between the local and the peer's name. The record is fetched into
// full-size storage first and copied only if it fits, so an IPv6 name asked for through a
// sockaddr_in fails with WSAEFAULT and leaves the caller's record unchanged.
int NameOf(SOCKET s, void* address, int* length, int room, NameCall call) {
    SocketEntry* entry = Lookup(s);
    if (entry == nullptr)
        return SOCKET_ERROR;
    if (address == nullptr || length == nullptr || *length < static_cast<int>(sizeof(sockaddr_in)))
        return Fail(WSAEFAULT);
    sockaddr_storage record{};
    socklen_t got = sizeof record;
    if (call(entry->fd, reinterpret_cast<sockaddr*>(&record), &got) != 0)
        return FailFromErrno();
    if (static_cast<int>(got) > *length || static_cast<int>(got) > room)
        return Fail(WSAEFAULT);
    std::memcpy(address, &record, got);
    *length = static_cast<int>(got);
    return 0;
}

} // namespace

int bind(SOCKET s, const sockaddr_in* address, int length) {
    return BindAny(s, address, length);
}

int bind_any(SOCKET s, const sockaddr_storage* address, int length) {
    return BindAny(s, address, length);
}

int listen(SOCKET s, int backlog) {
    SocketEntry* entry = Lookup(s);
    if (entry == nullptr)
        return SOCKET_ERROR;
    if (::listen(entry->fd, backlog) != 0)
        return FailFromErrno();
    entry->listening = true;
    return 0;
}

SOCKET accept(SOCKET s, sockaddr_in* address, int* length) {
    return AcceptAny(s, address, length, sizeof(sockaddr_in));
}

SOCKET accept_any(SOCKET s, sockaddr_storage* address, int* length) {
    return AcceptAny(s, address, length, sizeof(sockaddr_storage));
}

int connect(SOCKET s, const sockaddr_in* address, int length) {
    return ConnectAny(s, address, length);
}

int connect_any(SOCKET s, const sockaddr_storage* address, int length) {
    return ConnectAny(s, address, length);
}

int closesocket(SOCKET s) {
    // Taken out of the table first, so the handle is unknown from here on; the entry itself is
    // freed on return.
    std::unique_ptr<SocketEntry> entry = detail::RemoveSocket(s);
    if (!entry)
        return Fail(WSAENOTSOCK);
    // Unwatch explicitly: a copy of the descriptor in a child being spawned
    // would otherwise keep it in the epoll set after close.
    if (entry->watched)
        entry->loop->Unwatch(entry->fd);
    // Closing TCP with unread input can send a reset that costs the peer data still on its way. So
    // the sending side is ended first and the descriptor passes to the drain, which closes it
    // later. When draining is off, the shutdown fails or the drain has no room, the close below
    // happens at once.
    if (entry->drainOnCloseMs > 0 && entry->connected && ::shutdown(entry->fd, SHUT_WR) == 0 &&
        detail::DrainThenClose(entry->fd, entry->drainOnCloseMs))
        return 0;
    // On Linux an interrupted close has already released the descriptor, so it counts as done; a
    // repeat could hit a number reused by another thread.
    if (::close(entry->fd) != 0 && errno != EINTR)
        return FailFromErrno();
    return 0;
}

int drain_on_close(SOCKET s, int timeoutMs) {
    SocketEntry* entry = Lookup(s);
    if (entry == nullptr)
        return SOCKET_ERROR;
    if (!entry->stream || !entry->connected)
        return Fail(WSAENOTCONN);
    // Merely noted for closesocket, which drains for values above 0; 0 or less turns draining off
    // again.
    entry->drainOnCloseMs = timeoutMs;
    return 0;
}

int shutdown(SOCKET s, int how) {
    SocketEntry* entry = Lookup(s);
    if (entry == nullptr)
        return SOCKET_ERROR;
    if (::shutdown(entry->fd, how) != 0)
        return FailFromErrno();
    return 0;
}

int send(SOCKET s, const void* data, int length, int flags) {
    SocketEntry* entry = Lookup(s);
    if (entry == nullptr)
        return SOCKET_ERROR;
    // A negative length is offered as 0 bytes, and MSG_NOSIGNAL turns a broken pipe into an error
    // instead of a signal.
    const ssize_t sent =
        ::send(entry->fd, data, static_cast<size_t>(length < 0 ? 0 : length), flags | MSG_NOSIGNAL);
    if (sent < 0) {
        const int error = errno;
        NoteSend(entry, -1, length);
        return Fail(ErrnoToWinsock(error));
    }
    NoteSend(entry, sent, length);
    return static_cast<int>(sent);
}

int sendfile(SOCKET s, int file, std::int64_t* offset, int length) {
    SocketEntry* entry = Lookup(s);
    if (entry == nullptr)
        return SOCKET_ERROR;
    // The kernel moves this copy on by what it sent: from 2000, a send of 1000 bytes hands 3000
    // back to the caller, ready for the next call.
    off_t position = static_cast<off_t>(*offset);
    int error = 0;
    const ssize_t sent = SendFileQuietly(entry->fd, file, &position, length < 0 ? 0 : length, error);
    *offset = static_cast<std::int64_t>(position);
    if (sent < 0) {
        NoteSend(entry, -1, length);
        // A failure of the file is marked by WSAEDISCON as the last error, with the cause in
        // errno. It is put back after Fail, so that setting the last error cannot overwrite it.
        if (!IsSocketSideError(error)) {
            Fail(WSAEDISCON);
            errno = error;
            return SOCKET_ERROR;
        }
        return Fail(ErrnoToWinsock(error));
    }
    NoteSend(entry, sent, length);
    return static_cast<int>(sent);
}

int sendto(SOCKET s, const void* data, int length, int flags, const sockaddr_in* to, int toLength) {
    SocketEntry* entry = Lookup(s);
    if (entry == nullptr)
        return SOCKET_ERROR;
    // Destinations are IPv4 here: a longer length is accepted, but exactly one sockaddr_in is
    // passed on.
    if (!AddressArgumentOk(to, toLength))
        return Fail(WSAEFAULT);
    const ssize_t sent =
        ::sendto(entry->fd, data, static_cast<size_t>(length < 0 ? 0 : length), flags | MSG_NOSIGNAL,
                 reinterpret_cast<const sockaddr*>(to), sizeof(sockaddr_in));
    if (sent < 0) {
        const int error = errno;
        NoteSend(entry, -1, length);
        return Fail(ErrnoToWinsock(error));
    }
    NoteSend(entry, sent, length);
    return static_cast<int>(sent);
}

int recv(SOCKET s, void* buffer, int length, int flags) {
    SocketEntry* entry = Lookup(s);
    if (entry == nullptr)
        return SOCKET_ERROR;
    // Out-of-band data and datagrams go straight to the kernel; a datagram must come out whole,
    // which a byte buffer would not preserve.
    if (entry->stream && (flags & MSG_OOB) == 0)
        return ReceiveStream(entry, buffer, length, flags);
    const ssize_t got = ::recv(entry->fd, buffer, static_cast<size_t>(length < 0 ? 0 : length), flags);
    return ReceiveResult(entry, got, length);
}

int recvfrom(SOCKET s, void* buffer, int length, int flags, sockaddr_in* from, int* fromLength) {
    SocketEntry* entry = Lookup(s);
    if (entry == nullptr)
        return SOCKET_ERROR;
    sockaddr_in sender{};
    socklen_t senderLength = sizeof sender;
    const ssize_t got = ::recvfrom(entry->fd, buffer, static_cast<size_t>(length < 0 ? 0 : length), flags,
                                   reinterpret_cast<sockaddr*>(&sender), &senderLength);
    // A missing or short address argument does not fail the receive; the sender is simply not
    // reported.
    if (got >= 0 && from != nullptr && fromLength != nullptr &&
        *fromLength >= static_cast<int>(sizeof sender)) {
        *from = sender;
        *fromLength = sizeof sender;
    }
    return ReceiveResult(entry, got, length);
}

int ioctlsocket(SOCKET s, unsigned long command, unsigned long* argument) {
    SocketEntry* entry = Lookup(s);
    if (entry == nullptr)
        return SOCKET_ERROR;
    if (argument == nullptr || (command != FIONREAD && command != SIOCOUTQ))
        return Fail(WSAEINVAL);
    if (command == SIOCOUTQ) {
        // The system call writes an int, so it cannot be given the caller's wider unsigned long
        // directly. For TCP the count includes bytes sent but not yet acknowledged.
        int unsent = 0;
        if (::ioctl(entry->fd, SIOCOUTQ, &unsent) != 0)
            return FailFromErrno();
        *argument = static_cast<unsigned long>(unsent);
        return 0;
    }
    // What one receive can take at once: the bytes read ahead when there are
    // any, otherwise what the kernel holds.
    if (entry->ahead.Buffered() > 0) {
        *argument = static_cast<unsigned long>(entry->ahead.Buffered());
        return 0;
    }
    int waiting = 0;
    if (::ioctl(entry->fd, FIONREAD, &waiting) != 0)
        return FailFromErrno();
    *argument = static_cast<unsigned long>(waiting);
    // Nothing is left in the buffer or the kernel, so a pending recheck would have nothing to
    // announce.
    if (waiting == 0)
        entry->recheckWanted = false;
    return 0;
}

int setsockopt(SOCKET s, int level, int option, const void* value, int length) {
    SocketEntry* entry = Lookup(s);
    if (entry == nullptr)
        return SOCKET_ERROR;
    if (value == nullptr)
        return Fail(WSAEFAULT);
    if (level == SOL_SOCKET && option == SO_LINGER) {
        if (length < static_cast<int>(sizeof(LINGER16)))
            return Fail(WSAEFAULT);
        // LINGER16 is a separate type from the system's linger, so its fields are converted one by
        // one once the length is known to cover it.
        const auto* given = static_cast<const LINGER16*>(value);
        const linger converted{given->l_onoff, given->l_linger};
        if (::setsockopt(entry->fd, level, option, &converted, sizeof converted) != 0)
            return FailFromErrno();
        return 0;
    }
    if (::setsockopt(entry->fd, level, option, value, static_cast<socklen_t>(length)) != 0)
        return FailFromErrno();
    return 0;
}

int getsockname(SOCKET s, sockaddr_in* address, int* length) {
    return NameOf(s, address, length, sizeof(sockaddr_in), ::getsockname);
}

int getpeername(SOCKET s, sockaddr_in* address, int* length) {
    return NameOf(s, address, length, sizeof(sockaddr_in), ::getpeername);
}

int getsockname_any(SOCKET s, sockaddr_storage* address, int* length) {
    return NameOf(s, address, length, sizeof(sockaddr_storage), ::getsockname);
}

int getpeername_any(SOCKET s, sockaddr_storage* address, int* length) {
    return NameOf(s, address, length, sizeof(sockaddr_storage), ::getpeername);
}

// Unreadable text gives INADDR_NONE, the same value as for 255.255.255.255.
std::uint32_t inet_addr(const std::string& text) {
    return ::inet_addr(text.c_str());
}

std::string inet_ntoa(std::uint32_t addressNetworkOrder) {
    char text[INET_ADDRSTRLEN] = {};
    in_addr address{};
    address.s_addr = addressNetworkOrder;
    ::inet_ntop(AF_INET, &address, text, sizeof text);
    return text;
}

} // namespace platform
