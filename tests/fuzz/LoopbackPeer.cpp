#include "LoopbackPeer.h"

#include "FuzzChecks.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace fuzz {

namespace {

sockaddr_in LoopbackAddress(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

} // namespace

int ListenLoopback(std::uint16_t& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in address = LoopbackAddress(0);
    socklen_t length = sizeof address;
    // Binding to port 0 lets the kernel pick a free port; getsockname then overwrites address with
    // the real one.
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 16) != 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        Fault("cannot listen on 127.0.0.1");
    port = ntohs(address.sin_port);
    return fd;
}

int AcceptWaiting(int listenFd) {
    return ::accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
}

int ConnectLoopback(std::uint16_t port, int waitMs) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    const sockaddr_in address = LoopbackAddress(port);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
        return fd;
    int error = errno;
    if (error == EINPROGRESS) {
        pollfd watch{fd, POLLOUT, 0};
        socklen_t length = sizeof error;
        // A socket also turns writable when the connection attempt fails, so SO_ERROR has to
        // confirm success.
        if (::poll(&watch, 1, waitMs) == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 &&
            error == 0)
            return fd;
    }
    ::close(fd);
    return -1;
}

long WriteNow(int fd, const char* data, std::size_t size) {
    if (size == 0)
        return 0;
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0)
        return n;
    // 0 means nothing was taken for now and the caller can try again; a positive result may be
    // less than size.
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? 0 : -1;
}

// Reads until the socket is empty. End and Failed win over Data: five bytes followed by a close
// return End with those five already appended, so callers must look at into for every result.
ReadResult ReadNow(int fd, std::string& into) {
    char buffer[16384];
    ReadResult result = ReadResult::Nothing;
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) {
            into.append(buffer, static_cast<std::size_t>(n));
            result = ReadResult::Data;
            continue;
        }
        if (n == 0)
            return ReadResult::End;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return result;
        if (errno != EINTR)
            return ReadResult::Failed;
    }
}

void CloseGracefully(int& fd) {
    if (fd < 0)
        return;
    ::close(fd);
    fd = -1;
}

void CloseWithReset(int& fd) {
    if (fd < 0)
        return;
    // Lingering for zero seconds makes close drop unsent data and send a reset instead of the
    // normal FIN.
    const linger zero{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &zero, sizeof zero);
    ::close(fd);
    fd = -1;
}

} // namespace fuzz
