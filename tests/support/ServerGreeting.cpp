/*
 * Checks that a server answers by connecting to it and, if asked, reading the first line it sends.
 * The numeric address is parsed first, because its family decides which socket to request in the
 * server's network namespace. The greeting is then collected under the caller's deadline, and
 * whatever arrived goes into the error text when it does not match.
 */
#include "support/ServerGreeting.h"

#include "support/NetnsEntry.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int MillisecondsLeft(std::chrono::steady_clock::time_point deadline) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // A passed deadline gives 0, so poll only looks and returns; a negative value would make it
    // wait without limit.
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

bool ParseAddress(const std::string& host, int port, sockaddr_storage* address, socklen_t* length) {
    *address = sockaddr_storage{};
    if (host.find(':') != std::string::npos) {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(address);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(static_cast<std::uint16_t>(port));
        *length = sizeof *in6;
        return ::inet_pton(AF_INET6, host.c_str(), &in6->sin6_addr) == 1;
    }
    auto* in4 = reinterpret_cast<sockaddr_in*>(address);
    in4->sin_family = AF_INET;
    in4->sin_port = htons(static_cast<std::uint16_t>(port));
    *length = sizeof *in4;
    return ::inet_pton(AF_INET, host.c_str(), &in4->sin_addr) == 1;
}

// Appends to *line until it holds a newline, so a greeting split over several reads is joined.
// Text after the newline may be included, and on a timeout, error or closed connection the part
// received so far stays for the caller to report.
bool ReadLine(int fd, std::string* line, std::chrono::steady_clock::time_point deadline) {
    while (line->find('\n') == std::string::npos) {
        pollfd entry{fd, POLLIN, 0};
        // The time left is worked out anew on each pass, so neither signals nor a server sending
        // byte by byte extend the deadline.
        const int ready = ::poll(&entry, 1, MillisecondsLeft(deadline));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false;
        char buffer[512];
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        line->append(buffer, static_cast<std::size_t>(got));
    }
    return true;
}

} // namespace

bool ServerAnswers(const std::string& netns, const std::string& host, int port, bool wantGreeting,
                   std::chrono::steady_clock::time_point deadline, std::string* error,
                   const std::string& greetingHas) {
    sockaddr_storage address{};
    socklen_t length = 0;
    if (!ParseAddress(host, port, &address, &length)) {
        *error = "not a numeric address: " + host;
        return false;
    }
    const int fd = SocketInNetns(netns, address.ss_family, SOCK_STREAM, error);
    if (fd < 0)
        return false;
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), length) == 0;
    std::string line;
    if (!ok)
        *error = "connect to " + host + ":" + std::to_string(port) + ": " + std::strerror(errno);
    else if (wantGreeting && !(ReadLine(fd, &line, deadline) && line.rfind("220", 0) == 0 &&
                               line.find(greetingHas) != std::string::npos)) {
        *error = host + ":" + std::to_string(port) + " did not greet: '" + line + "'";
        ok = false;
    }
    ::close(fd);
    return ok;
}
