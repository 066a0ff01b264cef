// Later connections resume the first one's session, as every FTP data
// connection of a login must resume its control connection's (vsftpd refuses
// it otherwise), with TLS 1.2 sessions and TLS 1.3 tickets. A TLS 1.3 ticket
// is offered once, so each of them offers its own copy.
#include "TlsTestFixture.h"

#include <gtest/gtest.h>

using namespace tlstest;

namespace {

// Checks from both ends of one server which of four connections resumed a TLS session. The client
// takes the session from a first connection that stays open, offers a copy of it on each of two
// more, then connects once without an offer. The server callback notes each outcome in a slot
// chosen by connection index, and the slots are compared after the server has been waited for. The
// test parameter is the TLS version given to the server.
class SessionReuse : public ::testing::TestWithParam<int> {};

TEST_P(SessionReuse, EveryLaterConnectionResumesTheFirst) {
    constexpr int kDataConnections = 2;
    TlsTestServer server(OptionsFor(LocalhostServer(), GetParam()));
    // Slot 0 is the control connection, 1 and 2 the data connections, 3 the fresh one. A slot
    // still at -1 means that handshake failed, which 0 (a full handshake) would hide.
    std::vector<int> reused(kDataConnections + 2, -1);
    server.Serve(
        [&](ServerConnection& connection) {
            if (!connection.Handshake())
                return;
            reused[static_cast<std::size_t>(connection.Index())] = connection.SessionReused() ? 1 : 0;
            connection.Write("220 ready\r\n");
            std::string ignored;
            connection.ReadUntilEnd(ignored);
        },
        kDataConnections + 2);
    TTlsConfig config;
    config.CaFile = SharedPki().CaFile();

    TlsClient control;
    control.config = config;
    control.Start(server.Port());
    // The greeting "220 ready\r\n" is 11 bytes. Waiting for it before taking the session matters
    // in TLS 1.3, where tickets arrive only after the handshake.
    ASSERT_TRUE(control.RunUntilReceived(11));
    const TTlsSession session = control.socket.Session();
    EXPECT_TRUE(session.Resumable());
    EXPECT_FALSE(control.socket.SessionReused());

    for (int i = 0; i < kDataConnections; ++i) {
        SCOPED_TRACE("data connection " + std::to_string(i + 1));
        const TTlsSession offered = session.CopyToOffer();
        ASSERT_TRUE(offered.Resumable());
        TlsClient data;
        data.config = config;
        data.Start(server.Port(), "localhost", &offered);
        ASSERT_TRUE(data.RunUntilReceived(11));
        EXPECT_EQ(data.tlsDoneError, 0);
        EXPECT_TRUE(data.socket.SessionReused());
        EXPECT_TRUE(data.socket.PeerCertificate().Present);
        EXPECT_EQ(data.socket.PeerCertificate().Sha256Fingerprint, LocalhostServer().sha256);
        data.socket.Close();
    }

    // The counter-check: with no session offered, the same server and config must give a full
    // handshake.
    TlsClient fresh;
    fresh.config = config;
    fresh.Start(server.Port());
    ASSERT_TRUE(fresh.RunUntilReceived(11));
    EXPECT_FALSE(fresh.socket.SessionReused());
    fresh.socket.Close();
    control.socket.Close();
    ASSERT_TRUE(server.Wait());
    EXPECT_EQ(reused, (std::vector<int>{0, 1, 1, 0}));
    EXPECT_FALSE(TTlsSession().CopyToOffer().Resumable());
}

INSTANTIATE_TEST_SUITE_P(Versions, SessionReuse, ::testing::Values(TLS1_2_VERSION, TLS1_3_VERSION),
                         [](const auto& info) { return info.param == TLS1_2_VERSION ? "Tls12" : "Tls13"; });

} // namespace
