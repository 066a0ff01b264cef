// IPv6 end to end against real servers (vsftpd, pyftpdlib) on ::1: files both
// ways in active mode (EPRT) and passive mode (EPSV), in plain text and in
// TLS; host fields with IPv6 addresses and ports through ftpxfer; names that
// resolve only to ::1, or to ::1 (refusing) and 127.0.0.1 (serving), from a
// private /etc/hosts; and what is said where IPv6 cannot work.
#include "FtpClient.h"
#include "support/ChildProcess.h"
#include "support/NetnsEntry.h"
#include "support/NetnsLab.h"
#include "support/ScratchDir.h"
#include "support/TestFiles.h"
#include "support/TestFtpServer.h"
#include "support/TlsTestPki.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using testfiles::RandomBytes;
using testfiles::ReadFile;
using testfiles::WriteFile;

// Moves files to and from real servers on the IPv6 loopback address and checks both the bytes and
// the commands used to set up the data connections. The first suite drives TFtpClient directly, so
// that it can read the trace line by line and ask whether the data was protected. The second runs
// ftpxfer as a child process, wrapped where needed in a mount namespace with its own hosts file
// and in a network namespace. StartOn supplies the servers for a given address, with a certificate
// taken from the shared Pki when TLS is wanted.
constexpr std::chrono::seconds kHangGuard{120};
constexpr int kTimeoutSeconds = 30; // a hang guard for a loaded machine, not a speed check

// One issuer for the whole process, made on first use. The certificate handed to the servers and
// the CA file given to the client must come from the same one, or the client would not accept the
// server.
tlstest::TestPki& Pki() {
    static tlstest::TestPki pki;
    return pki;
}

// Made once, when a server with TLS is first started. The address ::1 must be among the names,
// because the client connects to that literal and not to a host name.
const tlstest::CertificateFiles& Ipv6Certificate() {
    static const tlstest::CertificateFiles files = [] {
        tlstest::LeafOptions names;
        names.dnsNames = {"localhost"};
        names.ipAddresses = {"::1"};
        return Pki().MakeServer("ipv6", names);
    }();
    return files;
}

// A null result has already been recorded as a test failure, with its reason, but the test runs
// on, so callers must still check the pointer.
std::unique_ptr<TestFtpServer> StartOn(const std::string& kind, const std::string& address, bool tls) {
    ServerPlacement placement;
    placement.address = address;
    ServerTls serverTls;
    if (tls)
        serverTls = ServerTls{Ipv6Certificate().certificate, Ipv6Certificate().key, false};
    std::unique_ptr<TestFtpServer> server = MakeTestFtpServer(kind, placement, serverTls);
    // Filled in beforehand for the case that no server object is made; if there is one, Start is
    // called and has the chance to put its own reason here.
    std::string error = "unknown server kind " + kind;
    if (server == nullptr || !server->Start(&error)) {
        // ADD_FAILURE and not an ASSERT macro, because those return without a value and cannot be
        // used in a function that returns a pointer.
        ADD_FAILURE() << error;
        return nullptr;
    }
    return server;
}

// Matches the start of a line, so a command can be looked for without knowing the arguments behind
// it.
bool Traced(const std::vector<std::string>& trace, const std::string& start) {
    return std::any_of(trace.begin(), trace.end(),
                       [&](const std::string& line) { return line.rfind(start, 0) == 0; });
}

std::string Dump(const std::vector<std::string>& trace) {
    std::string text;
    for (const std::string& line : trace)
        text += "  " + line + "\n";
    return text;
}

class OverIpv6 : public ::testing::TestWithParam<std::string> {
protected:
    testfiles::ScratchDir scratch_{"cadensend_ipv6"};
};

TEST_P(OverIpv6, FilesGoBothWaysInBothModesPlainAndTls) {
    for (const bool tls : {false, true}) {
        std::unique_ptr<TestFtpServer> server = StartOn(GetParam(), "::1", tls);
        ASSERT_NE(server, nullptr);
        ASSERT_EQ(server->Host(), "::1");
        // Both modes use the same running server, so the second one also shows that the first left
        // it in working order.
        for (const bool passive : {false, true}) {
            SCOPED_TRACE(std::string(tls ? "TLS, " : "plain, ") + (passive ? "passive" : "active"));
            // Declared before the client so that it is destroyed after it: OnDisplay keeps a
            // reference to this vector and may be called for as long as the client exists.
            std::vector<std::string> trace;
            TFtpClient client(nullptr);
            client.HostName = server->Host();
            client.Port = std::to_string(server->Port());
            client.UserName = server->User();
            client.PassWord = server->Password();
            client.Timeout = kTimeoutSeconds;
            client.Passive = passive;
            client.TlsMode = tls ? ftpTlsRequired : ftpTlsOff;
            client.TlsCaFile = Pki().CaFile();
            client.OnDisplay = [&](TObject*, std::string& line) { trace.push_back(line); };
            // ChangeType is called only if the login succeeded, so the error message printed
            // belongs to the step that failed.
            ASSERT_TRUE(client.Login() && client.ChangeType()) << client.GetErrorMessage() << Dump(trace);
            // The name contains both the protection and the mode, so a copy left by an earlier
            // round cannot be mistaken for this one.
            const std::string name = std::string(tls ? "tls-" : "plain-") + (passive ? "passive" : "active");
            // That is 716807 bytes, 7 more than a multiple of 1024, so the last block is a partial
            // one.
            const std::string bytes = RandomBytes(700 * 1024 + 7, passive ? 1 : 2);
            WriteFile(scratch_.Path() / name, bytes);
            client.LocalFileName = (scratch_.Path() / name).string();
            client.HostFileName = name;
            ASSERT_TRUE(client.Store()) << client.GetErrorMessage() << Dump(trace);
            EXPECT_TRUE(ReadFile(server->Root() / name) == bytes) << "the server's copy differs";
            client.LocalFileName = (scratch_.Path() / (name + ".back")).string();
            ASSERT_TRUE(client.Fetch()) << client.GetErrorMessage() << Dump(trace);
            EXPECT_TRUE(ReadFile(scratch_.Path() / (name + ".back")) == bytes)
                << "the downloaded copy differs";
            client.Logout();
            if (passive) {
                // PASV and PORT can carry only IPv4 addresses. Their absence is checked as well,
                // so that trying one of them first and then recovering would not pass.
                EXPECT_TRUE(Traced(trace, "> EPSV")) << Dump(trace);
                EXPECT_FALSE(Traced(trace, "> PASV")) << Dump(trace);
            } else {
                // The 2 stands for IPv6 in this command. The port behind the address differs from
                // run to run, so the compared text stops before it.
                EXPECT_TRUE(Traced(trace, "> EPRT |2|::1|")) << Dump(trace);
                EXPECT_FALSE(Traced(trace, "> PORT")) << Dump(trace);
            }
            EXPECT_EQ(client.DataProtected(), tls);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, OverIpv6, ::testing::ValuesIn(TestFtpServerKinds()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

// ftpxfer, optionally with a private /etc/hosts as the only source of names
// (no look-up leaves the machine) in a mount namespace of its own,
// optionally inside a network namespace.
class Ftpxfer6 : public ::testing::Test {
protected:
    // The shared servers are stopped when the suite ends instead of being left to the destruction
    // of static objects at process exit.
    static void TearDownTestSuite() { servers_.Clear(); }

    // The server argument supplies just the user and the password; where to connect must be in the
    // options. This lets tests name hosts at which that server is not found at all.
    ChildResult Run(const std::vector<std::string>& options, const TestFtpServer& server,
                    const std::string& hosts = "", const std::string& netns = "") {
        WriteFile(scratch_.Path() / "up.txt", "sent over whichever family answered");
        std::vector<std::string> argv = {FTPXFER_PATH, "put",
                                         "--user",     server.User(),
                                         "--remote",   "up.txt",
                                         "--local",    (scratch_.Path() / "up.txt").string(),
                                         "--timeout",  std::to_string(kTimeoutSeconds)};
        argv.insert(argv.end(), options.begin(), options.end());
        // An empty hosts text means the machine's own name look-up is used and no mount namespace
        // is made.
        if (!hosts.empty()) {
            WriteFile(scratch_.Path() / "hosts", hosts);
            WriteFile(scratch_.Path() / "nsswitch.conf", "hosts: files\n");
            // The mounts are seen only inside the namespace that unshare makes, so the machine's
            // own files stay as they are. The final exec replaces the shell, so the exit status is
            // that of ftpxfer itself.
            const std::string script =
                "mount --bind '" + (scratch_.Path() / "hosts").string() + "' /etc/hosts && mount --bind '" +
                (scratch_.Path() / "nsswitch.conf").string() + "' /etc/nsswitch.conf && exec \"$@\"";
            // The last "sh" fills $0 of the script. Without it the path of ftpxfer would land
            // there, and "$@" would start with "put".
            std::vector<std::string> wrapped = {"unshare", "-m", "sh", "-c", script, "sh"};
            wrapped.insert(wrapped.end(), argv.begin(), argv.end());
            argv = wrapped;
        }
        // The network namespace is entered outermost, around unshare and the shell. The guard of
        // 120 seconds is well above the 30 given to --timeout, so ftpxfer has time to give up by
        // itself and say why.
        return RunChild(CommandInNetns(netns, argv), {"FTP_PASSWORD=" + server.Password()}, kHangGuard);
    }

    static SharedTestFtpServers servers_;
    testfiles::ScratchDir scratch_{"cadensend_ftpxfer6"};
};

SharedTestFtpServers Ftpxfer6::servers_;

TEST_F(Ftpxfer6, HostFieldsNamesAndBothFamilies) {
    // This server belongs to the test, while the IPv4 one below belongs to servers_ and must not
    // be deleted here.
    std::unique_ptr<TestFtpServer> v6 = StartOn("vsftpd", "::1", false);
    ASSERT_NE(v6, nullptr);
    TestFtpServer* v4 = servers_.Get("vsftpd");
    ASSERT_NE(v4, nullptr) << servers_.StartError("vsftpd");
    const std::string v6Port = std::to_string(v6->Port());
    const std::string v4Port = std::to_string(v4->Port());
    struct Case {
        const char* name;
        TestFtpServer* server;
        std::vector<std::string> options;
        std::string hosts;
    };
    // The name with two addresses, and localhost in both cases, lead to a server on just one of
    // the loopbacks. Such a run succeeds only if the client goes on to the other address when the
    // first one it tries refuses.
    const Case cases[] = {
        {"[::1]:PORT", v6.get(), {"--host", "[::1]:" + v6Port}, ""},
        {"::1 and --port", v6.get(), {"--host", "::1", "--port", v6Port}, ""},
        {"[::1] passive", v6.get(), {"--host", "[::1]", "--port", v6Port, "--passive"}, ""},
        {"127.0.0.1:PORT", v4, {"--host", "127.0.0.1:" + v4Port}, ""},
        {"a name only for ::1",
         v6.get(),
         {"--host", "six.cadensend.test:" + v6Port},
         "::1 six.cadensend.test\n"},
        {"a name for ::1, which refuses, and 127.0.0.1",
         v4,
         {"--host", "both.cadensend.test:" + v4Port},
         "::1 both.cadensend.test\n127.0.0.1 both.cadensend.test\n"},
        // Debian's own /etc/hosts names both loopbacks localhost.
        {"localhost, served on ::1",
         v6.get(),
         {"--host", "localhost:" + v6Port},
         "127.0.0.1 localhost\n::1 localhost ip6-localhost ip6-loopback\n"},
        {"localhost, served on 127.0.0.1",
         v4,
         {"--host", "localhost:" + v4Port},
         "127.0.0.1 localhost\n::1 localhost ip6-localhost ip6-loopback\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ignored;
        // The cases share two servers and one remote name. Without the removal, a file from an
        // earlier case would make the content check pass even if this upload went elsewhere.
        fs::remove(c.server->Root() / "up.txt", ignored);
        const ChildResult run = Run(c.options, *c.server, c.hosts);
        EXPECT_EQ(run.exitCode, 0) << run.errorOutput;
        EXPECT_EQ(ReadFile(c.server->Root() / "up.txt"), "sent over whichever family answered");
    }
}

TEST_F(Ftpxfer6, WhatCannotWorkIsSaid) {
    TestFtpServer* v4 = servers_.Get("vsftpd");
    ASSERT_NE(v4, nullptr) << servers_.StartError("vsftpd");
    // Refused with status 2 as a bad argument, before any name is looked up; the cases below get
    // as far as the network and end with 1.
    const ChildResult bad = Run({"--host", "[::1]x"}, *v4);
    EXPECT_EQ(bad.exitCode, 2);
    EXPECT_EQ(LastLine(bad.errorOutput),
              "--host '[::1]x' is no host name with an optional port from 1 to 65535.");
    // The private hosts file knows only localhost and no other source is asked, so the look-up
    // fails at once and in the same way on every machine.
    const ChildResult nowhere = Run({"--host", "nowhere.cadensend.test"}, *v4, "127.0.0.1 localhost\n");
    EXPECT_EQ(nowhere.exitCode, 1);
    EXPECT_EQ(LastLine(nowhere.errorOutput),
              "500 Host not found: nowhere.cadensend.test (Winsock error #11001)");

    // A network of IPv4 only: an IPv6 server address has no route from it.
    std::string why;
    // Skips just the rest of this test: the checks above have been made by now, and a failure
    // among them still counts.
    if (!NetnsLab::NamespacesAvailable(&why))
        GTEST_SKIP() << "network namespaces cannot be made here: " << why;
    NetnsLab lab;
    std::string error;
    ASSERT_TRUE(lab.Up(LabTopology::Link, &error)) << error;
    const std::string client = lab.Namespace(LabRole::Client);
    // The address is given as a literal, so no hosts file is needed, and the message repeats the
    // address alone.
    const ChildResult literal = Run({"--host", "fd00::2"}, *v4, "", client);
    EXPECT_EQ(literal.exitCode, 1);
    EXPECT_EQ(LastLine(literal.errorOutput),
              "500 Network is unreachable: this host has no IPv6 route to fd00::2 (Winsock error #10051)");
    // Same address, but reached through a name: the message must now give the name with the
    // address behind it, which tells the user what the name was resolved to.
    const ChildResult named =
        Run({"--host", "far.cadensend.test"}, *v4, "fd00::2 far.cadensend.test\n", client);
    EXPECT_EQ(named.exitCode, 1);
    EXPECT_EQ(LastLine(named.errorOutput), "500 Network is unreachable: this host has no IPv6 route to "
                                           "far.cadensend.test (fd00::2) (Winsock error #10051)");
}

} // namespace
