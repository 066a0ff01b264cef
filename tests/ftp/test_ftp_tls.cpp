// Explicit FTP over TLS against the scripted server, which speaks TLS itself:
// AUTH TLS refused or broken, PBSZ and PROT refused, data connections that
// end with or without close_notify or whose handshake fails, and session
// reuse on the data connection, in both modes and both directions.

#include "FtpTestLoop.h"
#include "TlsErrors.h"
#include "support/TestFiles.h"
#include "support/TlsTestPki.h"

#include <gtest/gtest.h>

#include <openssl/ssl.h>

#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <vector>

using namespace ftptest;
using namespace ftploop;
namespace fs = std::filesystem;

namespace {

const std::string kPrecious = "precious: the local file as it was before the download";
const std::string kPayload = testfiles::RandomBytes(200000, 14);

tlstest::TestPki& Pki() {
    static tlstest::TestPki pki;
    return pki;
}

tlstest::LeafOptions LoopbackNames() {
    tlstest::LeafOptions options;
    options.dnsNames = {"localhost"};
    options.ipAddresses = {"127.0.0.1"};
    return options;
}

const tlstest::CertificateFiles& ServerCertificate() {
    static const tlstest::CertificateFiles files = Pki().MakeServer("fake-ftp", LoopbackNames());
    return files;
}

// The same names, from a CA the client does not know.
const tlstest::CertificateFiles& ImpostorCertificate() {
    static tlstest::TestPki impostor("Impostor CA");
    static const tlstest::CertificateFiles files = impostor.MakeServer("impostor", LoopbackNames());
    return files;
}

const std::vector<Step> kGreeting = {Send("220 ready\r\n")};
const std::vector<Step> kAuth = {Expect("AUTH TLS"), Send("234 Proceed with negotiation.\r\n"),
                                 StartControlTls()};
const std::vector<Step> kUserPass = {Expect("USER user"), Send("331 password please\r\n"),
                                     Expect("PASS secret"), Send("230 logged in\r\n")};
const std::vector<Step> kPbszOk = {Expect("PBSZ 0"), Send("200 PBSZ=0\r\n")};
const std::vector<Step> kProtOk = {Expect("PROT P"), Send("200 Protection level set to P\r\n")};
const std::vector<Step> kTlsLogin = kGreeting + kAuth + kUserPass + kPbszOk + kProtOk;

// The data connection opened for `command` ("RETR f", "STOR f"), up to the
// go-ahead: active (the server connects after PORT, once it has sent 150) or
// passive (the client connects after EPSV). The script's StartDataTls comes
// after it.
std::vector<Step> OpenData(bool passive, const std::string& command) {
    if (passive)
        return {ListenData(), Expect("EPSV"),  Send("229 Entering Extended Passive Mode (|||{port}|)\r\n"),
                AcceptData(), Expect(command), Send("150 Opening BINARY mode data connection\r\n")};
    return {Expect("PORT *"), Send("200 PORT ok\r\n"), Expect(command),
            Send("150 Opening BINARY mode data connection\r\n"), ConnectData()};
}

const std::vector<Step> kDownloadTls = {StartDataTls(), SendData(kPayload), CloseData(),
                                        Send("226 Transfer complete.\r\n")};
const std::vector<Step> kUploadTls = {StartDataTls(), ReceiveDataUntilClose(),
                                      Send("226 Transfer complete.\r\n")};

bool EndsByClosingControl(const std::vector<Step>& script) {
    return !script.empty() &&
           (script.back().kind == Step::Kind::CloseControl || script.back().kind == Step::Kind::ResetControl);
}

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The first word of each command.
std::vector<std::string> Verbs(const std::vector<std::string>& commands) {
    std::vector<std::string> verbs;
    for (const std::string& command : commands)
        verbs.push_back(command.substr(0, command.find(' ')));
    return verbs;
}

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class FtpTls : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(scratch.Path().empty()); }
    void TearDown() override { Finish(); }

    // A new client in `mode` and a server that plays the script, then waits
    // for the client to leave (unless the script closes the connection).
    void Begin(TFtpTlsMode mode, const std::vector<Step>& script, int maxVersion = 0) {
        Finish();
        client = std::make_unique<TFtpClient>(nullptr);
        rec = std::make_unique<Recorder>(*client);
        client->TlsMode = mode;
        client->TlsCaFile = Pki().CaFile();
        client->Timeout = 10; // a hang guard only
        client->HostFileName = "f";
        client->LocalFileName = Local();
        testfiles::WriteFile(Local(), kPrecious);
        server = std::make_unique<FakeFtpServer>(
            EndsByClosingControl(script) ? script : script + std::vector<Step>{WaitForClientClose()});
        server->UseTlsCertificate(ServerCertificate().certificate, ServerCertificate().key, maxVersion);
        server->Start();
        Aim(*client, *server);
    }

    // Lets the client go and the script end; prints the client's trace when
    // the row failed.
    void Finish() {
        if (client)
            client->AbortRequest();
        if (server) {
            EXPECT_TRUE(server->Finish()) << ErrorsOf(*server);
            if (HasFailure() && !tracePrinted) {
                tracePrinted = true;
                for (const std::string& line : rec->Traces)
                    std::printf("  trace: %s\n", line.c_str());
            }
        }
    }

    bool Traced(const std::string& line) const {
        for (const std::string& t : rec->Traces)
            if (t == line)
                return true;
        return false;
    }
    bool TracedStartingWith(const std::string& prefix) const {
        for (const std::string& t : rec->Traces)
            if (t.rfind(prefix, 0) == 0)
                return true;
        return false;
    }

    // Nothing of the login left this host before TLS was up (the script
    // sees decrypted commands only once its own TLS has started).
    void ExpectNoLoginSent() const {
        EXPECT_FALSE(Contains(server->ControlBytesReceived(), "USER")) << server->ControlBytesReceived();
        EXPECT_FALSE(Contains(server->ControlBytesReceived(), "PASS"));
        EXPECT_FALSE(Contains(server->ControlBytesReceived(), "secret"));
    }

    // A failed download leaves the old file as it was and nothing beside it.
    void ExpectOldLocalFile() const {
        EXPECT_EQ(testfiles::ReadFile(Local()), kPrecious);
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(scratch.Path()))
            names.insert(entry.path().filename().string());
        EXPECT_EQ(names, std::set<std::string>{"local.bin"});
    }

    std::string Local() const { return (scratch.Path() / "local.bin").string(); }

    ScratchDir scratch;
    std::unique_ptr<FakeFtpServer> server;
    std::unique_ptr<TFtpClient> client;
    std::unique_ptr<Recorder> rec;
    bool tracePrinted = false;
};

// AUTH TLS refused with each code servers use for it. Required, or optional
// with a server that offered TLS before: the login ends there with a clear
// text and neither USER nor PASS goes out. Optional: the session goes on in
// plain text, and the trace says so.
TEST_F(FtpTls, AuthTlsRefused) {
    for (const char* refusal : {"500 'AUTH TLS': command not understood.", "502 Command not implemented.",
                                "534 Request denied for policy reasons."}) {
        const std::string code(refusal, 3);
        const std::vector<Step> refused =
            kGreeting + std::vector<Step>{Expect("AUTH TLS"), Send(std::string(refusal) + "\r\n")};
        {
            SCOPED_TRACE(std::string(refusal) + ", required");
            Begin(ftpTlsRequired, refused);
            EXPECT_FALSE(client->Login());
            EXPECT_EQ(client->GetErrorMessage(), code + " The server does not offer TLS (" + refusal + ")");
            EXPECT_EQ(client->GetRequestError(), std::stoi(code));
            EXPECT_FALSE(client->ControlTlsActive());
            EXPECT_TRUE(client->TlsRefused());
            EXPECT_FALSE(client->PlainTextFallback()) << "the session did not go on";
            Finish();
            ExpectNoLoginSent();
        }
        {
            SCOPED_TRACE(std::string(refusal) + ", optional, offered before");
            Begin(ftpTlsOptional, refused);
            client->TlsOfferedBefore = true;
            EXPECT_FALSE(client->Login());
            EXPECT_EQ(client->GetErrorMessage(), code + " The server no longer offers TLS (" + refusal + ")");
            EXPECT_TRUE(client->TlsRefused());
            EXPECT_FALSE(client->PlainTextFallback());
            Finish();
            ExpectNoLoginSent();
        }
        {
            SCOPED_TRACE(std::string(refusal) + ", optional");
            Begin(ftpTlsOptional,
                  refused + kUserPass + OpenData(false, "RETR f") +
                      std::vector<Step>{SendData(kPayload), CloseData(), Send("226 Transfer complete.\r\n")});
            ASSERT_TRUE(client->Login()) << client->GetErrorMessage();
            EXPECT_TRUE(Traced("! The server does not offer TLS: going on in plain text"));
            EXPECT_FALSE(client->ControlTlsActive());
            EXPECT_FALSE(client->DataProtected());
            EXPECT_TRUE(client->PlainTextFallback());
            ASSERT_TRUE(client->Fetch()) << client->GetErrorMessage();
            EXPECT_TRUE(testfiles::ReadFile(Local()) == kPayload);
            Finish();
            EXPECT_EQ(Verbs(server->Commands()),
                      (std::vector<std::string>{"AUTH", "USER", "PASS", "PORT", "RETR"}));
        }
    }
}

// PBSZ or PROT refused after a TLS login. Required: the login fails with the
// server's reply. Optional: data connections go in plain text, and the trace
// says so.
TEST_F(FtpTls, ProtectionRefused) {
    struct Case {
        const char* name;
        std::vector<Step> refusal;
        std::string reply;
        std::string trace;
        std::vector<std::string> verbs;
    };
    const Case cases[] = {
        {"PBSZ refused",
         {Expect("PBSZ 0"), Send("502 Command not implemented.\r\n")},
         "502 Command not implemented.",
         "! PBSZ 0 refused: data connections in plain text",
         {"AUTH", "USER", "PASS", "PBSZ"}},
        {"PROT refused",
         kPbszOk + std::vector<Step>{Expect("PROT P"), Send("534 PROT P refused.\r\n")},
         "534 PROT P refused.",
         "! PROT P refused: data connections in plain text",
         {"AUTH", "USER", "PASS", "PBSZ", "PROT"}},
    };
    for (const Case& c : cases) {
        const std::vector<Step> login = kGreeting + kAuth + kUserPass + c.refusal;
        {
            SCOPED_TRACE(std::string(c.name) + ", required");
            Begin(ftpTlsRequired, login);
            EXPECT_FALSE(client->Login());
            EXPECT_EQ(client->GetErrorMessage(), c.reply);
            EXPECT_EQ(client->GetRequestError(), std::stoi(c.reply.substr(0, 3)));
            EXPECT_FALSE(client->DataProtected());
            Finish();
            EXPECT_EQ(Verbs(server->Commands()), c.verbs);
        }
        {
            SCOPED_TRACE(std::string(c.name) + ", optional");
            Begin(ftpTlsOptional,
                  login + OpenData(false, "RETR f") +
                      std::vector<Step>{SendData(kPayload), CloseData(), Send("226 Transfer complete.\r\n")});
            ASSERT_TRUE(client->Login()) << client->GetErrorMessage();
            EXPECT_TRUE(Traced(c.trace));
            EXPECT_TRUE(client->ControlTlsActive());
            EXPECT_FALSE(client->DataProtected());
            ASSERT_TRUE(client->Fetch()) << client->GetErrorMessage();
            EXPECT_TRUE(testfiles::ReadFile(Local()) == kPayload);
            EXPECT_FALSE(TracedStartingWith("! Data connection: "));
            Finish();
            EXPECT_EQ(Verbs(server->Commands()), (c.verbs + std::vector<std::string>{"PORT", "RETR"}));
        }
    }
}

// The server accepts AUTH TLS and then breaks the handshake. In either mode
// the login fails with the reason and the TLS layer's number; falling back to
// plain text now would hand the password to whoever broke it.
TEST_F(FtpTls, ControlHandshakeThatBreaks) {
    struct Case {
        const char* name;
        std::vector<Step> server;
        std::uint16_t socketError;
    };
    const Case cases[] = {
        {"the server closes during the handshake",
         {ExpectClientHello(), CloseControl()},
         tlsClosedDuringHandshake},
        {"the server resets during the handshake",
         {ExpectClientHello(), ResetControl()},
         tlsClosedDuringHandshake},
        {"a plain reply instead of a TLS record",
         {ExpectClientHello(), Send("220 Welcome, in plain text\r\n")},
         tlsHandshakeFailed},
        {"random bytes instead of a TLS record",
         {ExpectClientHello(), Send(testfiles::RandomBytes(300, 5))},
         tlsHandshakeFailed},
    };
    for (const Case& c : cases) {
        for (const TFtpTlsMode mode : {ftpTlsRequired, ftpTlsOptional}) {
            SCOPED_TRACE(std::string(c.name) + (mode == ftpTlsRequired ? ", required" : ", optional"));
            Begin(mode,
                  kGreeting + std::vector<Step>{Expect("AUTH TLS"), Send("234 Proceed.\r\n")} + c.server);
            EXPECT_FALSE(client->Login());
            EXPECT_EQ(client->GetErrorMessage().rfind("500 " + TlsErrorText(c.socketError), 0), 0u)
                << client->GetErrorMessage();
            EXPECT_EQ(client->GetSocketError(), c.socketError);
            EXPECT_FALSE(client->ControlTlsActive());
            EXPECT_TRUE(RunUntil([&] { return !client->ControlOpen(); }, 10000));
            Finish();
            ExpectNoLoginSent();
        }
    }
}

// Whatever follows the 234 in plain text is not a reply: a man in the middle
// could have put it there. A "230" smuggled behind it must not pass for the
// answer to USER (the script then expects PASS, which the client would skip).
TEST_F(FtpTls, PlainTextBehindThe234IsDropped) {
    Begin(ftpTlsRequired, kGreeting +
                              std::vector<Step>{Expect("AUTH TLS"),
                                                Send("234 Proceed.\r\n230 Logged in without a password.\r\n"),
                                                StartControlTls()} +
                              kUserPass + kPbszOk + kProtOk);
    ASSERT_TRUE(client->Login()) << client->GetErrorMessage();
    EXPECT_FALSE(Traced("< 230 Logged in without a password."));
    EXPECT_TRUE(client->ControlTlsActive());
    EXPECT_FALSE(client->TlsRefused());
    EXPECT_TRUE(client->DataProtected());
    Finish();
    EXPECT_EQ(Verbs(server->Commands()), (std::vector<std::string>{"AUTH", "USER", "PASS", "PBSZ", "PROT"}));
}

// A download is complete only when the data connection ends with
// close_notify, whether that comes before or after the 226: an end without
// it may be a cut, and a cut stream never counts as a success.
TEST_F(FtpTls, DownloadEndingWithOrWithoutCloseNotify) {
    const std::string lost = "426 Data connection lost: " + TlsErrorText(tlsClosedWithoutNotify) +
                             " (Winsock error #" + std::to_string(tlsClosedWithoutNotify) + ")";
    struct Case {
        const char* name;
        std::vector<Step> ending;
        bool succeeds;
    };
    const Step done = Send("226 Transfer complete.\r\n");
    const Case cases[] = {
        {"close_notify, then 226", {CloseData(), done}, true},
        {"226, then close_notify", {done, CloseData()}, true},
        {"no close_notify, then 226", {CloseDataWithoutNotify(), done}, false},
        {"226, then no close_notify", {done, CloseDataWithoutNotify()}, false},
    };
    for (const bool passive : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (passive ? ", passive" : ", active"));
            Begin(ftpTlsRequired, kTlsLogin + OpenData(passive, "RETR f") +
                                      std::vector<Step>{StartDataTls(), SendData(kPayload)} + c.ending);
            client->Passive = passive;
            ASSERT_TRUE(client->Login()) << client->GetErrorMessage();
            EXPECT_EQ(client->Fetch(), c.succeeds) << client->GetErrorMessage();
            if (c.succeeds) {
                EXPECT_TRUE(testfiles::ReadFile(Local()) == kPayload);
                EXPECT_EQ(client->GetErrorMessage(), "");
            } else {
                EXPECT_EQ(client->GetErrorMessage(), lost);
                EXPECT_EQ(client->GetRequestError(), 426);
                EXPECT_EQ(client->GetSocketError(), tlsClosedWithoutNotify);
                ExpectOldLocalFile();
            }
        }
    }
}

// The data connection's handshake fails: the transfer fails with the reason
// and the TLS layer's number, whatever the server's final reply says. A
// download leaves the old file, an upload sends nothing.
TEST_F(FtpTls, DataHandshakeThatFails) {
    struct Case {
        const char* name;
        std::vector<Step> server;
        std::uint16_t socketError;
        std::string detail;
    };
    const Case cases[] = {
        {"plain text instead of a TLS record",
         {ExpectDataClientHello(), SendData("226 not TLS at all\r\n")},
         tlsHandshakeFailed,
         ""},
        {"the server closes during the handshake",
         {ExpectDataClientHello(), CloseData()},
         tlsClosedDuringHandshake,
         ""},
        {"another certificate from an unknown CA",
         {ExpectDataTlsRefused(ImpostorCertificate().certificate, ImpostorCertificate().key)},
         tlsCertificateRejected,
         "SHA-256 fingerprint: " + ImpostorCertificate().sha256},
    };
    for (const bool upload : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (upload ? ", upload" : ", download"));
            Begin(ftpTlsRequired, kTlsLogin + OpenData(false, upload ? "STOR f" : "RETR f") + c.server +
                                      std::vector<Step>{Send("226 Transfer complete.\r\n")});
            if (upload)
                testfiles::WriteFile(Local(), kPayload);
            ASSERT_TRUE(client->Login()) << client->GetErrorMessage();
            EXPECT_FALSE(upload ? client->Store() : client->Fetch());
            const std::string& message = client->GetErrorMessage();
            EXPECT_EQ(message.rfind("426 TLS on the data connection failed: ", 0), 0u) << message;
            EXPECT_TRUE(Contains(message, c.detail)) << message;
            EXPECT_EQ(client->GetSocketError(), c.socketError);
            EXPECT_EQ(client->GetTransferSocket()->GetState(), wsClosed);
            if (!upload)
                ExpectOldLocalFile();
            Finish();
            EXPECT_EQ(server->DataReceived(), "");
        }
    }
}

// Data connections offer the control connection's session, and a server
// that takes it (vsftpd insists on it) resumes it, under TLS 1.3 and 1.2, in
// both modes, both ways; a server that does not gets a full handshake. Each
// upload ends with close_notify (the script checks it).
TEST_F(FtpTls, DataConnectionsResumeTheControlSession) {
    struct Case {
        const char* name;
        int maxVersion;
        bool passive;
        bool serverResumes;
    };
    const Case cases[] = {
        {"TLS 1.3, active", 0, false, true},
        {"TLS 1.3, passive", 0, true, true},
        {"TLS 1.2, active", TLS1_2_VERSION, false, true},
        {"TLS 1.2, passive", TLS1_2_VERSION, true, true},
        {"no resumption, active", 0, false, false},
        {"no resumption, passive", 0, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Step handshake = c.serverResumes ? StartDataTls() : StartDataTlsWithoutResumption();
        Begin(ftpTlsRequired,
              kTlsLogin + OpenData(c.passive, "RETR f") +
                  std::vector<Step>{handshake, SendData(kPayload), CloseData(),
                                    Send("226 Transfer complete.\r\n")} +
                  OpenData(c.passive, "STOR f") +
                  std::vector<Step>{handshake, ReceiveDataUntilClose(), Send("226 Transfer complete.\r\n")},
              c.maxVersion);
        client->Passive = c.passive;
        ASSERT_TRUE(client->Login()) << client->GetErrorMessage();
        EXPECT_TRUE(client->ControlTlsActive());
        EXPECT_TRUE(client->DataProtected());
        ASSERT_TRUE(client->Fetch()) << client->GetErrorMessage();
        EXPECT_TRUE(testfiles::ReadFile(Local()) == kPayload);
        ASSERT_TRUE(client->Store()) << client->GetErrorMessage();
        Finish();
        EXPECT_TRUE(server->DataReceived() == kPayload) << server->DataReceived().size() << " bytes arrived";
        EXPECT_EQ(server->DataTlsResumed(), std::vector<bool>(2, c.serverResumes));
        int resumed = 0;
        int fresh = 0;
        for (const std::string& line : rec->Traces) {
            if (line.rfind("! Data connection: ", 0) != 0)
                continue;
            resumed += Contains(line, ", session resumed") ? 1 : 0;
            fresh += Contains(line, ", new session") ? 1 : 0;
        }
        EXPECT_EQ(resumed, c.serverResumes ? 2 : 0);
        EXPECT_EQ(fresh, c.serverResumes ? 0 : 2);
    }
}

// Transfers complete however the connection, the 150 and the 226 are
// ordered around the data handshake.
TEST_F(FtpTls, GoAheadAndConnectionInAnyOrder) {
    const std::string first = kPayload.substr(0, 70000);
    const std::string rest = kPayload.substr(70000);
    const std::vector<Step> portOk = {Expect("PORT *"), Send("200 PORT ok\r\n")};
    struct Case {
        const char* name;
        bool upload;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"connected before the 150", false,
         portOk + std::vector<Step>{Expect("RETR f"), ConnectData(), Send("150 Opening\r\n")} + kDownloadTls},
        {"connected before the 150 (upload)", true,
         portOk + std::vector<Step>{Expect("STOR f"), ConnectData(), Send("150 Opening\r\n")} + kUploadTls},
        {"150 and 226 in one write before the connection", false,
         portOk + std::vector<Step>{Expect("RETR f"), Send("150 Opening\r\n226 Transfer complete.\r\n"),
                                    ConnectData(), StartDataTls(), SendData(kPayload), CloseData()}},
        {"150 and 226 in one write before the connection (upload)", true,
         portOk + std::vector<Step>{Expect("STOR f"), Send("150 Opening\r\n226 Transfer complete.\r\n"),
                                    ConnectData(), StartDataTls(), ReceiveDataUntilClose()}},
        {"226 before the end of the data", false,
         OpenData(false, "RETR f") + std::vector<Step>{StartDataTls(), SendData(first),
                                                       Send("226 Transfer complete.\r\n"), SendData(rest),
                                                       CloseData()}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Begin(ftpTlsRequired, kTlsLogin + c.steps);
        if (c.upload)
            testfiles::WriteFile(Local(), kPayload);
        ASSERT_TRUE(client->Login()) << client->GetErrorMessage();
        ASSERT_TRUE(c.upload ? client->Store() : client->Fetch()) << client->GetErrorMessage();
        Finish();
        EXPECT_TRUE((c.upload ? server->DataReceived() : testfiles::ReadFile(Local())) == kPayload);
        EXPECT_EQ(server->DataTlsResumed(), std::vector<bool>{true});
    }
}

} // namespace

// The data handshake starts once the connection stands and the transfer
// command has gone out, not at the go-ahead: a server that answers 150 only
// after that handshake gets one. An empty upload still finishes the
// handshake and ends with close_notify, whichever comes first.
TEST_F(FtpTls, GoAheadOnlyAfterTheDataHandshake) {
    struct Case {
        const char* name;
        bool passive;
        bool upload;
        std::string bytes;
        bool goAheadFirst; // the usual order: 150, then the handshake
    };
    const Case cases[] = {
        {"download, active", false, false, kPayload, false},
        {"download, passive", true, false, kPayload, false},
        {"upload, active", false, true, kPayload, false},
        {"upload, passive", true, true, kPayload, false},
        {"empty upload, active", false, true, "", false},
        {"empty upload, passive", true, true, "", false},
        {"empty upload after the 150, active", false, true, "", true},
        {"empty upload after the 150, passive", true, true, "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string command = c.upload ? "STOR f" : "RETR f";
        std::vector<Step> open;
        if (c.goAheadFirst)
            open = OpenData(c.passive, command) + std::vector<Step>{StartDataTls()};
        else if (c.passive)
            open = {ListenData(),
                    Expect("EPSV"),
                    Send("229 Entering Extended Passive Mode (|||{port}|)\r\n"),
                    AcceptData(),
                    Expect(command),
                    StartDataTls(),
                    Send("150 Opening BINARY mode data connection\r\n")};
        else
            open = {Expect("PORT *"), Send("200 PORT ok\r\n"),
                    Expect(command),  ConnectData(),
                    StartDataTls(),   Send("150 Opening BINARY mode data connection\r\n")};
        const std::vector<Step> data = c.upload ? std::vector<Step>{ReceiveDataUntilClose()}
                                                : std::vector<Step>{SendData(c.bytes), CloseData()};
        Begin(ftpTlsRequired,
              kTlsLogin + open + data + std::vector<Step>{Send("226 Transfer complete.\r\n")});
        client->Passive = c.passive;
        if (c.upload)
            testfiles::WriteFile(Local(), c.bytes);
        ASSERT_TRUE(client->Login()) << client->GetErrorMessage();
        ASSERT_TRUE(c.upload ? client->Store() : client->Fetch()) << client->GetErrorMessage();
        EXPECT_EQ(client->GetTransferredBytes(), static_cast<std::int64_t>(c.bytes.size()));
        Finish();
        EXPECT_TRUE((c.upload ? server->DataReceived() : testfiles::ReadFile(Local())) == c.bytes);
        EXPECT_EQ(server->DataTlsResumed(), std::vector<bool>{true});
    }
}

// Implicit TLS: the handshake comes first and the greeting under it; no AUTH
// TLS, then PBSZ 0 and PROT P, and data connections in TLS resuming the
// control session, in both modes, both ways.
TEST_F(FtpTls, ImplicitTlsFromTheFirstByte) {
    const std::vector<Step> login =
        std::vector<Step>{StartControlTls(), Send("220 ready\r\n")} + kUserPass + kPbszOk + kProtOk;
    for (const bool passive : {false, true}) {
        SCOPED_TRACE(passive ? "passive" : "active");
        Begin(ftpTlsImplicit,
              login + OpenData(passive, "RETR f") + kDownloadTls + OpenData(passive, "STOR f") + kUploadTls);
        client->Passive = passive;
        ASSERT_TRUE(client->Login()) << client->GetErrorMessage();
        EXPECT_TRUE(client->ControlTlsActive());
        EXPECT_TRUE(client->DataProtected());
        EXPECT_TRUE(Traced("< 220 ready"));
        ASSERT_TRUE(client->Fetch()) << client->GetErrorMessage();
        EXPECT_TRUE(testfiles::ReadFile(Local()) == kPayload);
        ASSERT_TRUE(client->Store()) << client->GetErrorMessage();
        Finish();
        EXPECT_TRUE(server->DataReceived() == kPayload);
        EXPECT_EQ(server->DataTlsResumed(), std::vector<bool>(2, true));
        EXPECT_EQ(Verbs(server->Commands()),
                  (std::vector<std::string>{"USER", "PASS", "PBSZ", "PROT", passive ? "EPSV" : "PORT", "RETR",
                                            passive ? "EPSV" : "PORT", "STOR"}));
    }
}

// A server that does not speak TLS from the first byte (a plain greeting),
// or breaks the handshake: the login fails with the reason and the TLS
// layer's number before anything of it has gone out. A refused PROT P ends
// the login as under required explicit TLS.
TEST_F(FtpTls, ImplicitTlsThatFails) {
    struct Case {
        const char* name;
        std::vector<Step> server;
        std::string message; // the start of ErrorMessage
        std::int32_t socketError;
    };
    const Case cases[] = {
        {"a plain greeting",
         {Send("220 Welcome, in plain text\r\n")},
         "500 " + TlsErrorText(tlsHandshakeFailed),
         tlsHandshakeFailed},
        {"the server closes during the handshake",
         {ExpectClientHello(), CloseControl()},
         "500 " + TlsErrorText(tlsClosedDuringHandshake),
         tlsClosedDuringHandshake},
        {"PROT P refused",
         std::vector<Step>{StartControlTls(), Send("220 ready\r\n")} + kUserPass + kPbszOk +
             std::vector<Step>{Expect("PROT P"), Send("534 PROT P refused.\r\n")},
         "534 PROT P refused.", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Begin(ftpTlsImplicit, c.server);
        EXPECT_FALSE(client->Login());
        EXPECT_EQ(client->GetErrorMessage().rfind(c.message, 0), 0u) << client->GetErrorMessage();
        EXPECT_EQ(client->GetSocketError(), c.socketError);
        EXPECT_FALSE(client->DataProtected());
        if (c.socketError != 0) {
            EXPECT_TRUE(RunUntil([&] { return !client->ControlOpen(); }, 10000));
            Finish();
            ExpectNoLoginSent();
        }
    }
}

// Under implicit TLS the default port ("ftp") means 990; a port given wins.
TEST_F(FtpTls, ImplicitTlsDefaultsToPort990) {
    const std::uint16_t unused = FakeFtpServer::UnusedLoopbackPort();
    for (const std::string& port : {std::string("ftp"), std::to_string(unused)}) {
        SCOPED_TRACE(port);
        TFtpClient lone(nullptr);
        lone.HostName = "127.0.0.1";
        lone.Port = port;
        lone.UserName = "user";
        lone.PassWord = "secret";
        lone.TlsMode = ftpTlsImplicit;
        lone.Timeout = 5; // whatever may listen on 990 here, the wait is bounded
        lone.Login();
        EXPECT_EQ(lone.GetCommandSocket()->GetPortNumber(), port == "ftp" ? 990 : unused);
        lone.AbortRequest();
    }
}
