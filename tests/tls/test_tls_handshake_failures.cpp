// A handshake that cannot succeed ends with one OnTlsDone that says why and
// one OnSessionClosed, never with a hang: a server that closes or resets in
// the middle, one that answers with something that is not TLS, an alert.
#include "TlsTestFixture.h"

#include <gtest/gtest.h>

#include <random>

using namespace tlstest;

namespace {

// Each FailureCase row names what the server does once the client's first byte has arrived, and
// the number and opening words the client must report for it. HandshakeFailure plays these answers
// as raw bytes or TCP actions, without a handshake on the server's side, then checks that the
// client reported one result and one close. Renegotiation differs in that its handshake succeeds
// and the failure comes later, so it shows up in OnSessionClosed and not in OnTlsDone.
enum class Answer { Close, Reset, FtpText, TwoBytesThenClose, Noise, FatalAlert };

struct FailureCase {
    const char* name;
    Answer answer;
    std::uint16_t expected;
    std::string text;
};

// The fixed seed gives the same bytes on every run and platform, since the standard defines the
// output of mt19937; a failure can be repeated exactly.
std::string Noise(std::size_t size) {
    std::mt19937 random(42);
    std::string bytes(size, '\0');
    for (char& byte : bytes)
        byte = static_cast<char>(random());
    return bytes;
}

class HandshakeFailure : public ::testing::TestWithParam<FailureCase> {};

// Two of the answers, Close and Reset, send nothing; the others send bytes that cannot complete a
// handshake.
TEST_P(HandshakeFailure, IsReportedOnceWithItsReason) {
    const FailureCase& c = GetParam();
    TlsTestServer server(OptionsFor(LocalhostServer()));
    // Set only by the answers that break out of the switch. Those that return early have ended the
    // connection from the server's side.
    bool clientClosed = false;
    server.Serve([&](ServerConnection& connection) {
        std::string hello;
        // Waits until the client has begun its handshake. An answer sent earlier could arrive
        // before StartTls and test something else.
        if (!connection.ReadRaw(1, hello))
            return;
        switch (c.answer) {
        case Answer::Close:
            connection.CloseTcp();
            return;
        case Answer::Reset:
            connection.Reset();
            return;
        case Answer::FtpText:
            connection.WriteRaw("220 Service ready for new user.\r\n");
            break;
        case Answer::TwoBytesThenClose:
            // Fewer bytes than the five of a TLS record header, so the client is still waiting for
            // the rest when the connection ends.
            connection.WriteRaw("\x16\x03");
            connection.CloseTcp();
            return;
        case Answer::Noise:
            connection.WriteRaw(Noise(64 * 1024));
            break;
        case Answer::FatalAlert:
            // The length is needed because of the zero byte inside: built from the literal alone,
            // the string would stop after three bytes.
            connection.WriteRaw(std::string("\x15\x03\x03\x00\x02\x02\x28", 7));
            break;
        }
        // The server keeps its end open here, so the connection ends only if the client gives up
        // by itself.
        clientClosed = connection.WaitForClientClose();
    });
    TlsClient client;
    client.config.CaFile = SharedPki().CaFile();
    client.Start(server.Port());
    ASSERT_TRUE(client.RunUntilTlsDone());
    ASSERT_TRUE(client.RunUntilClosed());
    ASSERT_TRUE(server.Wait());
    sockettest::RunFor(50);

    EXPECT_EQ(client.tlsDoneCount, 1);
    EXPECT_EQ(client.tlsDoneError, c.expected);
    EXPECT_EQ(client.socket.TlsFailureText().rfind(c.text, 0), 0u) << client.socket.TlsFailureText();
    EXPECT_EQ(client.closedCount, 1);
    // Only that the close counts as a failure is required here; the exact number is checked for
    // OnTlsDone.
    EXPECT_NE(client.closedError, 0);
    EXPECT_EQ(client.socket.GetState(), wsClosed);
    // OnDataSent invites the user to send, which must not happen on a connection that never became
    // secure.
    EXPECT_EQ(client.dataSentCount, 0);
    if (c.answer == Answer::FtpText || c.answer == Answer::Noise || c.answer == Answer::FatalAlert) {
        EXPECT_TRUE(clientClosed) << "the client left the connection open";
    }
}

// A close, a reset and a cut-off record share one number and text, as the server went away in
// each. The other three leave a server that is still there but cannot be talked to. The wording
// after the last prefix is OpenSSL's own.
INSTANTIATE_TEST_SUITE_P(
    Rows, HandshakeFailure,
    ::testing::Values(
        FailureCase{"ServerCloses", Answer::Close, tlsClosedDuringHandshake,
                    "The server closed the connection during the TLS handshake"},
        FailureCase{"ServerResets", Answer::Reset, tlsClosedDuringHandshake,
                    "The server closed the connection during the TLS handshake"},
        FailureCase{"FtpTextInstead", Answer::FtpText, tlsHandshakeFailed, "TLS handshake failed: "},
        FailureCase{"TwoBytesThenClose", Answer::TwoBytesThenClose, tlsClosedDuringHandshake,
                    "The server closed the connection during the TLS handshake"},
        FailureCase{"NoiseInstead", Answer::Noise, tlsHandshakeFailed, "TLS handshake failed: "},
        FailureCase{"FatalAlert", Answer::FatalAlert, tlsHandshakeFailed,
                    "TLS handshake failed: sslv3 alert handshake failure"}),
    [](const auto& info) { return std::string(info.param.name); });

// TLS 1.2 lets a server ask for a new handshake in the middle of a
// connection; the client refuses, and the connection ends as failed rather
// than as a clean end of the data.
TEST(Renegotiation, AskedByTheServerIsRefused) {
    // Held to TLS 1.2 because TLS 1.3 has no renegotiation.
    TlsTestServer server(OptionsFor(LocalhostServer(), TLS1_2_VERSION));
    int reason = 0;
    // Starts with the value the test rejects, as reason does, so a callback that returns early
    // cannot pass.
    bool readAfterwards = true;
    server.Serve([&](ServerConnection& connection) {
        if (!connection.Handshake() || !connection.Write("before") || !connection.Renegotiate())
            return;
        std::string after;
        // Reading is also what makes the server process the client's refusal, so the failure
        // reason is available only afterwards.
        readAfterwards = connection.ReadUntilEnd(after);
        reason = connection.FailureReason();
    });
    TlsClient client;
    client.config.CaFile = SharedPki().CaFile();
    client.Start(server.Port());
    ASSERT_TRUE(client.RunUntilClosed());
    ASSERT_TRUE(server.Wait());
    // The first handshake stands and the data sent before the request is still delivered; only the
    // end of the connection counts as failed.
    EXPECT_EQ(client.tlsDoneError, 0);
    EXPECT_EQ(client.received, "before");
    EXPECT_FALSE(readAfterwards);
    EXPECT_EQ(reason, SSL_R_NO_RENEGOTIATION);
    EXPECT_EQ(client.closedCount, 1);
    EXPECT_EQ(client.closedError, tlsProtocolFailure);
    EXPECT_FALSE(client.socket.ClosedCleanly());
    EXPECT_EQ(client.socket.TlsFailureText().rfind("TLS connection failed: ", 0), 0u)
        << client.socket.TlsFailureText();
}

} // namespace
