// Bytes of a file sent without passing through the process: behind queued
// blocks, through a stack that takes only part at a time, a file shorter than
// its range, a file that cannot be sent this way, and a peer that resets
// (SIGPIPE, which sendfile can raise, is the platform's business).
#include "SocketTestLoop.h"
#include "support/ScratchDir.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <string>

using namespace sockettest;

namespace {

std::string Pattern(std::size_t size) {
    std::string text(size, '\0');
    // The i / 251 term keeps the pattern from repeating every 256 bytes: byte 0 is 0, but byte 256
    // is 3328 + 1, masked to 1. Bytes lost or moved by a whole 256 thus show.
    for (std::size_t i = 0; i < size; ++i)
        text[i] = static_cast<char>((i * 13 + i / 251) & 0xFF);
    return text;
}

class CountingFileSender : public TWSocket {
public:
    using TWSocket::TWSocket;
    // Stands in for the base's raw call and passes its result through unchanged. A negative result
    // is below count as well, so a refusal is counted like a partial send.
    int SendFileRaw(int file, std::int64_t& offset, int count) override {
        const int sent = TWSocket::SendFileRaw(file, offset, count);
        if (sent < count)
            ++ShortOrRefused;
        return sent;
    }
    int ShortOrRefused = 0;
};

bool SetBufferSize(TCustomWSocket& socket, int option, int size) {
    return platform::setsockopt(socket.GetSocketHandle(), SOL_SOCKET, option, &size, sizeof size) == 0;
}

// A file with the given bytes, open for reading. It must outlive the transfer, since queued parts
// are read through the descriptor later, from the loop. A failed open leaves Fd() negative, which
// a test can check.
class FileSource {
public:
    explicit FileSource(const std::string& bytes) {
        path_ = dir_.Path() / "source.bin";
        testfiles::WriteFile(path_, bytes);
        fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    }
    // Runs before the members go, so the descriptor is closed before the scratch directory object
    // is destroyed.
    ~FileSource() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    int Fd() const { return fd_; }

private:
    testfiles::ScratchDir dir_{"cadensend_sendfile"};
    std::filesystem::path path_;
    int fd_ = -1;
};

TEST(WSocketSendFile, ARangeBehindQueuedBytesArrivesWholeAndDataSentComesOnceAtTheEnd) {
    constexpr std::size_t kSize = 8u << 20;
    const std::string data = Pattern(kSize);
    FileSource file(data);
    ASSERT_GE(file.Fd(), 0);
    TWSocket listener(nullptr), server(nullptr);
    CountingFileSender client(nullptr);
    ASSERT_TRUE(ConnectPair(listener, client, server));
    // Buffers far smaller than the 8 MiB file make the stack refuse part of it, which
    // ShortOrRefused confirms below.
    ASSERT_TRUE(SetBufferSize(client, SO_SNDBUF, 32 * 1024));
    ASSERT_TRUE(SetBufferSize(server, SO_RCVBUF, 32 * 1024));
    Collector received;
    received.Attach(server);
    int dataSent = 0;
    client.OnDataSent = [&](TObject*, std::uint16_t) { ++dataSent; };

    constexpr int kSkip = 100;
    EXPECT_EQ(client.SendText("head"), 4);
    // Returns the length of the whole range, though most of it still waits. 8388608 - 100 =
    // 8388508 bytes follow the four of "head", 8388512 in all.
    EXPECT_EQ(client.SendFile(file.Fd(), kSkip, static_cast<int>(kSize - kSkip)),
              static_cast<int>(kSize - kSkip));
    EXPECT_EQ(dataSent, 0);
    const std::size_t expected = 4 + kSize - kSkip;
    ASSERT_TRUE(RunUntil([&] { return received.Text.size() >= expected && dataSent > 0; }, 120000));
    // More time in the loop lets a second OnDataSent show.
    RunFor(100);

    EXPECT_GT(client.ShortOrRefused, 0); // the stack really did take only part at a time
    EXPECT_EQ(dataSent, 1);
    EXPECT_EQ(client.FileSendFault(), 0);
    // Stops on a wrong length first; the comparison after it is a plain true or false, so that a
    // failure does not print megabytes.
    ASSERT_EQ(received.Text.size(), expected);
    EXPECT_TRUE(received.Text == "head" + data.substr(kSkip));
    EXPECT_EQ(client.GetSentCount(), static_cast<std::int64_t>(expected));
}

TEST(WSocketSendFile, AFileShorterThanItsRangeEndsTheRangeWithoutAWait) {
    const std::string data = Pattern(5000);
    FileSource file(data);
    TWSocket listener(nullptr), client(nullptr), server(nullptr);
    ASSERT_TRUE(ConnectPair(listener, client, server));
    Collector received;
    received.Attach(server);
    int dataSent = 0;
    client.OnDataSent = [&](TObject*, std::uint16_t) { ++dataSent; };

    // The call answers with the 65536 asked for, but the file ends after 5000. The 60536 missing
    // bytes must not stay queued, or the wait for OnDataSent would run out.
    EXPECT_EQ(client.SendFile(file.Fd(), 0, 65536), 65536);
    ASSERT_TRUE(RunUntil([&] { return dataSent > 0 && received.Text.size() >= data.size(); }));
    EXPECT_TRUE(received.Text == data);
    EXPECT_EQ(client.FileSendFault(), 0);
    EXPECT_TRUE(client.GetSendQueueEmpty());
}

// sendfile cannot read a directory: nothing goes, the caller hears of it at
// once and the connection carries on.
TEST(WSocketSendFile, AFileItCannotSendIsRefusedAtOnceAndTheConnectionStaysUsable) {
    testfiles::ScratchDir dir("cadensend_sendfile");
    const int directory = ::open(dir.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(directory, 0);
    TWSocket listener(nullptr), client(nullptr), server(nullptr);
    ASSERT_TRUE(ConnectPair(listener, client, server));
    Collector received;
    received.Attach(server);

    EXPECT_EQ(client.SendFile(directory, 0, 4096), -1);
    // The caller sees WSAEDISCON, while FileSendFault() turns nonzero to mark the file, not the
    // connection, as the cause.
    EXPECT_EQ(client.GetLastError(), platform::WSAEDISCON);
    EXPECT_NE(client.FileSendFault(), 0);
    EXPECT_TRUE(client.GetSendQueueEmpty());
    EXPECT_EQ(client.GetState(), wsConnected);
    ::close(directory);
    // With the queue empty nothing needs the directory's descriptor any more, so it is closed
    // before the connection is used again.
    EXPECT_EQ(client.SendText("still here"), 10);
    ASSERT_TRUE(RunUntil([&] { return received.Text.size() >= 10; }));
    EXPECT_EQ(received.Text, "still here");
}

TEST(WSocketSendFile, PeerResetWhileSendingAFileGivesAnErrorNotASignal) {
    std::signal(SIGPIPE, SIG_DFL); // a SIGPIPE would end the test program
    const std::string data = Pattern(4u << 20);
    FileSource file(data);
    PlainListener listener;
    EventLog log;
    TWSocket client(nullptr);
    UniqueFd peer = ConnectToPlainPeer(client, listener);
    ASSERT_GE(peer.Get(), 0);
    ASSERT_TRUE(SetBufferSize(client, SO_SNDBUF, 32 * 1024));
    log.Attach(client);

    ASSERT_EQ(client.SendFile(file.Fd(), 0, static_cast<int>(data.size())), static_cast<int>(data.size()));
    ASSERT_FALSE(client.GetSendQueueEmpty());
    // Linger on with zero seconds makes the close send a reset instead of an orderly end.
    const linger reset{1, 0};
    ASSERT_EQ(::setsockopt(peer.Get(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset), 0);
    peer.Reset();

    ASSERT_TRUE(RunUntil([&] { return client.GetState() == wsClosed; }));
    RunFor(100);
    EXPECT_EQ(log.Count("SessionClosed 10054"), 1) << testing::PrintToString(log.Events);
    // The fault stays 0: a reset belongs to the connection, not to the file.
    EXPECT_EQ(client.FileSendFault(), 0);
}

// The platform ignores SIGPIPE for sendfile's sake only where the program
// left it at its default.
TEST(WSocketSendFile, AProgramsOwnSigpipeHandlerIsLeftInPlace) {
    struct sigaction own {};
    own.sa_handler = +[](int) {};
    sigemptyset(&own.sa_mask);
    struct sigaction before {};
    ASSERT_EQ(::sigaction(SIGPIPE, &own, &before), 0);
    {
        PlainListener listener;
        TWSocket client(nullptr);
        UniqueFd peer = ConnectToPlainPeer(client, listener);
        // EXPECT, not ASSERT: an early return here would leave the test's own handler installed
        // for the tests that follow.
        EXPECT_GE(peer.Get(), 0);
    }
    struct sigaction now {};
    // Puts the earlier handler back and fetches, in the same call, the one in force until now,
    // which must still be the test's.
    ASSERT_EQ(::sigaction(SIGPIPE, &before, &now), 0);
    EXPECT_EQ(now.sa_handler, own.sa_handler);
}

} // namespace
