// Plaintext through the TLS layer in both directions, byte for byte, over
// TLS 1.2 and 1.3: uploads paced by OnDataSent one Send at a time (one record
// per Send), downloads read in many sizes, readers that leave plaintext
// behind, and the order of the events around the handshake.
#include "TlsTestFixture.h"

#include "HiddenWindows.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <utility>

using namespace tlstest;

namespace {

constexpr std::size_t kMiB = 1024 * 1024;

std::string VersionName(int version) {
    return version == TLS1_2_VERSION ? "Tls12" : "Tls13";
}

struct UploadCase {
    std::size_t total;
    int block;
};

class Upload : public ::testing::TestWithParam<std::tuple<int, UploadCase>> {};

TEST_P(Upload, ArrivesWholeOneRecordPerSend) {
    const int version = std::get<0>(GetParam());
    const UploadCase c = std::get<1>(GetParam());
    const std::string data = Pattern(c.total);

    TlsTestServer server(OptionsFor(LocalhostServer(), version));
    std::string arrived;
    bool closeNotify = false;
    int records = 0;
    server.Serve([&](ServerConnection& connection) {
        if (!connection.Handshake())
            return;
        closeNotify = connection.ReadUntilEnd(arrived);
        records = connection.ApplicationRecordsReceived();
    });

    TlsClient client;
    client.config.CaFile = SharedPki().CaFile();
    std::size_t sent = 0;
    int sends = 0;
    int expectedRecords = 0;
    bool sendRefused = false;
    client.OnDataSent = [&](std::uint16_t) {
        if (sent == data.size()) {
            client.socket.Close();
            return;
        }
        const int length = static_cast<int>(std::min<std::size_t>(c.block, data.size() - sent));
        if (client.socket.Send(data.data() + sent, length) != length)
            sendRefused = true;
        sent += static_cast<std::size_t>(length);
        ++sends;
        expectedRecords += (length + 16383) / 16384;
    };
    client.Start(server.Port());
    ASSERT_TRUE(client.RunUntilClosed());
    ASSERT_TRUE(server.Wait());

    EXPECT_EQ(client.tlsDoneError, 0) << client.socket.TlsFailureText();
    EXPECT_FALSE(sendRefused);
    EXPECT_TRUE(closeNotify) << "the server saw no close_notify";
    EXPECT_EQ(arrived.size(), data.size());
    EXPECT_TRUE(arrived == data) << "the bytes differ";
    EXPECT_EQ(records, expectedRecords);
    // One OnDataSent to start with, then one per Send.
    EXPECT_EQ(client.dataSentCount, sends + 1);
    EXPECT_EQ(client.closedCount, 1);
    EXPECT_EQ(client.closedError, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, Upload,
    ::testing::Combine(::testing::Values(TLS1_2_VERSION, TLS1_3_VERSION),
                       ::testing::Values(UploadCase{0, 1024}, UploadCase{1, 1024}, UploadCase{16383, 16383},
                                         UploadCase{16384, 16384}, UploadCase{16385, 16385},
                                         UploadCase{16385, 1024}, UploadCase{3 * kMiB, 1024},
                                         UploadCase{3 * kMiB + 5, 65536}, UploadCase{3 * kMiB, 3 * kMiB})),
    [](const auto& info) {
        const UploadCase c = std::get<1>(info.param);
        return VersionName(std::get<0>(info.param)) + "_" + std::to_string(c.total) + "_by_" +
               std::to_string(c.block);
    });

struct DownloadCase {
    std::size_t total;
    std::size_t piece; // the server's writes
    int receiveSize;
};

class Download : public ::testing::TestWithParam<std::tuple<int, DownloadCase>> {};

TEST_P(Download, ArrivesWholeAndEndsCleanly) {
    const int version = std::get<0>(GetParam());
    const DownloadCase c = std::get<1>(GetParam());
    const std::string data = Pattern(c.total, 7);

    TlsTestServer server(OptionsFor(LocalhostServer(), version));
    bool clientCloseNotify = false;
    server.Serve([&](ServerConnection& connection) {
        if (!connection.Handshake() || !connection.Write(data, c.piece) || !connection.SendCloseNotify())
            return;
        std::string ignored;
        clientCloseNotify = connection.ReadUntilEnd(ignored);
    });

    TlsClient client;
    client.config.CaFile = SharedPki().CaFile();
    client.receiveSize = c.receiveSize;
    client.Start(server.Port());
    ASSERT_TRUE(client.RunUntilClosed());
    ASSERT_TRUE(server.Wait());

    EXPECT_EQ(client.tlsDoneError, 0) << client.socket.TlsFailureText();
    EXPECT_EQ(client.received.size(), data.size());
    EXPECT_TRUE(client.received == data) << "the bytes differ";
    EXPECT_GE(client.endsSeen, 1);
    EXPECT_EQ(client.closedCount, 1);
    EXPECT_EQ(client.closedError, 0);
    EXPECT_TRUE(client.socket.ClosedCleanly());
    EXPECT_TRUE(clientCloseNotify) << "the client closed without close_notify";
    EXPECT_EQ(client.readCount, static_cast<std::int32_t>(data.size())); // plaintext, not ciphertext
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, Download,
    ::testing::Combine(::testing::Values(TLS1_2_VERSION, TLS1_3_VERSION),
                       ::testing::Values(DownloadCase{0, 16384, 2048}, DownloadCase{1, 16384, 2048},
                                         DownloadCase{16383, 16384, 2048}, DownloadCase{16384, 16384, 2048},
                                         DownloadCase{16385, 16384, 1}, DownloadCase{16385, 16384, 100000},
                                         DownloadCase{3 * kMiB, 16384, 2048},
                                         DownloadCase{3 * kMiB + 7, 1000, 65536})),
    [](const auto& info) {
        const DownloadCase c = std::get<1>(info.param);
        return VersionName(std::get<0>(info.param)) + "_" + std::to_string(c.total) + "_in_" +
               std::to_string(c.piece) + "_read_" + std::to_string(c.receiveSize);
    });

// Plaintext that waits inside the layer, with nothing left in the kernel to
// announce it, still reaches a handler that lets some calls pass.
TEST(Reader, ThatSkipsCallsStillGetsEverything) {
    const std::string data = Pattern(200 * 1024, 3);
    TlsTestServer server(OptionsFor(LocalhostServer()));
    server.Serve([&](ServerConnection& connection) {
        if (connection.Handshake() && connection.Write(data, 60000))
            connection.SendCloseNotify();
        std::string ignored;
        connection.ReadUntilEnd(ignored);
    });
    TlsClient client;
    client.config.CaFile = SharedPki().CaFile();
    client.receiveSize = 1000;
    int calls = 0;
    client.skipRead = [&] { return ++calls % 3 != 0; };
    client.Start(server.Port());
    ASSERT_TRUE(client.RunUntilClosed());
    ASSERT_TRUE(server.Wait());
    EXPECT_TRUE(client.received == data) << client.received.size() << " of " << data.size();
    EXPECT_EQ(client.closedError, 0);
}

// When the end arrives together with the data, the socket closes after a
// single close notification: a call that takes nothing must not lose the
// rest, nor turn a clean end into a cut-off one.
TEST(Reader, ThatSkipsACallAsTheEndArrivesStillGetsEverything) {
    const std::string data = Pattern(20000, 11);
    std::mutex gateLock;
    std::condition_variable gateOpened;
    bool open = false;
    TlsTestServer server(OptionsFor(LocalhostServer()));
    server.Serve([&](ServerConnection& connection) {
        if (!connection.Handshake())
            return;
        std::unique_lock<std::mutex> guard(gateLock);
        gateOpened.wait_for(guard, std::chrono::seconds(20), [&] { return open; });
        if (connection.Write(data))
            connection.SendCloseNotify();
    });
    TlsClient client;
    client.config.CaFile = SharedPki().CaFile();
    client.receiveSize = 4096;
    bool skipped = false;
    client.skipRead = [&] { return !std::exchange(skipped, true); };
    client.Start(server.Port());
    ASSERT_TRUE(client.RunUntilTlsDone());
    sockettest::RunFor(20); // a TLS 1.3 server's tickets
    skipped = false;
    {
        std::lock_guard<std::mutex> guard(gateLock);
        open = true;
    }
    gateOpened.notify_all();
    ASSERT_TRUE(server.Wait()); // everything, the end included, waits in the kernel
    ASSERT_TRUE(client.RunUntilClosed());
    EXPECT_TRUE(skipped);
    EXPECT_TRUE(client.received == data) << client.received.size() << " of " << data.size();
    EXPECT_EQ(client.closedError, 0);
}

// Records already in the kernel fill one large Receive together, so that a
// download's file is written in large pieces; the end behind them still
// comes as a clean end, with its own call.
TEST(Reader, WithALargeBufferGetsEveryWaitingRecordInOneCall) {
    const std::string data = Pattern(6 * 16384 + 100, 13);
    std::mutex gateLock;
    std::condition_variable gateOpened;
    bool open = false;
    TlsTestServer server(OptionsFor(LocalhostServer()));
    server.Serve([&](ServerConnection& connection) {
        if (!connection.Handshake())
            return;
        std::unique_lock<std::mutex> guard(gateLock);
        gateOpened.wait_for(guard, std::chrono::seconds(20), [&] { return open; });
        if (connection.Write(data, 16384))
            connection.SendCloseNotify();
    });
    TlsClient client;
    client.config.CaFile = SharedPki().CaFile();
    client.receiveSize = 1024 * 1024;
    client.Start(server.Port());
    ASSERT_TRUE(client.RunUntilTlsDone());
    sockettest::RunFor(20); // a TLS 1.3 server's tickets
    {
        std::lock_guard<std::mutex> guard(gateLock);
        open = true;
    }
    gateOpened.notify_all();
    ASSERT_TRUE(server.Wait()); // every record and the end wait in the kernel
    ASSERT_TRUE(client.RunUntilClosed());
    EXPECT_TRUE(client.received == data) << client.received.size() << " of " << data.size();
    EXPECT_EQ(client.largestReceive, static_cast<int>(data.size()));
    EXPECT_GE(client.endsSeen, 1);
    EXPECT_EQ(client.closedError, 0);
    EXPECT_TRUE(client.socket.ClosedCleanly());
}

// Plaintext that keeps coming is handed over a bounded number of times per
// read notification; a message posted meanwhile (a window's input) is handled
// long before the download ends, and nothing is lost.
TEST(Reader, LetsOtherMessagesInWhileMoreKeepsComing) {
    const std::string data = Pattern(1024 * 1024, 5);
    TlsTestServer server(OptionsFor(LocalhostServer()));
    server.Serve([&](ServerConnection& connection) {
        std::string ignored;
        if (connection.Handshake() && connection.Write(data))
            connection.ReadUntilEnd(ignored);
    });
    TlsClient client;
    client.config.CaFile = SharedPki().CaFile();
    client.receiveSize = 4096;
    int calls = 0;
    int callsWhenHandled = 0;
    const platform::HWND other =
        platform::AllocateHWnd([&](platform::TMessage&) { callsWhenHandled = calls; });
    client.skipRead = [&] {
        if (++calls == 1)
            platform::PostMessage(other, platform::WM_USER + 7, 0, 0);
        return false;
    };
    client.Start(server.Port());
    ASSERT_TRUE(client.RunUntilReceived(data.size()));
    platform::DeallocateHWnd(other);
    client.socket.Close();
    ASSERT_TRUE(server.Wait());
    EXPECT_TRUE(client.received == data) << client.received.size() << " of " << data.size();
    ASSERT_GT(callsWhenHandled, 0) << "the posted message was never handled";
    EXPECT_LT(callsWhenHandled, calls / 2) << "the reader kept the loop until the download was read";
}

// The reply to a command comes in one read and the handler takes it a few
// bytes at a time, as a line reader would.
TEST(Reader, TakingSmallPiecesIsCalledAgainUntilAllIsRead) {
    TlsTestServer server(OptionsFor(LocalhostServer()));
    server.Serve([&](ServerConnection& connection) {
        std::string command;
        if (connection.Handshake() && connection.ReadExactly(6, command) && command == "PBSZ\r\n")
            connection.Write("200 PBSZ=0\r\n");
        std::string ignored;
        connection.ReadUntilEnd(ignored);
    });
    TlsClient client;
    client.config.CaFile = SharedPki().CaFile();
    client.receiveSize = 3;
    client.Start(server.Port());
    ASSERT_TRUE(client.RunUntilTlsDone());
    ASSERT_EQ(client.socket.SendText("PBSZ\r\n"), 6);
    ASSERT_TRUE(client.RunUntilReceived(12));
    EXPECT_EQ(client.received, "200 PBSZ=0\r\n");
    client.socket.Close();
    EXPECT_TRUE(server.Wait());
}

TEST(Events, HandshakeComesFirstThenDataSentAndData) {
    TlsTestServer server(OptionsFor(LocalhostServer()));
    server.Serve([&](ServerConnection& connection) {
        if (connection.Handshake() && connection.Write("hello"))
            connection.SendCloseNotify();
        std::string ignored;
        connection.ReadUntilEnd(ignored);
    });
    TlsClient client;
    client.config.CaFile = SharedPki().CaFile();
    client.Start(server.Port());
    ASSERT_TRUE(client.RunUntilClosed());
    ASSERT_TRUE(server.Wait());
    ASSERT_GE(client.events.size(), 3u);
    EXPECT_EQ(client.events[0], "SessionConnected 0");
    EXPECT_EQ(client.events[1], "TlsDone 0");
    EXPECT_EQ(client.events.back(), "SessionClosed 0");
    EXPECT_EQ(std::count(client.events.begin(), client.events.end(), "Data"), 1);
    EXPECT_EQ(client.received, "hello");
    EXPECT_EQ(client.dataSentCount, 1);
    EXPECT_EQ(client.tlsDoneCount, 1);
}

// As an FTP client's active data connection carrying an upload: the server
// connects, the client takes the accepted connection over with Dup and
// starts TLS on it at once; its first OnDataSent, which starts the upload,
// comes after the handshake, and then one per Send.
TEST(Events, ADupedConnectionStartsTlsBeforeItsFirstDataSent) {
    TWSocket listener(nullptr);
    const std::uint16_t port = sockettest::ListenOnLoopback(listener);
    ASSERT_NE(port, 0);
    TlsClient client;
    client.config.CaFile = SharedPki().CaFile();
    bool started = false;
    listener.OnSessionAvailable = [&](TObject*, std::uint16_t) {
        client.socket.Dup(listener.Accept());
        client.socket.SetLingerOnOff(wsLingerOff);
        client.socket.ApplyLinger();
        started = client.socket.StartTls(client.config, "localhost");
    };
    const std::string data = Pattern(100000, 5);
    std::size_t sent = 0;
    int sends = 0;
    client.OnDataSent = [&](std::uint16_t) {
        if (client.tlsDoneCount != 1 || client.events.front() != "TlsDone 0")
            return; // checked below: nothing may come before the handshake's end
        if (sent == data.size()) {
            client.socket.Close();
            return;
        }
        const int length = static_cast<int>(std::min<std::size_t>(1024, data.size() - sent));
        client.socket.Send(data.data() + sent, length);
        sent += static_cast<std::size_t>(length);
        ++sends;
    };
    std::string arrived;
    bool closeNotify = false;
    TlsTestServer server(OptionsFor(LocalhostServer()));
    server.ServeConnectingTo(port, [&](ServerConnection& connection) {
        if (connection.Handshake())
            closeNotify = connection.ReadUntilEnd(arrived);
    });
    ASSERT_TRUE(client.RunUntilClosed());
    ASSERT_TRUE(server.Wait());
    EXPECT_TRUE(started);
    ASSERT_FALSE(client.events.empty());
    EXPECT_EQ(client.events.front(), "TlsDone 0");
    EXPECT_EQ(client.dataSentCount, sends + 1);
    EXPECT_TRUE(closeNotify);
    EXPECT_TRUE(arrived == data) << arrived.size() << " of " << data.size();
    EXPECT_EQ(client.closedError, 0);
}

// Text sent before the handshake has ended is held and goes out after it.
TEST(Events, PlaintextSentDuringTheHandshakeFollowsIt) {
    TlsTestServer server(OptionsFor(LocalhostServer()));
    std::string arrived;
    server.Serve([&](ServerConnection& connection) {
        if (connection.Handshake())
            connection.ReadUntilEnd(arrived);
    });
    TlsClient client;
    client.config.CaFile = SharedPki().CaFile();
    int sentEarly = 0;
    client.socket.OnSessionConnected = [&](TObject*, std::uint16_t) {
        if (client.socket.StartTls(client.config, "localhost"))
            sentEarly = client.socket.SendText("USER anonymous\r\n");
    };
    client.OnDataSent = [&](std::uint16_t) { client.socket.Close(); };
    client.Start(server.Port());
    ASSERT_TRUE(client.RunUntilClosed());
    ASSERT_TRUE(server.Wait());
    EXPECT_EQ(sentEarly, 16);
    EXPECT_EQ(arrived, "USER anonymous\r\n");
}

} // namespace
