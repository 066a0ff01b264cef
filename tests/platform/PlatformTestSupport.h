// Helpers for tests of the platform layer: a hidden window that records what
// it receives, a loop driver that sleeps between messages, and plain POSIX
// peers on loopback.
#pragma once

#include "HiddenWindows.h"
#include "Messages.h"
#include "TickCount.h"
#include "support/PlainSockets.h"
#include "support/RunLoop.h"

#include <arpa/inet.h>
#include <functional>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

struct RecordingWindow {
    RecordingWindow() {
        handle = platform::AllocateHWnd([this](platform::TMessage& m) {
            received.push_back(m);
            if (onMessage)
                onMessage(m);
        });
    }
    ~RecordingWindow() { platform::DeallocateHWnd(handle); }
    RecordingWindow(const RecordingWindow&) = delete;
    RecordingWindow& operator=(const RecordingWindow&) = delete;

    platform::HWND handle = 0;
    std::vector<platform::TMessage> received;
    std::function<void(platform::TMessage&)> onMessage;
};

using testloop::RunUntil;

// Runs the loop for a while, to show that nothing more arrives.
inline void RunFor(std::uint32_t ms) {
    const std::uint32_t start = platform::GetTickCount();
    for (;;) {
        const std::uint32_t spent = platform::GetTickCount() - start;
        if (spent >= ms)
            return;
        if (platform::WaitMessage(ms - spent))
            platform::PumpMessages();
    }
}

inline sockaddr_in Loopback(std::uint16_t port) {
    return plainsock::LoopbackAddress(port);
}

// A blocking POSIX listener on an ephemeral loopback port.
struct PosixListener {
    PosixListener() {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = Loopback(0);
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd, 16);
        socklen_t len = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ~PosixListener() { ::close(fd); }
    int Accept() const { return ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC); }
    int fd = -1;
    std::uint16_t port = 0;
};

inline int PosixConnect(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = Loopback(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

inline void ResetAndClose(int fd) {
    linger hard{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    ::close(fd);
}

// A port nobody listens on: bound once, then released.
inline std::uint16_t UnusedPort() {
    PosixListener probe;
    return probe.port;
}
