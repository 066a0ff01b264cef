// What the peer has not yet taken of what was sent: the bytes still queued in
// the socket's chain and those the stack holds unacknowledged. The stack's
// buffers take far more than a slow peer has read, so they must count as not
// delivered.
#include "SocketTestLoop.h"
#include "support/ScratchDir.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/socket.h>

using namespace sockettest;

namespace {

std::string Pattern(std::size_t size) {
    std::string text(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        text[i] = static_cast<char>((i * 13 + i / 509) & 0xFF);
    return text;
}

// A plain peer with a small, fixed receive buffer: set on the listener, so
// that the window it announces is small from the handshake on.
struct SmallPeer {
    UniqueFd listener{::socket(AF_INET, SOCK_STREAM, 0)};
    UniqueFd peer;
    int buffer = 0; // what the peer's stack may hold, as the stack reports it

    bool Connect(TCustomWSocket& client) {
        const int size = 32 * 1024;
        const sockaddr_in address = LoopbackAddress(0);
        if (::setsockopt(listener.Get(), SOL_SOCKET, SO_RCVBUF, &size, sizeof size) != 0 ||
            ::bind(listener.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener.Get(), 1) != 0)
            return false;
        ConnectTo(client, LocalPortOf(listener.Get()));
        pollfd ready{listener.Get(), POLLIN, 0};
        if (::poll(&ready, 1, 10000) != 1)
            return false;
        peer = UniqueFd(::accept(listener.Get(), nullptr, nullptr));
        socklen_t length = sizeof buffer;
        return peer.Get() >= 0 && ::getsockopt(peer.Get(), SOL_SOCKET, SO_RCVBUF, &buffer, &length) == 0 &&
               RunUntilWritable({&client});
    }

    // Reads what has come, without waiting, until `total` bytes are in.
    void ReadUpTo(std::size_t total) {
        char piece[16384];
        while (Received.size() < total) {
            const std::size_t want = std::min(sizeof piece, total - Received.size());
            const ssize_t n = ::recv(peer.Get(), piece, want, MSG_DONTWAIT);
            if (n <= 0)
                return;
            Received.append(piece, static_cast<std::size_t>(n));
        }
    }

    std::string Received;
};

// Runs the loop until done() holds, looking again every few milliseconds:
// the peer's reads free the sending stack's buffer without any message.
bool Until(const std::function<bool()>& done) {
    const std::uint32_t start = platform::GetTickCount();
    while (!done()) {
        if (platform::GetTickCount() - start >= 30000)
            return false;
        platform::WaitMessage(10);
        platform::PumpMessages();
    }
    return true;
}

// From memory through the chain, or straight from a file.
TEST(WSocketDelivery, WhatAPeerThatStopsReadingHasNotTakenStaysUndelivered) {
    const std::string data = Pattern(4u << 20);
    const auto total = static_cast<std::int64_t>(data.size());
    testfiles::ScratchDir dir("cadensend_delivery");
    testfiles::WriteFile(dir.Path() / "data.bin", data);
    for (const bool fromFile : {false, true}) {
        SCOPED_TRACE(fromFile ? "SendFile" : "Send");
        TWSocket client(nullptr);
        SmallPeer peer;
        ASSERT_TRUE(peer.Connect(client));
        EXPECT_EQ(client.UndeliveredCount(), 0);
        UniqueFd file(::open((dir.Path() / "data.bin").c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_GE(file.Get(), 0);
        ASSERT_EQ(fromFile ? client.SendFile(file.Get(), 0, static_cast<int>(total))
                           : client.Send(data.data(), static_cast<int>(total)),
                  static_cast<int>(total));
        const auto delivered = [&] { return total - client.UndeliveredCount(); };

        // The peer reads nothing: it holds no more than its buffer, however
        // much the sending stack has taken meanwhile.
        ASSERT_TRUE(Until([&] { return delivered() > 0; }));
        RunFor(300);
        EXPECT_GT(client.GetSentCount(), peer.buffer)
            << "the sending stack took little: the test shows nothing";
        EXPECT_LE(delivered(), peer.buffer);

        // It reads a part and stops again.
        const std::size_t part = 1u << 20;
        ASSERT_TRUE(Until([&] {
            peer.ReadUpTo(part);
            return peer.Received.size() == part;
        }));
        ASSERT_TRUE(Until([&] { return delivered() >= static_cast<std::int64_t>(part); }));
        RunFor(300);
        EXPECT_LE(delivered(), static_cast<std::int64_t>(part) + peer.buffer);

        ASSERT_TRUE(Until([&] {
            peer.ReadUpTo(data.size());
            return peer.Received.size() == data.size() && client.UndeliveredCount() == 0;
        }));
        EXPECT_TRUE(peer.Received == data);
        EXPECT_EQ(client.GetSentCount(), total);

        client.Close();
        EXPECT_EQ(client.UndeliveredCount(), -1);
    }
}

// Bytes the stack has not taken yet wait in the socket's own chain.
TEST(WSocketDelivery, BytesStillInTheChainAreUndelivered) {
    StalledSender client(nullptr);
    PlainListener listener;
    UniqueFd peer = ConnectToPlainPeer(client, listener);
    ASSERT_GE(peer.Get(), 0);
    const std::string data = Pattern(10000);
    ASSERT_EQ(client.Send(data.data(), static_cast<int>(data.size())), static_cast<int>(data.size()));
    EXPECT_EQ(client.UndeliveredCount(), static_cast<std::int64_t>(data.size()));
    EXPECT_EQ(client.GetSentCount(), 0);

    client.Stalled = false;
    ASSERT_TRUE(platform::PostMessage(client.GetWindowHandle(), WM_SOCKET_EVENT,
                                      static_cast<platform::WPARAM>(client.GetSocketHandle()),
                                      platform::MakeSelectLParam(platform::FD_WRITE, 0)));
    ASSERT_TRUE(RunUntil([&] { return client.UndeliveredCount() == 0; }));
    EXPECT_TRUE(ReadPlain(peer.Get(), data.size()) == data);
}

} // namespace
