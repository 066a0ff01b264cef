// A second connection resumes the first one's session, as an FTP data
// connection must resume its control connection's (vsftpd refuses it
// otherwise), with TLS 1.2 sessions and TLS 1.3 tickets.
#include "TlsTestFixture.h"

#include <gtest/gtest.h>

using namespace tlstest;

namespace {

class SessionReuse : public ::testing::TestWithParam<int> {};

TEST_P(SessionReuse, SecondConnectionResumesTheFirst) {
    TlsTestServer server(OptionsFor(LocalhostServer(), GetParam()));
    std::vector<int> reused(3, -1);
    server.Serve(
        [&](ServerConnection& connection) {
            if (!connection.Handshake())
                return;
            reused[static_cast<std::size_t>(connection.Index())] = connection.SessionReused() ? 1 : 0;
            connection.Write("220 ready\r\n");
            std::string ignored;
            connection.ReadUntilEnd(ignored);
        },
        3);
    TTlsConfig config;
    config.CaFile = SharedPki().CaFile();

    TlsClient control;
    control.config = config;
    control.Start(server.Port());
    ASSERT_TRUE(control.RunUntilReceived(11));
    const TTlsSession session = control.socket.Session();
    EXPECT_TRUE(session.Resumable());
    EXPECT_FALSE(control.socket.SessionReused());

    TlsClient data;
    data.config = config;
    data.Start(server.Port(), "localhost", &session);
    ASSERT_TRUE(data.RunUntilReceived(11));
    EXPECT_EQ(data.tlsDoneError, 0);
    EXPECT_TRUE(data.socket.SessionReused());
    EXPECT_TRUE(data.socket.PeerCertificate().Present);
    EXPECT_EQ(data.socket.PeerCertificate().Sha256Fingerprint, LocalhostServer().sha256);
    data.socket.Close();

    TlsClient fresh;
    fresh.config = config;
    fresh.Start(server.Port());
    ASSERT_TRUE(fresh.RunUntilReceived(11));
    EXPECT_FALSE(fresh.socket.SessionReused());
    fresh.socket.Close();
    control.socket.Close();
    ASSERT_TRUE(server.Wait());
    EXPECT_EQ(reused, (std::vector<int>{0, 1, 0}));
}

INSTANTIATE_TEST_SUITE_P(Versions, SessionReuse, ::testing::Values(TLS1_2_VERSION, TLS1_3_VERSION),
                         [](const auto& info) { return info.param == TLS1_2_VERSION ? "Tls12" : "Tls13"; });

} // namespace
