// The server's host key is judged before anything of the user's is sent:
// an unknown or changed key ends the login with the fingerprint, and the
// server's own log shows that no way of logging in was even tried; a pinned
// fingerprint, a hashed known_hosts entry or the SSH agent let it in.
#include "SftpClient.h"
#include "support/ChildProcess.h"
#include "support/ScratchDir.h"
#include "support/ServerDaemon.h"
#include "support/SshdServer.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <thread>

namespace fs = std::filesystem;

namespace {

// Checks when TSftpClient accepts a server's host key, which key type it asks for, and that it can
// log in through an SSH agent, all against one sshd shared by the suite. Each test prepares its
// own known_hosts file or pin, passes the client through Configure, and then looks at the result
// of Login, the error text and the host key reported. The expected values come from OpenSSH's own
// tools and from the server's log, not from the client under test.
constexpr std::chrono::seconds kToolGuard{60};

class SftpHostKeys : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server_ = new SshdServer();
        std::string error;
        // A failed start leaves server_ null and its text in startError_, so each test then fails
        // in SetUp with the reason instead of using a server that is not there.
        if (!server_->Start(&error)) {
            startError_ = error;
            delete server_;
            server_ = nullptr;
        }
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override { ASSERT_NE(server_, nullptr) << startError_; }

    // Gives the client a valid password, so a refused login is down to the host key and not to
    // missing credentials. The agent is off to keep one running on the tester's machine out of the
    // result; a test that wants other settings changes them after this call.
    void Configure(TSftpClient& client, const fs::path& knownHosts) {
        client.HostName = server_->Host();
        client.Port = std::to_string(server_->Port());
        client.UserName = server_->User();
        client.PassWord = server_->Password();
        client.KnownHostsFiles = {knownHosts.string()};
        client.UseAgent = false;
        client.Timeout = 20;
    }

    // The fingerprints of the server's host keys, as ssh-keygen prints them.
    std::set<std::string> ServerFingerprints() {
        std::set<std::string> found;
        // Both types are collected because the server may present either key, depending on what
        // the two sides agree on.
        for (const char* type : {"ed25519", "ecdsa"}) {
            const ChildResult listed =
                RunChild({"ssh-keygen", "-l", "-E", "sha256", "-f", server_->HostKey(type).string() + ".pub"},
                         {}, kToolGuard);
            std::istringstream words(listed.output);
            std::string bits, fingerprint;
            // ssh-keygen -l prints the key length, the fingerprint, the comment and the type, as
            // in "256 SHA256:... name (ED25519)", so the second word is the one wanted.
            words >> bits >> fingerprint;
            found.insert(fingerprint);
        }
        return found;
    }

    // Lines of the server's log for a way of logging in tried by a client.
    std::size_t LoginAttemptsLogged() {
        // The log covers the server's whole run, other tests' logins included, so a count means
        // something only when compared with an earlier one.
        const std::string log = server_->Log();
        std::size_t count = 0;
        for (std::size_t at = log.find("userauth-request"); at != std::string::npos;
             at = log.find("userauth-request", at + 1))
            ++count;
        return count;
    }

    static SshdServer* server_;
    static std::string startError_;
    testfiles::ScratchDir scratch_{"cadensend_hostkeys"};
};

SshdServer* SftpHostKeys::server_ = nullptr;
std::string SftpHostKeys::startError_;

TEST_F(SftpHostKeys, UnknownAndChangedKeysEndTheLoginBeforeAnySecretIsSent) {
    // Another key of each type for the server's [host]:port: "changed".
    const fs::path changed = scratch_.Path() / "changed_hosts";
    std::string entries;
    // Wrong keys of both types are written, so whichever type the server presents there is an
    // entry that contradicts it. With one type only, the other could pass for unknown instead of
    // changed.
    for (const char* type : {"ed25519", "ecdsa"}) {
        const fs::path other = scratch_.Path() / (std::string("other_") + type);
        ASSERT_EQ(RunChild({"ssh-keygen", "-q", "-t", type, "-N", "", "-f", other.string()}, {}, kToolGuard)
                      .exitCode,
                  0);
        // A known_hosts line is the host, then the key type and the key. The .pub file already
        // holds the last two and ends in a newline, so the entries can simply be joined; a port
        // other than 22 needs the [host]:port form.
        entries += "[" + server_->Host() + "]:" + std::to_string(server_->Port()) + " " +
                   testfiles::ReadFile(other.string() + ".pub");
    }
    testfiles::WriteFile(changed, entries);
    const fs::path empty = scratch_.Path() / "empty_hosts";
    testfiles::WriteFile(empty, "");

    const struct {
        const char* name;
        fs::path file;
        const char* said;
    } cases[] = {{"unknown", empty, "is not trusted"},
                 {"changed", changed, "has changed since it was trusted"},
                 {"missing file", scratch_.Path() / "none", "is not trusted"}};
    const std::set<std::string> fingerprints = ServerFingerprints();
    // Taken before the first login, as tests run earlier may have left requests in the shared log.
    const std::size_t attemptsBefore = LoginAttemptsLogged();
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        TSftpClient client(nullptr);
        Configure(client, row.file);
        EXPECT_FALSE(client.Login());
        EXPECT_EQ(client.GetRequestError(), sftpErrorHostKey);
        EXPECT_NE(client.GetErrorMessage().find(row.said), std::string::npos) << client.GetErrorMessage();
        // The fingerprint shown to the user must be one that ssh-keygen computed from the server's
        // key files, not merely look like one.
        EXPECT_EQ(fingerprints.count(client.GetHostKey().fingerprint), 1u) << client.GetHostKey().fingerprint;
        EXPECT_NE(client.GetErrorMessage().find(client.GetHostKey().fingerprint), std::string::npos);
        EXPECT_FALSE(client.Connected());
    }
    // sshd logs every authentication request at DEBUG1, "none" included.
    EXPECT_EQ(LoginAttemptsLogged(), attemptsBefore) << server_->Log();
}

TEST_F(SftpHostKeys, APinOrAHashedEntryTrustsTheKey) {
    TSftpClient probe(nullptr);
    // The refused login still reports the host key, which is how the fingerprint to pin is learned
    // here.
    Configure(probe, scratch_.Path() / "none");
    EXPECT_FALSE(probe.Login());
    const std::string fingerprint = probe.GetHostKey().fingerprint;
    ASSERT_EQ(fingerprint.rfind("SHA256:", 0), 0u);
    // OpenSSH prints fingerprints without base64 padding, and a pin copied from there has to match
    // as text.
    EXPECT_EQ(fingerprint.find('='), std::string::npos);

    TSftpClient pinned(nullptr);
    Configure(pinned, scratch_.Path() / "none");
    pinned.TrustedKeys = {fingerprint};
    EXPECT_TRUE(pinned.Login()) << pinned.GetErrorMessage();

    // A pin that is not this key's, with no known_hosts entry: changed.
    TSftpClient wrongPin(nullptr);
    Configure(wrongPin, scratch_.Path() / "none");
    wrongPin.TrustedKeys = {"SHA256:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"};
    EXPECT_FALSE(wrongPin.Login());
    EXPECT_NE(wrongPin.GetErrorMessage().find("has changed"), std::string::npos)
        << wrongPin.GetErrorMessage();

    const fs::path hashed = scratch_.Path() / "hashed_hosts";
    // ssh-keygen -H rewrites the file in place, so it works on a copy and the server's own
    // known_hosts stays readable for the other tests.
    testfiles::WriteFile(hashed, testfiles::ReadFile(server_->KnownHosts()));
    ASSERT_EQ(RunChild({"ssh-keygen", "-q", "-H", "-f", hashed.string()}, {}, kToolGuard).exitCode, 0);
    // Proves the host name is really gone, so the login below can find its entry only through the
    // hash.
    ASSERT_EQ(testfiles::ReadFile(hashed).find(server_->Host()), std::string::npos);
    // Lines libssh2 cannot read come first: they must not hide the entries.
    testfiles::WriteFile(hashed, "@cert-authority *.example.com ssh-ed25519 AAAA\nnot a line\n" +
                                     testfiles::ReadFile(hashed));
    TSftpClient known(nullptr);
    Configure(known, hashed);
    EXPECT_TRUE(known.Login()) << known.GetErrorMessage();
}

// OpenSSH's client asks first for a key of a type it knows for the host; so
// must this client, or a host whose other key is not known would look unknown.
TEST_F(SftpHostKeys, TheServerIsAskedForTheKeyTypeKnownForIt) {
    // Each file knows just one of the server's two keys. A client that always took the same type
    // would pass for one of them and find the other unknown, so both types are needed to show that
    // the file decides.
    for (const char* type : {"ed25519", "ecdsa"}) {
        for (const bool hashed : {false, true}) {
            SCOPED_TRACE(std::string(type) + (hashed ? " hashed" : " plain"));
            const fs::path file = scratch_.Path() / (std::string(type) + (hashed ? "_hashed" : "_plain"));
            testfiles::WriteFile(file, "[" + server_->Host() + "]:" + std::to_string(server_->Port()) + " " +
                                           testfiles::ReadFile(server_->HostKey(type).string() + ".pub"));
            if (hashed) {
                ASSERT_EQ(RunChild({"ssh-keygen", "-q", "-H", "-f", file.string()}, {}, kToolGuard).exitCode,
                          0);
            }
            TSftpClient client(nullptr);
            Configure(client, file);
            EXPECT_TRUE(client.Login()) << client.GetErrorMessage();
            // A part of the name is enough: "ed25519" is found in "ssh-ed25519", and "ecdsa" in
            // "ecdsa-sha2-nistp256".
            EXPECT_NE(client.GetHostKey().type.find(type), std::string::npos) << client.GetHostKey().type;
        }
    }
}

TEST_F(SftpHostKeys, TheAgentLogsIn) {
    const fs::path socket = scratch_.Path() / "agent.sock";
    ServerDaemon agent;
    std::string error;
    // With -D the agent stays in the foreground, so the process started here is the agent itself
    // and not a parent that exits at once.
    ASSERT_TRUE(agent.Start({"/usr/bin/ssh-agent", "-D", "-a", socket.string()},
                            scratch_.Path() / "agent.log", &error))
        << error;
    // The socket appears some time after the process starts. The wait is at most 200 times 50 ms,
    // 10 seconds; if it runs out, ssh-add fails next.
    for (int tries = 0; tries < 200 && !fs::exists(socket); ++tries)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const std::string auth = "SSH_AUTH_SOCK=" + socket.string();
    ASSERT_EQ(RunChild({"ssh-add", server_->ClientKey().string()}, {auth}, kToolGuard).exitCode, 0);

    const char* before = std::getenv("SSH_AUTH_SOCK");
    // Copied because the setenv below may invalidate the text that getenv returned; afterwards the
    // pointer is only compared with null.
    const std::string saved = before != nullptr ? before : "";
    ::setenv("SSH_AUTH_SOCK", socket.c_str(), 1);
    TSftpClient client(nullptr);
    Configure(client, server_->KnownHosts());
    client.UseAgent = true;
    // Without a password, a login that works must have come from the agent's key.
    client.PassWord.clear();
    // The result is kept and asserted only after the environment is restored, since a failed
    // ASSERT returns at once and would leave later tests with this agent's socket.
    const bool loggedIn = client.Login();
    if (before != nullptr)
        ::setenv("SSH_AUTH_SOCK", saved.c_str(), 1);
    else
        ::unsetenv("SSH_AUTH_SOCK");
    ASSERT_TRUE(loggedIn) << client.GetErrorMessage();
    EXPECT_NE(client.TriedMethods().find("the SSH agent (accepted)"), std::string::npos)
        << client.TriedMethods();
}

} // namespace
