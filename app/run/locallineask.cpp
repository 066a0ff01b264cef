/*
 * Sends one line to a Unix socket and waits for one line back. A single deadline, fixed before
 * connecting, covers the connection attempts and the wait for the answer, so time spent retrying
 * is taken from the time left to read. Failures all end in nullopt, with no reason given.
 */
#include "locallineask.h"

#include <chrono>
#include <cstring>
#include <thread>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using TClock = std::chrono::steady_clock;

constexpr std::size_t kLongestLine = 64;
constexpr auto kRetry = std::chrono::milliseconds(20);

// Owns the descriptor and closes it on every return path; a copy would close it twice. A negative
// value means there is none.
class TFd {
public:
    explicit TFd(int fd) : fd_(fd) {}
    ~TFd() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    int Get() const { return fd_; }

private:
    int fd_;
};

// Never negative, because poll takes a negative timeout as waiting without end.
int MsLeft(TClock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// A hang-up counts as ready too, and recv then reports it. After a signal, poll resumes with only
// the time that is left.
bool WaitFor(int fd, short events, TClock::time_point deadline) {
    pollfd one{fd, events, 0};
    for (;;) {
        const int ready = ::poll(&one, 1, MsLeft(deadline));
        if (ready > 0)
            return true;
        if (ready == 0 || errno != EINTR)
            return false;
    }
}

// The holder may be between taking its lock and listening, or have a full
// backlog: a refused, missing or busy socket is tried again until the
// deadline. A connection to a Unix socket is made at once or not at all.
int Connect(const sockaddr_un& address, TClock::time_point deadline) {
    for (;;) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return -1;
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
            return fd;
        ::close(fd);
        // Checked after the attempt, so even a timeout of 0 gets one try.
        if (MsLeft(deadline) == 0)
            return -1;
        std::this_thread::sleep_for(kRetry);
    }
}

} // namespace

std::optional<std::string> AskOverLocalSocket(const std::string& path, const std::string& line,
                                              int timeoutMs) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path must fit with its terminating zero.
    if (path.size() >= sizeof address.sun_path)
        return std::nullopt;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const TClock::time_point deadline = TClock::now() + std::chrono::milliseconds(timeoutMs);
    const TFd socket(Connect(address, deadline));
    if (socket.Get() < 0)
        return std::nullopt;
    const std::string sent = line + "\n";
    // MSG_NOSIGNAL turns a vanished peer into an error instead of a SIGPIPE that would end the
    // process.
    if (::send(socket.Get(), sent.data(), sent.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(sent.size()))
        return std::nullopt;
    std::string answer;
    // An answer may arrive in pieces; reading goes on until a line feed, and stops once more than
    // 64 bytes have come without one.
    while (answer.size() <= kLongestLine && WaitFor(socket.Get(), POLLIN, deadline)) {
        char buffer[kLongestLine];
        const ssize_t got = ::recv(socket.Get(), buffer, sizeof buffer, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        answer.append(buffer, static_cast<std::size_t>(got));
        const std::size_t end = answer.find('\n');
        if (end != std::string::npos)
            return answer.substr(0, end);
    }
    return std::nullopt;
}
