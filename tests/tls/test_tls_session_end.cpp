// How the end of a TLS connection reaches the user: a server's close_notify
// is a clean end, anything else is not, and OnSessionClosed says which, once.
#include "TlsTestFixture.h"

#include "WinsockErrors.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

using namespace tlstest;

namespace {

enum class Ending { CloseNotifyThenClose, CloseNotifyKeepOpen, CloseWithoutNotify, ResetWithoutNotify };

struct EndCase {
    const char* name;
    Ending ending;
    std::uint16_t closedError;
    bool cleanly;
};

class ServerEnding : public ::testing::TestWithParam<EndCase> {};

TEST_P(ServerEnding, IsReportedForWhatItIs) {
    const EndCase& c = GetParam();
    const std::string data = Pattern(100000, 9);
    TlsTestServer server(OptionsFor(LocalhostServer()));
    bool sawClientClose = false;
    server.Serve([&](ServerConnection& connection) {
        if (!connection.Handshake() || !connection.Write(data))
            return;
        switch (c.ending) {
        case Ending::CloseNotifyThenClose:
            connection.SendCloseNotify();
            break;
        case Ending::CloseNotifyKeepOpen: {
            // The server waits for the client to end the connection.
            connection.SendCloseNotify();
            std::string ignored;
            sawClientClose = connection.ReadUntilEnd(ignored) && connection.WaitForClientClose();
            break;
        }
        case Ending::CloseWithoutNotify:
            connection.CloseTcp();
            break;
        case Ending::ResetWithoutNotify:
            connection.Reset();
            break;
        }
    });
    TlsClient client;
    client.config.CaFile = SharedPki().CaFile();
    client.receiveSize = 4096;
    client.Start(server.Port());
    ASSERT_TRUE(client.RunUntilClosed());
    ASSERT_TRUE(server.Wait());
    sockettest::RunFor(50); // a second report would come now

    EXPECT_EQ(client.tlsDoneError, 0);
    EXPECT_EQ(client.closedCount, 1);
    EXPECT_EQ(client.closedError, c.closedError);
    EXPECT_EQ(client.socket.ClosedCleanly(), c.cleanly);
    EXPECT_EQ(client.socket.GetState(), wsClosed);
    if (c.ending != Ending::ResetWithoutNotify) {
        EXPECT_TRUE(client.received == data) << client.received.size() << " of " << data.size();
    }
    if (c.ending == Ending::CloseNotifyKeepOpen) {
        EXPECT_TRUE(sawClientClose) << "the client did not answer with close_notify and a close";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ServerEnding,
    ::testing::Values(
        EndCase{"CloseNotifyThenClose", Ending::CloseNotifyThenClose, 0, true},
        EndCase{"CloseNotifyKeepOpen", Ending::CloseNotifyKeepOpen, 0, true},
        EndCase{"CloseWithoutNotify", Ending::CloseWithoutNotify, tlsClosedWithoutNotify, false},
        EndCase{"ResetWithoutNotify", Ending::ResetWithoutNotify, platform::WSAECONNRESET, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A reader that closes the connection itself when Receive reports the end,
// as the FTP client's control connection does, still learns how it ended.
TEST(ServerEnding, ACloseFromTheReaderKeepsTheVerdict) {
    for (const bool notify : {true, false}) {
        TlsTestServer server(OptionsFor(LocalhostServer()));
        server.Serve([&](ServerConnection& connection) {
            if (!connection.Handshake() || !connection.Write("221 Goodbye.\r\n"))
                return;
            if (notify)
                connection.SendCloseNotify();
            connection.CloseTcp();
        });
        TlsClient client;
        client.config.CaFile = SharedPki().CaFile();
        client.socket.OnDataAvailable = [&](TObject*, std::uint16_t) {
            char buffer[256];
            const int got = client.socket.Receive(buffer, sizeof buffer);
            if (got > 0)
                client.received.append(buffer, static_cast<std::size_t>(got));
            else if (got == 0)
                client.socket.Close();
        };
        client.Start(server.Port());
        ASSERT_TRUE(client.RunUntilClosed());
        ASSERT_TRUE(server.Wait());
        EXPECT_EQ(client.received, "221 Goodbye.\r\n");
        EXPECT_EQ(client.closedCount, 1);
        EXPECT_EQ(client.closedError, notify ? 0 : tlsClosedWithoutNotify) << "close_notify: " << notify;
    }
}

// A close on this side is the user's choice and no fault; the server gets
// close_notify before the end of the connection.
TEST(ClientEnding, CloseSendsCloseNotify) {
    TlsTestServer server(OptionsFor(LocalhostServer()));
    bool closeNotify = false;
    std::string arrived;
    server.Serve([&](ServerConnection& connection) {
        if (connection.Handshake())
            closeNotify = connection.ReadUntilEnd(arrived);
    });
    TlsClient client;
    client.config.CaFile = SharedPki().CaFile();
    client.Start(server.Port());
    ASSERT_TRUE(client.RunUntilTlsDone());
    client.socket.SendText("QUIT\r\n");
    client.OnDataSent = [&](std::uint16_t) { client.socket.Close(); };
    ASSERT_TRUE(client.RunUntilClosed());
    ASSERT_TRUE(server.Wait());
    EXPECT_TRUE(closeNotify);
    EXPECT_EQ(arrived, "QUIT\r\n");
    EXPECT_EQ(client.closedError, 0);
    EXPECT_FALSE(client.socket.ClosedCleanly()); // the server sent none
}

// A TLS 1.3 server may send a session ticket (or a key update) at any time,
// also after the client has closed with much of an upload still in its
// kernel, unsent behind a slow reader. Bytes that reach a closed socket make
// the stack reset the connection and throw the unsent rest away: the server
// would get a part and an error. Here the server sends its ticket only once
// the client has closed, and reads nothing before that.
TEST(ClientEnding, BytesFromTheServerAfterTheCloseDoNotCutTheUpload) {
    const std::string data = Pattern(256 * 1024, 3);
    TlsTestServer server(OptionsFor(LocalhostServer(), TLS1_3_VERSION));
    std::mutex lock;
    std::condition_variable changed;
    bool clientClosed = false;
    bool closeNotify = false;
    std::string arrived;
    server.Serve([&](ServerConnection& connection) {
        SSL_set_num_tickets(connection.Ssl(), 0);
        if (!connection.Handshake())
            return;
        {
            std::unique_lock<std::mutex> guard(lock);
            if (!changed.wait_for(guard, std::chrono::seconds(20), [&] { return clientClosed; }))
                return;
        }
        if (SSL_new_session_ticket(connection.Ssl()) != 1 || SSL_do_handshake(connection.Ssl()) != 1)
            return;
        closeNotify = connection.ReadUntilEnd(arrived);
    });
    TlsClient client;
    client.config.CaFile = SharedPki().CaFile();
    client.Start(server.Port());
    // Room in the client's kernel for the whole upload (the system's default
    // cap still gives some 416 KiB), so that it is closed while much of it is
    // still unsent.
    const int room = 4 * 1024 * 1024;
    ASSERT_EQ(
        platform::setsockopt(client.socket.GetSocketHandle(), SOL_SOCKET, SO_SNDBUF, &room, sizeof room), 0);
    bool sent = false;
    client.OnDataSent = [&](std::uint16_t) {
        if (sent) {
            client.socket.Close();
            return;
        }
        sent = true;
        client.socket.Send(data.data(), static_cast<int>(data.size()));
    };
    ASSERT_TRUE(client.RunUntilClosed());
    {
        std::lock_guard<std::mutex> guard(lock);
        clientClosed = true;
    }
    changed.notify_all();
    ASSERT_TRUE(server.Wait());
    EXPECT_TRUE(closeNotify) << "the server's reading ended without close_notify";
    EXPECT_EQ(arrived.size(), data.size());
    EXPECT_TRUE(arrived == data) << "the bytes differ";
    EXPECT_EQ(client.closedError, 0);
}

// An abortive close must not tell the server that the stream is complete.
TEST(ClientEnding, AnAbortiveCloseSendsNoCloseNotify) {
    TlsTestServer server(OptionsFor(LocalhostServer()));
    bool closeNotify = true;
    server.Serve([&](ServerConnection& connection) {
        std::string arrived;
        if (connection.Handshake())
            closeNotify = connection.ReadUntilEnd(arrived);
    });
    TlsClient client;
    client.config.CaFile = SharedPki().CaFile();
    client.Start(server.Port());
    ASSERT_TRUE(client.RunUntilTlsDone());
    client.socket.CloseAbortively();
    ASSERT_TRUE(server.Wait());
    EXPECT_FALSE(closeNotify);
}

// Shutting down the sending side (the end of an FTP upload) sends
// close_notify and then ends the TCP stream, whether close_notify waits behind
// queued records (more than the kernel buffers hold) or goes at once; the server's answer still arrives after
// it.
TEST(ClientEnding, ShutdownSendsCloseNotifyBeforeTheEndOfTheStream) {
    for (const bool queued : {true, false}) {
        SCOPED_TRACE(queued ? "behind queued records" : "with nothing queued");
        const std::string data = Pattern(queued ? 16 * 1024 * 1024 : 1000, 4);
        TlsTestServer server(OptionsFor(LocalhostServer()));
        bool closeNotify = false;
        ssize_t afterNotify = -1;
        std::string arrived;
        server.Serve([&](ServerConnection& connection) {
            if (!connection.Handshake())
                return;
            closeNotify = connection.ReadUntilEnd(arrived);
            char byte;
            afterNotify = ::recv(connection.Fd(), &byte, 1, 0);
            if (connection.Write("226 Transfer complete.\r\n"))
                connection.SendCloseNotify();
            connection.CloseTcp();
        });
        TlsClient client;
        client.config.CaFile = SharedPki().CaFile();
        bool sent = false;
        bool shut = false;
        client.OnDataSent = [&](std::uint16_t) {
            if (!sent) {
                sent = true;
                client.socket.Send(data.data(), static_cast<int>(data.size()));
                if (!queued)
                    return;
            }
            if (!shut) {
                shut = true;
                client.socket.Shutdown(SHUT_WR);
            }
        };
        client.Start(server.Port());
        ASSERT_TRUE(client.RunUntilClosed());
        ASSERT_TRUE(server.Wait());

        EXPECT_TRUE(shut);
        EXPECT_TRUE(closeNotify) << "the server saw no close_notify";
        EXPECT_TRUE(arrived == data) << arrived.size() << " of " << data.size() << " bytes arrived";
        EXPECT_EQ(afterNotify, 0) << "the TCP stream did not end after close_notify";
        EXPECT_EQ(client.received, "226 Transfer complete.\r\n");
        EXPECT_EQ(client.closedCount, 1);
        EXPECT_EQ(client.closedError, 0);
        EXPECT_TRUE(client.socket.ClosedCleanly());
    }
}

TEST(ClientEnding, CloseDuringTheHandshakeIsNoHandshakeResult) {
    TlsTestServer server(OptionsFor(LocalhostServer()));
    server.Serve([&](ServerConnection& connection) {
        std::string hello;
        connection.ReadRaw(1, hello);
        connection.WaitForClientClose();
    });
    TlsClient client;
    client.config.CaFile = SharedPki().CaFile();
    client.socket.OnSessionConnected = [&](TObject*, std::uint16_t) {
        if (client.socket.StartTls(client.config, "localhost"))
            client.socket.Close();
    };
    client.Start(server.Port());
    ASSERT_TRUE(client.RunUntilClosed());
    ASSERT_TRUE(server.Wait());
    sockettest::RunFor(50);
    EXPECT_EQ(client.tlsDoneCount, 0);
    EXPECT_EQ(client.closedError, 0);
}

} // namespace
