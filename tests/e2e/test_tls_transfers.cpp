// Explicit FTP over TLS end to end, through the blocking client, against
// real servers on loopback with a CA and server certificates made at start:
// vsftpd (data connections must resume the control session), vsftpd that
// refuses plain text, and pyftpdlib's TLS handler. Files go both ways in
// both modes byte for byte; certificates are checked as a browser would;
// servers without TLS are refused or used in plain text as the mode says;
// implicit TLS against both servers.
#include "FtpClient.h"
#include "TlsErrors.h"
#include "support/ScratchDir.h"
#include "support/TestFiles.h"
#include "support/TestFtpServer.h"
#include "support/TlsTestPki.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace std::string_literals;

namespace {

using testfiles::RandomBytes;
using testfiles::ReadFile;
using testfiles::WriteFile;

tlstest::TestPki& Pki() {
    static tlstest::TestPki pki;
    return pki;
}

tlstest::LeafOptions Names(std::vector<std::string> dns, std::vector<std::string> ip) {
    tlstest::LeafOptions options;
    options.dnsNames = std::move(dns);
    options.ipAddresses = std::move(ip);
    return options;
}

const tlstest::CertificateFiles& GoodCertificate() {
    static const tlstest::CertificateFiles files =
        Pki().MakeServer("good", Names({"localhost"}, {"127.0.0.1"}));
    return files;
}

// Line ends and NUL in every position and in runs.
std::string LineEndSoup(std::size_t size, unsigned seed) {
    static const char kAlphabet[] = {'\r', '\n', '\0', 'x'};
    const std::string random = RandomBytes(size, seed);
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = kAlphabet[static_cast<unsigned char>(random[i]) % 4];
    return "\r\n"s + bytes + "\n\r\0\r"s;
}

// A blocking client aimed at a started server, with its trace kept.
class TracedClient {
public:
    explicit TracedClient(const TestFtpServer& server) {
        client.HostName = server.Host();
        client.Port = std::to_string(server.Port());
        client.UserName = server.User();
        client.PassWord = server.Password();
        client.Timeout = 60; // a hang guard for a loaded machine, not a speed check
        client.OnDisplay = [this](TObject*, std::string& line) { trace.push_back(line); };
    }
    ~TracedClient() {
        if (client.ControlOpen())
            client.Logout();
    }
    TracedClient(const TracedClient&) = delete;
    TracedClient& operator=(const TracedClient&) = delete;

    bool Traced(const std::string& line) const {
        for (const std::string& t : trace)
            if (t == line)
                return true;
        return false;
    }
    // Data connections in TLS, and how many of them resumed the session.
    int DataHandshakes(bool resumed) const {
        int count = 0;
        for (const std::string& t : trace)
            if (t.rfind("! Data connection: ", 0) == 0 &&
                t.find(resumed ? ", session resumed" : ", new session") != std::string::npos)
                ++count;
        return count;
    }
    std::string Dump() const {
        std::string text;
        for (const std::string& t : trace)
            text += "  " + t + "\n";
        return text;
    }

    TFtpClient client{nullptr};
    std::vector<std::string> trace;
};

// Up as `name`, checked on the server; back into a new local file, checked
// there.
void RoundTrip(TFtpClient& client, const TestFtpServer& server, const fs::path& local,
               const std::string& name, const std::string& bytes) {
    ASSERT_TRUE(client.ChangeType()) << client.GetErrorMessage(); // TYPE I: pyftpdlib starts in ASCII
    WriteFile(local / name, bytes);
    client.LocalFileName = (local / name).string();
    client.HostFileName = name;
    ASSERT_TRUE(client.Store()) << client.GetErrorMessage();
    ASSERT_TRUE(ReadFile(server.Root() / name) == bytes) << "server copy differs";
    client.LocalFileName = (local / (name + ".back")).string();
    ASSERT_TRUE(client.Fetch()) << client.GetErrorMessage();
    ASSERT_TRUE(ReadFile(local / (name + ".back")) == bytes) << "downloaded copy differs";
}

std::unique_ptr<TestFtpServer> StartServer(const std::string& kind, const ServerTls& tls) {
    std::unique_ptr<TestFtpServer> server = MakeTestFtpServer(kind, ServerPlacement{}, tls);
    std::string error = "unknown server kind " + kind;
    if (server == nullptr || !server->Start(&error)) {
        ADD_FAILURE() << error;
        return nullptr;
    }
    return server;
}

struct TlsServerRow {
    const char* name;
    const char* kind;
    bool force;
};

void PrintTo(const TlsServerRow& row, std::ostream* out) {
    *out << row.name;
}

class TlsServers : public ::testing::TestWithParam<TlsServerRow> {
protected:
    void SetUp() override {
        ASSERT_FALSE(local_.Path().empty());
        const tlstest::CertificateFiles& files = GoodCertificate();
        server_ = StartServer(GetParam().kind, ServerTls{files.certificate, files.key, GetParam().force});
        ASSERT_NE(server_, nullptr);
    }

    testfiles::ScratchDir local_{"cadensend-e2e-tls"};
    std::unique_ptr<TestFtpServer> server_;
};

// Both ways, both modes, several transfers in one login: every data
// connection resumes the control connection's session (vsftpd refuses one
// that does not), and what arrives is what was sent.
TEST_P(TlsServers, FilesGoBothWaysInBothModesByteForByte) {
    const std::string random = RandomBytes((1u << 20) + 7, 21);
    const std::string soup = LineEndSoup(70000, 22);
    for (const bool passive : {false, true}) {
        SCOPED_TRACE(passive ? "passive" : "active");
        TracedClient traced(*server_);
        TFtpClient& client = traced.client;
        client.TlsMode = ftpTlsRequired;
        client.TlsCaFile = Pki().CaFile();
        client.Passive = passive;
        ASSERT_TRUE(client.Login()) << client.GetErrorMessage() << "\n" << traced.Dump();
        EXPECT_TRUE(client.ControlTlsActive());
        EXPECT_TRUE(client.DataProtected());
        EXPECT_TRUE(client.GetServerCertificate().Trusted);
        const std::string mode = passive ? "-passive" : "-active";
        RoundTrip(client, *server_, local_.Path(), "random" + mode + ".bin", random);
        if (HasFatalFailure())
            return;
        RoundTrip(client, *server_, local_.Path(), "soup" + mode + ".bin", soup);
        if (HasFatalFailure())
            return;
        EXPECT_EQ(traced.DataHandshakes(true), 4) << traced.Dump();
        EXPECT_EQ(traced.DataHandshakes(false), 0);
        EXPECT_TRUE(client.Logout());
    }
}

// An empty file has no data to send, yet its data connection must finish
// the handshake and end with close_notify: a server takes a connection cut
// in the handshake for a failure (or drops the session). In both modes,
// plain and under a temporary name, the server's file then exists, empty,
// and nothing is left beside it.
TEST_P(TlsServers, EmptyFileUploadsInBothModes) {
    WriteFile(local_.Path() / "empty", "");
    for (const bool passive : {false, true}) {
        for (const bool atomic : {false, true}) {
            const std::string name =
                std::string("empty") + (passive ? "-passive" : "-active") + (atomic ? "-atomic" : "");
            SCOPED_TRACE(name);
            TracedClient traced(*server_);
            TFtpClient& client = traced.client;
            client.TlsMode = ftpTlsRequired;
            client.TlsCaFile = Pki().CaFile();
            client.Passive = passive;
            client.AtomicUpload = atomic;
            ASSERT_TRUE(client.Login()) << client.GetErrorMessage() << "\n" << traced.Dump();
            ASSERT_TRUE(client.ChangeType()) << client.GetErrorMessage();
            client.LocalFileName = (local_.Path() / "empty").string();
            client.HostFileName = name;
            ASSERT_TRUE(client.Store()) << client.GetErrorMessage() << "\n" << traced.Dump();
            EXPECT_TRUE(fs::exists(server_->Root() / name));
            EXPECT_EQ(ReadFile(server_->Root() / name), "");
            EXPECT_FALSE(fs::exists(server_->Root() / (name + client.AtomicSuffix)));
            EXPECT_EQ(traced.DataHandshakes(true), 1) << traced.Dump();
            // The session is still good for the next transfer.
            client.LocalFileName = (local_.Path() / (name + ".back")).string();
            ASSERT_TRUE(client.Fetch()) << client.GetErrorMessage() << "\n" << traced.Dump();
            EXPECT_EQ(ReadFile(local_.Path() / (name + ".back")), "");
            EXPECT_TRUE(client.Logout());
        }
    }
}

// Without TLS vsftpd's forcing row refuses the login; optional mode uses TLS
// where the server offers it.
TEST_P(TlsServers, PlainLoginOnlyWhereTheServerAllowsIt) {
    {
        TracedClient traced(*server_);
        traced.client.TlsMode = ftpTlsOff;
        if (GetParam().force) {
            EXPECT_FALSE(traced.client.Login());
            EXPECT_EQ(traced.client.GetErrorMessage(), "530 Non-anonymous sessions must use encryption.");
        } else {
            EXPECT_TRUE(traced.client.Login()) << traced.client.GetErrorMessage();
        }
    }
    TracedClient traced(*server_);
    traced.client.TlsMode = ftpTlsOptional;
    traced.client.TlsCaFile = Pki().CaFile();
    ASSERT_TRUE(traced.client.Login()) << traced.client.GetErrorMessage();
    EXPECT_TRUE(traced.client.ControlTlsActive());
    EXPECT_TRUE(traced.client.DataProtected());
    RoundTrip(traced.client, *server_, local_.Path(), "optional.bin", RandomBytes(5000, 23));
}

INSTANTIATE_TEST_SUITE_P(Servers, TlsServers,
                         ::testing::Values(TlsServerRow{"vsftpd", "vsftpd", false},
                                           TlsServerRow{"vsftpdForcingTls", "vsftpd", true},
                                           TlsServerRow{"pyftpdlib", "pyftpdlib", false}),
                         [](const ::testing::TestParamInfo<TlsServerRow>& info) { return info.param.name; });

// Certificates that fail the check end the login before USER with the
// reason and the fingerprint, and the TLS layer's number; a pin trusts the
// one certificate it names whatever its issuer.
class CertificateCheck : public ::testing::TestWithParam<std::string> {};

TEST_P(CertificateCheck, RefusedWithTheReasonOrTrustedByThePin) {
    struct Row {
        const char* name;
        tlstest::LeafOptions leaf;
        std::string host;   // the client's HostName
        bool clientKnowsCa; // TlsCaFile names the test CA
        bool pin;           // TlsPinnedSha256 names the certificate
        std::string reason; // empty: the login succeeds
    };
    tlstest::LeafOptions expired = Names({"localhost"}, {"127.0.0.1"});
    expired.notBeforeOffset = -2 * 24 * 3600;
    expired.notAfterOffset = -24 * 3600;
    tlstest::LeafOptions selfSigned = Names({"localhost"}, {"127.0.0.1"});
    selfSigned.selfSigned = true;
    const Row rows[] = {
        {"wrong host name", Names({"ftp.cadensend.test"}, {}), "localhost", true, false,
         "it is not valid for the name localhost"},
        {"unknown CA", Names({"localhost"}, {"127.0.0.1"}), "127.0.0.1", false, false,
         "its issuer is unknown"},
        {"expired", expired, "127.0.0.1", true, false, "it has expired (valid until "},
        {"self-signed", selfSigned, "127.0.0.1", true, false, "it is self-signed"},
        {"pinned despite an unknown CA", Names({"localhost"}, {"127.0.0.1"}), "127.0.0.1", false, true, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const tlstest::CertificateFiles files = Pki().MakeServer(std::string("check-") + row.name, row.leaf);
        std::unique_ptr<TestFtpServer> server =
            StartServer(GetParam(), ServerTls{files.certificate, files.key});
        ASSERT_NE(server, nullptr);
        TracedClient traced(*server);
        TFtpClient& client = traced.client;
        client.HostName = row.host;
        client.TlsMode = ftpTlsRequired;
        client.TlsCaFile = row.clientKnowsCa ? Pki().CaFile() : "";
        client.TlsPinnedSha256 = row.pin ? files.sha256 : "";
        const bool loggedIn = client.Login();
        const TTlsCertificateInfo certificate = client.GetServerCertificate();
        EXPECT_TRUE(certificate.Present);
        EXPECT_EQ(certificate.Sha256Fingerprint, files.sha256);
        if (row.reason.empty()) {
            ASSERT_TRUE(loggedIn) << client.GetErrorMessage() << "\n" << traced.Dump();
            EXPECT_TRUE(certificate.TrustedByPin);
            testfiles::ScratchDir local("cadensend-e2e-pin");
            RoundTrip(client, *server, local.Path(), "pinned.bin", RandomBytes(30000, 25));
            EXPECT_EQ(traced.DataHandshakes(true), 2) << traced.Dump();
            continue;
        }
        EXPECT_FALSE(loggedIn);
        const std::string& message = client.GetErrorMessage();
        EXPECT_EQ(message.rfind("500 The server's certificate is not trusted: ", 0), 0u) << message;
        EXPECT_NE(message.find(row.reason), std::string::npos) << message;
        EXPECT_NE(message.find("SHA-256 fingerprint: " + files.sha256), std::string::npos) << message;
        EXPECT_EQ(client.GetSocketError(), tlsCertificateRejected);
        EXPECT_FALSE(certificate.Trusted);
        EXPECT_FALSE(client.ControlOpen());
        EXPECT_FALSE(traced.Traced("> USER " + server->User()));
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, CertificateCheck, ::testing::ValuesIn(TestFtpServerKinds()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

// Servers without TLS: required mode refuses them before USER with a clear
// text; optional mode goes on in plain text and says so.
class WithoutTls : public ::testing::TestWithParam<std::string> {};

TEST_P(WithoutTls, RequiredRefusesOptionalGoesOnInPlainText) {
    std::unique_ptr<TestFtpServer> server = StartServer(GetParam(), ServerTls{});
    ASSERT_NE(server, nullptr);
    {
        TracedClient traced(*server);
        traced.client.TlsMode = ftpTlsRequired;
        EXPECT_FALSE(traced.client.Login());
        const std::string& message = traced.client.GetErrorMessage();
        EXPECT_NE(message.find(" The server does not offer TLS ("), std::string::npos) << message;
        EXPECT_FALSE(traced.Traced("> USER " + server->User()));
        EXPECT_FALSE(traced.client.ControlTlsActive());
    }
    TracedClient traced(*server);
    traced.client.TlsMode = ftpTlsOptional;
    ASSERT_TRUE(traced.client.Login()) << traced.client.GetErrorMessage();
    EXPECT_TRUE(traced.Traced("! The server does not offer TLS: going on in plain text"));
    EXPECT_FALSE(traced.client.ControlTlsActive());
    EXPECT_FALSE(traced.client.DataProtected());
    testfiles::ScratchDir local("cadensend-e2e-plain");
    RoundTrip(traced.client, *server, local.Path(), "plain.bin", RandomBytes(50000, 24));
    EXPECT_EQ(traced.DataHandshakes(true) + traced.DataHandshakes(false), 0);
}

INSTANTIATE_TEST_SUITE_P(Servers, WithoutTls, ::testing::ValuesIn(TestFtpServerKinds()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

// Implicit TLS (the server speaks TLS from the first byte): both servers,
// both ways, both modes, an empty file included; a certificate that fails
// the check ends the login before USER as under explicit TLS.
class ImplicitTls : public ::testing::TestWithParam<std::string> {};

TEST_P(ImplicitTls, FilesGoBothWaysAndABadCertificateIsRefused) {
    const tlstest::CertificateFiles& files = GoodCertificate();
    ServerTls tls{files.certificate, files.key};
    tls.implicit = true;
    std::unique_ptr<TestFtpServer> server = StartServer(GetParam(), tls);
    ASSERT_NE(server, nullptr);
    testfiles::ScratchDir local("cadensend-e2e-implicit");
    for (const bool passive : {false, true}) {
        SCOPED_TRACE(passive ? "passive" : "active");
        TracedClient traced(*server);
        TFtpClient& client = traced.client;
        client.TlsMode = ftpTlsImplicit;
        client.TlsCaFile = Pki().CaFile();
        client.Passive = passive;
        ASSERT_TRUE(client.Login()) << client.GetErrorMessage() << "\n" << traced.Dump();
        EXPECT_TRUE(client.ControlTlsActive());
        EXPECT_TRUE(client.DataProtected());
        EXPECT_FALSE(traced.Traced("> AUTH TLS"));
        const std::string mode = passive ? "-passive" : "-active";
        RoundTrip(client, *server, local.Path(), "implicit" + mode + ".bin", RandomBytes(300000, 26));
        if (HasFatalFailure())
            return;
        RoundTrip(client, *server, local.Path(), "empty" + mode, "");
        if (HasFatalFailure())
            return;
        EXPECT_EQ(traced.DataHandshakes(true), 4) << traced.Dump();
        EXPECT_TRUE(client.Logout());
    }
    TracedClient traced(*server);
    traced.client.TlsMode = ftpTlsImplicit; // the client does not know the CA
    EXPECT_FALSE(traced.client.Login());
    const std::string& message = traced.client.GetErrorMessage();
    EXPECT_EQ(message.rfind("500 The server's certificate is not trusted: ", 0), 0u) << message;
    EXPECT_NE(message.find("SHA-256 fingerprint: " + files.sha256), std::string::npos) << message;
    EXPECT_EQ(traced.client.GetSocketError(), tlsCertificateRejected);
    EXPECT_FALSE(traced.client.ControlOpen());
    EXPECT_FALSE(traced.Traced("> USER " + server->User()));
    // Once trusted by its pin, the same certificate serves.
    TracedClient pinned(*server);
    pinned.client.TlsMode = ftpTlsImplicit;
    pinned.client.TlsPinnedSha256 = files.sha256;
    ASSERT_TRUE(pinned.client.Login()) << pinned.client.GetErrorMessage();
    EXPECT_TRUE(pinned.client.GetServerCertificate().TrustedByPin);
}

INSTANTIATE_TEST_SUITE_P(Servers, ImplicitTls, ::testing::ValuesIn(TestFtpServerKinds()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

} // namespace
