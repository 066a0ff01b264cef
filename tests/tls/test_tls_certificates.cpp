// The server's certificate as a browser would check it: chain, name or
// address, validity, and a pinned fingerprint; what a failure says, and what
// is offered of the certificate for a user to decide on.
#include "TlsTestFixture.h"

#include "support/ScratchDir.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

using namespace tlstest;

namespace {

// Each CertificateCase row describes a certificate, the host the client asks for, the pin it holds
// and the verdict it must reach. CertificateCheck makes that certificate, serves it once and
// compares the client's report with the row, so a new rule needs only a new row in Cases(). The
// CertificateDetails tests use HandshakeWith to look at what an accepted certificate reports and
// at trust taken from the system store, which ScopedEnv redirects for the length of a scope.
// StartRefused covers settings that make StartTls fail before any TLS byte is sent, and
// ProtocolFloor covers a server limited to TLS 1.1.
enum class Issuer { OurCa, OtherCa, Itself };
// LeafLowerCaseNoColons is the right digest in another spelling. Other is a well-formed digest of
// a different certificate, so it tests a mismatch and not a malformed pin.
enum class Pin { None, Leaf, LeafLowerCaseNoColons, Other };

// expected is the OnTlsDone number, 0 for an accepted certificate; problems is looked at only when
// the row expects a refusal. hostMatched is independent of the verdict: PinnedDespiteEverything is
// accepted although its name does not match.
struct CertificateCase {
    const char* name;
    LeafOptions leaf;
    Issuer issuer;
    std::string host;
    Pin pin;
    std::uint16_t expected;
    std::vector<std::string> problems; // parts of the failure text
    bool hostMatched;
};

LeafOptions Leaf(std::vector<std::string> dns, std::vector<std::string> ips = {}) {
    LeafOptions options;
    options.dnsNames = std::move(dns);
    options.ipAddresses = std::move(ips);
    return options;
}

// Both offsets are in seconds, negative for the past: Dated(-10 * kDay, -kDay) ended a day ago,
// Dated(kDay, 10 * kDay) starts tomorrow. The names are left at the LeafOptions defaults, which
// have to cover localhost, because the rows that use this expect the host name to match.
LeafOptions Dated(long notBefore, long notAfter) {
    LeafOptions options;
    options.notBeforeOffset = notBefore;
    options.notAfterOffset = notAfter;
    return options;
}

// The DNS names are emptied explicitly; with the default ones left in, localhost could match there
// and the row would say nothing about the common name.
LeafOptions NameOnlyInCommonName() {
    LeafOptions options;
    options.commonName = "localhost";
    options.dnsNames = {};
    return options;
}

// The server sends its own certificate alone, so the client knows the issuer only by the name
// written in that certificate. This is why the expected text names the CA without speaking of a
// root at the end of the chain.
LeafOptions WithoutChain() {
    LeafOptions options;
    options.withChain = false;
    return options;
}

// Three faults at once: expired a day ago, made out to another host, and self-signed. The test
// sets selfSigned again from the row's issuer, so a row using this must also say Issuer::Itself.
LeafOptions Hopeless() {
    LeafOptions options = Dated(-10 * 86400, -86400);
    options.dnsNames = {"elsewhere.example.test"};
    options.selfSigned = true;
    return options;
}

constexpr long kDay = 86400;

// Runs while the tests are being registered, before any test body. The rows therefore hold only
// descriptions: a fingerprint does not exist until the test has made the certificate, which is why
// the pin is an enumerator and becomes text in PinText.
std::vector<CertificateCase> Cases() {
    return {
        {"Trusted", Leaf({"localhost"}), Issuer::OurCa, "localhost", Pin::None, 0, {}, true},
        {"TrustedForItsAddress", Leaf({}, {"127.0.0.1"}), Issuer::OurCa, "127.0.0.1", Pin::None, 0, {}, true},
        {"WrongName",
         Leaf({"ftp.example.test"}),
         Issuer::OurCa,
         "localhost",
         Pin::None,
         tlsCertificateRejected,
         {"it is not valid for the name localhost"},
         false},
        {"AddressNotInCertificate",
         Leaf({"localhost"}),
         Issuer::OurCa,
         "127.0.0.1",
         Pin::None,
         tlsCertificateRejected,
         {"it is not valid for the address 127.0.0.1"},
         false},
        // Browsers no longer take the common name for a host name.
        {"NameOnlyInCommonName",
         NameOnlyInCommonName(),
         Issuer::OurCa,
         "localhost",
         Pin::None,
         tlsCertificateRejected,
         {"it is not valid for the name localhost"},
         false},
        {"UnknownIssuer",
         Leaf({"localhost"}),
         Issuer::OtherCa,
         "localhost",
         Pin::None,
         tlsCertificateRejected,
         {"its issuer is unknown (the chain ends in the untrusted root CN=Some Other CA"},
         true},
        {"UnknownIssuerNotSent",
         WithoutChain(),
         Issuer::OtherCa,
         "localhost",
         Pin::None,
         tlsCertificateRejected,
         {"its issuer is unknown (CN=Some Other CA"},
         true},
        {"Expired",
         Dated(-10 * kDay, -kDay),
         Issuer::OurCa,
         "localhost",
         Pin::None,
         tlsCertificateRejected,
         {"it has expired (valid until "},
         true},
        {"NotYetValid",
         Dated(kDay, 10 * kDay),
         Issuer::OurCa,
         "localhost",
         Pin::None,
         tlsCertificateRejected,
         {"it is not yet valid (valid from "},
         true},
        {"SelfSigned",
         Leaf({"localhost"}),
         Issuer::Itself,
         "localhost",
         Pin::None,
         tlsCertificateRejected,
         {"it is self-signed"},
         true},
        {"EveryProblemNamed",
         Hopeless(),
         Issuer::Itself,
         "localhost",
         Pin::None,
         tlsCertificateRejected,
         {"it is self-signed", "it has expired", "it is not valid for the name localhost"},
         false},
        {"PinnedDespiteUnknownIssuer",
         Leaf({"localhost"}),
         Issuer::OtherCa,
         "localhost",
         Pin::Leaf,
         0,
         {},
         true},
        {"PinWrittenAnyWay",
         Leaf({"localhost"}),
         Issuer::OtherCa,
         "localhost",
         Pin::LeafLowerCaseNoColons,
         0,
         {},
         true},
        {"PinnedDespiteEverything", Hopeless(), Issuer::Itself, "localhost", Pin::Leaf, 0, {}, false},
        {"WrongPinRefused",
         Leaf({"localhost"}),
         Issuer::OtherCa,
         "localhost",
         Pin::Other,
         tlsCertificateRejected,
         {"its issuer is unknown", "it does not match the pinned fingerprint"},
         true},
        // A pin adds trust in one certificate; it takes none away from a valid chain.
        {"ValidChainWithAnotherPin",
         Leaf({"localhost"}),
         Issuer::OurCa,
         "localhost",
         Pin::Other,
         0,
         {},
         true},
    };
}

// Turns the row's choice into the text for PinnedSha256. files must be the certificate the server
// is going to present, or Pin::Leaf would pin something else.
std::string PinText(Pin pin, const CertificateFiles& files) {
    switch (pin) {
    case Pin::None:
        return {};
    case Pin::Leaf:
        return files.sha256;
    // Drops the colons and lowers the letters, so "AB:CD" becomes "abcd" and a full fingerprint
    // shrinks from 95 characters to 64.
    case Pin::LeafLowerCaseNoColons: {
        std::string text;
        for (char c : files.sha256) {
            // std::tolower is undefined for negative values other than EOF, hence the cast through
            // unsigned char.
            if (c != ':')
                text += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        return text;
    }
    case Pin::Other:
        return LocalhostServer().sha256;
    }
    // Reached only by a value outside the enumerators, since each case above returns.
    return {};
}

class CertificateCheck : public ::testing::TestWithParam<CertificateCase> {};

// One connection per row, checked from both ends: the client's verdict and certificate details,
// and whether the server's handshake completed.
TEST_P(CertificateCheck, AcceptsOrRefusesWithTheReason) {
    const CertificateCase& c = GetParam();
    // Shared by the rows and made when the first of them runs. Its root never goes into the
    // client's CaFile, which is what makes its certificates untrusted.
    static TestPki other("Some Other CA");
    LeafOptions leaf = c.leaf;
    // The issuer column decides, whatever the leaf options said. A self-signed certificate is
    // still requested from SharedPki() below, with this flag telling it not to use the CA.
    leaf.selfSigned = c.issuer == Issuer::Itself;
    const CertificateFiles files =
        (c.issuer == Issuer::OtherCa ? other : SharedPki()).MakeServer(std::string("case-") + c.name, leaf);

    TlsTestServer server(OptionsFor(files));
    ASSERT_EQ(server.SetupError(), "");
    bool serverHandshook = false;
    server.Serve([&](ServerConnection& connection) {
        serverHandshook = connection.Handshake();
        // Gives an accepted connection a clean end, which the client reports as closedError 0.
        // After a refusal the client ends the connection itself.
        if (serverHandshook)
            connection.SendCloseNotify();
    });
    TlsClient client;
    client.config.CaFile = SharedPki().CaFile();
    client.config.PinnedSha256 = PinText(c.pin, files);
    client.Start(server.Port(), c.host);
    ASSERT_TRUE(client.RunUntilTlsDone());
    ASSERT_TRUE(client.RunUntilClosed());
    ASSERT_TRUE(server.Wait());

    EXPECT_EQ(client.tlsDoneError, c.expected) << client.socket.TlsFailureText();
    // The server's handshake needs the client's last message, so a client that refuses the
    // certificate leaves it incomplete. This shows that the refusal came before the handshake was
    // finished and not after.
    EXPECT_EQ(serverHandshook, c.expected == 0);
    const TTlsCertificateInfo& peer = client.socket.PeerCertificate();
    // The details must outlive the connection and be there after a refusal too, since the user
    // decides on the strength of them.
    EXPECT_TRUE(peer.Present);
    EXPECT_EQ(peer.Sha256Fingerprint, files.sha256);
    EXPECT_EQ(peer.HostNameMatched, c.hostMatched);
    EXPECT_EQ(peer.Trusted, c.expected == 0);
    // True only where the pin made the difference. ValidChainWithAnotherPin has a pin and is
    // accepted, but its chain is already valid, so the flag stays false; WrongPinRefused has a pin
    // and is not accepted at all.
    EXPECT_EQ(peer.TrustedByPin, c.expected == 0 && c.pin != Pin::None && c.issuer != Issuer::OurCa);
    if (c.expected == 0) {
        EXPECT_EQ(client.socket.TlsFailureText(), "");
        EXPECT_EQ(client.closedError, 0);
        return;
    }
    const std::string& text = client.socket.TlsFailureText();
    // rfind with position 0 can match only at the very start, so a result of 0 means that the text
    // begins with this phrase.
    EXPECT_EQ(text.rfind("The server's certificate is not trusted: ", 0), 0u) << text;
    for (const std::string& part : c.problems)
        EXPECT_NE(text.find(part), std::string::npos) << text << "\nlacks: " << part;
    // A refused user needs the fingerprint to compare it or to pin it, so the message has to carry
    // it in full.
    EXPECT_NE(text.find("SHA-256 fingerprint: " + files.sha256), std::string::npos) << text;
    EXPECT_EQ(peer.Problem.empty(), false);
    // The refusal ends the connection, reported once with the same number.
    EXPECT_EQ(client.tlsDoneCount, 1);
    EXPECT_EQ(client.closedCount, 1);
    EXPECT_EQ(client.closedError, c.expected);
    EXPECT_EQ(client.socket.GetState(), wsClosed);
}

// The row's name becomes the end of the test's name, as in
// Rows/CertificateCheck.AcceptsOrRefusesWithTheReason/Expired. GoogleTest wants these names unique
// and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Rows, CertificateCheck, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// "2025-01-31 12:00:00 UTC"
bool LooksLikeUtcTime(const std::string& text) {
    // A lower-case d stands for any digit and every other character for itself. Only the shape is
    // checked: month 99 would pass.
    const std::string shape = "dddd-dd-dd dd:dd:dd UTC";
    if (text.size() != shape.size())
        return false;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        if (shape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(text[i])) : text[i] != shape[i])
            return false;
    }
    return true;
}

// Handshakes with the given configuration against the shared localhost
// server; the OnTlsDone number.
std::uint16_t HandshakeWith(TlsClient& client, const std::string& host = "localhost") {
    // The server lives only for this call, so the function waits for it before a normal return.
    // Use a fresh client each time: its counters are not reset, and RunUntilTlsDone would return
    // at once with the earlier result.
    TlsTestServer server(OptionsFor(LocalhostServer()));
    server.Serve([](ServerConnection& connection) {
        if (connection.Handshake())
            connection.SendCloseNotify();
    });
    client.Start(server.Port(), host);
    // A step that fails or times out gives kNotYet, which is neither 0 nor a number the callers
    // expect, so their comparison fails instead of passing on a stale value.
    if (!client.RunUntilTlsDone() || !client.RunUntilClosed() || !server.Wait())
        return kNotYet;
    return client.tlsDoneError;
}

TEST(CertificateDetails, AreWhatABrowserShows) {
    TlsClient client;
    client.config.CaFile = SharedPki().CaFile();
    ASSERT_EQ(HandshakeWith(client), 0) << client.socket.TlsFailureText();
    const TTlsCertificateInfo& peer = client.socket.PeerCertificate();
    EXPECT_EQ(peer.Subject, "CN=Cadensend test server,O=Cadensend tests");
    EXPECT_EQ(peer.Issuer, "CN=Cadensend Test CA,O=Cadensend tests");
    EXPECT_TRUE(LooksLikeUtcTime(peer.NotBefore)) << peer.NotBefore;
    EXPECT_TRUE(LooksLikeUtcTime(peer.NotAfter)) << peer.NotAfter;
    // Fixed-width fields from year down to second make the order of the strings the order of the
    // times.
    EXPECT_LT(peer.NotBefore, peer.NotAfter);
    // The fingerprint as the openssl command prints it.
    const std::string expected = FingerprintFromCommandLine(LocalhostServer().certificate);
    // 32 bytes as two hex digits each, with 31 colons between them: 64 + 31 = 95. It stops the
    // test if the command printed something else.
    ASSERT_EQ(expected.size(), 95u);
    EXPECT_EQ(peer.Sha256Fingerprint, expected);
}

// Sets one environment variable, or clears it (nullptr), for a scope.
class ScopedEnv {
public:
    // The old value is copied before the variable is changed, because setenv may invalidate the
    // pointer that getenv returned.
    ScopedEnv(const char* name, const char* value) : name_(name) {
        const char* saved = std::getenv(name);
        if (saved != nullptr)
            saved_ = saved;
        hadValue_ = saved != nullptr;
        if (value != nullptr)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    // The environment belongs to the whole process, so the old state is put back even when a test
    // leaves its scope early.
    ~ScopedEnv() {
        if (hadValue_)
            setenv(name_.c_str(), saved_.c_str(), 1);
        else
            unsetenv(name_.c_str());
    }
    // A copy would restore the variable a second time, possibly over a newer value.
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::string saved_;
    // Tells a variable that was unset from one that was set but empty; saved_ is empty in both
    // cases.
    bool hadValue_ = false;
};

// The certificate of a PEM file copied into the folder under the name a
// hashed certificate folder gives it ("1a2b3c4d.0").
void AddHashedCopy(const std::string& pemFile, const std::filesystem::path& folder) {
    FILE* in = std::fopen(pemFile.c_str(), "r");
    // A failed ASSERT leaves only this helper; the calling test goes on and fails later at its
    // handshake.
    ASSERT_NE(in, nullptr);
    X509* certificate = PEM_read_X509(in, nullptr, nullptr, nullptr);
    std::fclose(in);
    ASSERT_NE(certificate, nullptr);
    // Eight hex digits, ".0" and the terminator take 11 of the 16 bytes. The number after the dot
    // tells apart certificates whose subjects have the same hash; 0 is the first.
    char name[16];
    std::snprintf(name, sizeof name, "%08lx.0",
                  X509_NAME_hash_ex(X509_get_subject_name(certificate), nullptr, nullptr, nullptr));
    // The subject name belongs to the certificate, so this must come after the hash has been
    // taken.
    X509_free(certificate);
    std::filesystem::copy_file(pemFile, folder / name);
}

TEST(CertificateDetails, ComeFromTheSystemStoreWithoutACaFile) {
    // The system's store is where OpenSSL's default paths lead: a bundle file
    // or a folder of certificates under their subject hashes. The environment
    // points them at the test CA for one context at a time.
    const testfiles::ScratchDir hashed;
    AddHashedCopy(SharedPki().CaFile(), hashed.Path());
    // Stands in for the certificate folder in the first row, so that only the bundle file can
    // supply the test CA.
    const testfiles::ScratchDir empty;
    // A null file makes ScopedEnv clear SSL_CERT_FILE, which leaves the hashed folder as the only
    // place that holds the test CA.
    struct Row {
        const char* name;
        const char* file;
        std::string folder;
    };
    const Row rows[] = {
        {"the bundle file", SharedPki().CaFile().c_str(), empty.Path().string()},
        {"the hashed folder, looked up without reading any bundle", nullptr, hashed.Path().string()},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Both variables must stay set until the handshake is over; they go back at the end of
        // each round.
        const ScopedEnv file("SSL_CERT_FILE", row.file);
        const ScopedEnv folder("SSL_CERT_DIR", row.folder.c_str());
        TlsClient trusting;
        EXPECT_EQ(HandshakeWith(trusting), 0) << trusting.socket.TlsFailureText();
    }

    // With the variables restored the same server is refused. The acceptance above therefore came
    // from them, and nothing of it is carried over to a later client.
    TlsClient plain;
    EXPECT_EQ(HandshakeWith(plain), tlsCertificateRejected);
    EXPECT_NE(plain.socket.TlsFailureText().find("its issuer is unknown"), std::string::npos);
}

struct StartCase {
    const char* name;
    std::string caFile;
    std::string pin;
    std::string host;
    std::string text;
};

class StartRefused : public ::testing::TestWithParam<StartCase> {};

// A setting that StartTls cannot use must fail before anything is sent, leaving a connection that
// still works as plain text.
TEST_P(StartRefused, LeavesThePlainConnectionAlone) {
    const StartCase& c = GetParam();
    sockettest::PlainListener listener;
    TlsClient client;
    client.config.CaFile = c.caFile;
    client.config.PinnedSha256 = c.pin;
    client.Start(listener.Port(), c.host);
    sockettest::UniqueFd peer = listener.Accept();
    ASSERT_TRUE(sockettest::RunUntil([&] { return client.startFailed; }));
    EXPECT_NE(client.socket.TlsFailureText().find(c.text), std::string::npos)
        << client.socket.TlsFailureText();
    EXPECT_EQ(client.socket.GetTlsPhase(), tlsOff);
    EXPECT_EQ(client.socket.GetState(), wsConnected);
    // Still a plain connection: nothing of TLS went out, and text goes as it is.
    EXPECT_EQ(client.socket.SendText("QUIT\r\n"), 6);
    // The first six bytes the peer receives are the command itself, so no TLS greeting went ahead
    // of it.
    EXPECT_EQ(sockettest::ReadPlain(peer.Get(), 6), "QUIT\r\n");
    // Leaves time for a late OnTlsDone; a count of 0 checked at once would prove little.
    sockettest::RunFor(50);
    EXPECT_EQ(client.tlsDoneCount, 0);
}

INSTANTIATE_TEST_SUITE_P(Rows, StartRefused,
                         ::testing::Values(StartCase{"MissingCaFile", "/nonexistent/ca.pem", "", "localhost",
                                                     "Cannot read the CA file /nonexistent/ca.pem"},
                                           StartCase{"MalformedPin", "", "AB:CD", "localhost",
                                                     "not a SHA-256 fingerprint"},
                                           StartCase{"NoHost", "", "", "", "no host name"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ProtocolFloor, AServerBelowTls12IsRefused) {
    ServerOptions options = OptionsFor(LocalhostServer(), TLS1_1_VERSION);
    // OpenSSL's higher security levels rule out TLS 1.1. Without level 0 the server could fail for
    // a reason of its own, and the test would not show that the client refuses the version.
    options.cipherList = "DEFAULT:@SECLEVEL=0";
    TlsTestServer server(options);
    server.Serve([](ServerConnection& connection) { connection.Handshake(); });
    TlsClient client;
    client.config.CaFile = SharedPki().CaFile();
    client.Start(server.Port());
    ASSERT_TRUE(client.RunUntilTlsDone());
    ASSERT_TRUE(client.RunUntilClosed());
    ASSERT_TRUE(server.Wait());
    EXPECT_EQ(client.tlsDoneError, tlsHandshakeFailed);
    EXPECT_EQ(client.socket.TlsFailureText().rfind("TLS handshake failed: ", 0), 0u)
        << client.socket.TlsFailureText();
}

} // namespace
