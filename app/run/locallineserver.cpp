/*
 * Answers one-line questions on a Unix socket from within the Qt event loop. Listen binds the
 * socket and watches it; Accept gives each connection its own notifier and line buffer; Read
 * collects bytes until a line feed, sends back what answer_ returns and closes. No call blocks on
 * a peer, but answer_ runs in the same loop and holds up all connections while it works.
 */
#include "locallineserver.h"

#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <memory>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// A line longer than this is no line of ours: the connection is dropped.
constexpr std::size_t kLongestLine = 64;

// Reads errno, so it must come before any call that may change it.
std::string ErrorText(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

// Best effort: a peer that does not read its answer loses it.
void Send(int fd, const std::string& text) {
    (void)::send(fd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

} // namespace

TLocalLineServer::TLocalLineServer(TAnswer answer, QObject* parent)
    : QObject(parent), answer_(std::move(answer)) {}

// The notifier goes before the descriptor, so Qt never watches a closed one. Without a successful
// Listen nothing is removed, which spares a socket file that belongs to another.
TLocalLineServer::~TLocalLineServer() {
    if (fd_ < 0)
        return;
    delete notifier_;
    ::close(fd_);
    ::unlink(path_.c_str());
}

bool TLocalLineServer::Listen(const std::string& path, std::string& error) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        error = "the socket's path is too long: " + path;
        return false;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = ErrorText("socket");
        return false;
    }
    ::unlink(path.c_str());
    // The socket is the user's alone from the moment it exists.
    const mode_t mask = ::umask(0077);
    // The umask belongs to the whole process, so it is changed just for the bind and put back at
    // once.
    const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::umask(mask);
    if (!bound || ::listen(fd, 8) != 0) {
        // The text is made before close, which could overwrite errno.
        error = ErrorText(bound ? "listen" : "bind");
        ::close(fd);
        return false;
    }
    // Set only on success, since the destructor takes fd_ as the sign that path_ is its own to
    // remove.
    fd_ = fd;
    path_ = path;
    notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read);
    QObject::connect(notifier_, &QSocketNotifier::activated, this, [this] { Accept(); });
    return true;
}

void TLocalLineServer::Accept() {
    // Takes every waiting connection until accept4 has no more to give.
    for (;;) {
        const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0)
            return;
        auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
        // Shared with the lambda, so the partial line lives from one read to the next and is freed
        // with the connection.
        auto line = std::make_shared<std::string>();
        QObject::connect(notifier, &QSocketNotifier::activated, this,
                         [this, fd, notifier, line] { Read(fd, notifier, *line); });
    }
}

// The connection ends once its line is answered, its peer has gone, or what
// it sent is no line.
void TLocalLineServer::Read(int fd, QSocketNotifier* notifier, std::string& line) {
    // One byte more than the longest line, so that 64 characters and their line feed fit in one
    // read.
    char buffer[kLongestLine + 1];
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got < 0 && (errno == EAGAIN || errno == EINTR))
        return;
    bool done = got <= 0;
    if (!done) {
        line.append(buffer, static_cast<std::size_t>(got));
        const std::size_t end = line.find('\n');
        if (end != std::string::npos)
            Send(fd, answer_(line.substr(0, end)) + "\n");
        // 65 bytes without a line feed end the connection unanswered.
        done = end != std::string::npos || line.size() > kLongestLine;
    }
    if (!done)
        return;
    // This runs inside the notifier's own signal, so it is deleted later; disabling it first stops
    // it watching a number that a new connection may reuse after close.
    notifier->setEnabled(false);
    notifier->deleteLater();
    ::close(fd);
}
