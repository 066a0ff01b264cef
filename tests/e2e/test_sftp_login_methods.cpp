// When every way of logging in fails, the text names each one tried, in the
// order they were tried (the agent with its number of keys, the key file,
// the password), and each one left out with why, against sshd offering
// only some methods.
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
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The time limit for each run of ssh-keygen and ssh-add.
constexpr std::chrono::seconds kToolGuard{60};

// One sshd per AuthenticationMethods value (and for RSA keys signed with
// SHA-1 taken or not), started when a row first needs it.
SshdServer* ServerTaking(const std::string& methods, std::string* error, bool acceptSha1Rsa = false) {
    // Static, so the servers outlive the single test and are shared by all tests of this file in
    // the same process. The second part of the key keeps the two RSA settings apart: "publickey"
    // and "publickey sha1" are two servers.
    static std::map<std::string, std::unique_ptr<SshdServer>> servers;
    // A reference into the map: an unknown key creates an empty slot, and the server made below is
    // stored straight into it.
    std::unique_ptr<SshdServer>& server = servers[methods + (acceptSha1Rsa ? " sha1" : "")];
    if (!server) {
        SshdServer::Options options;
        options.authMethods = methods;
        options.acceptSha1Rsa = acceptSha1Rsa;
        server = std::make_unique<SshdServer>(options);
        // A server that fails to start is dropped from its slot, so the next call tries again
        // instead of handing out one that does not run. The caller gets null, with the reason in
        // `error`.
        if (!server->Start(error)) {
            server.reset();
            return nullptr;
        }
    }
    return server.get();
}

// Every test gets fresh keys and an agent of its own, while the servers are shared. agent_ is
// declared after scratch_ and so is destroyed before the directory that holds its socket and log.
class SftpLoginMethods : public ::testing::Test {
protected:
    void SetUp() override {
        // These two keys are never added to a server's authorized keys, so whatever offers them is
        // refused. AgentHolds builds the same names from a number, which limits its count to 2.
        for (const char* name : {"stranger1", "stranger2"})
            MakeKey(name, "");
        MakeKey("sealed", "sealed words");
        MakeKey("rsa", "", "rsa");
        const fs::path socket = scratch_.Path() / "agent.sock";
        std::string error;
        // With -D ssh-agent stays in the foreground instead of forking away, so it remains the
        // process that was started here; -a puts the socket at a path the test knows.
        ASSERT_TRUE(agent_.Start({"/usr/bin/ssh-agent", "-D", "-a", socket.string()},
                                 scratch_.Path() / "agent.log", &error))
            << error;
        // Waits until the socket exists, for at most 400 times 25 ms, which is 10 seconds.
        for (int tries = 0; tries < 400 && !fs::exists(socket); ++tries)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        agentSocket_ = socket.string();
    }

    // Makes NAME and NAME.pub in the scratch directory, with an empty passphrase for an open key.
    // It returns void because the ASSERT macros need that, and a failed one leaves only this
    // function, not the test that called it.
    void MakeKey(const std::string& name, const std::string& passphrase,
                 const std::string& type = "ed25519") {
        const fs::path file = scratch_.Path() / name;
        ASSERT_EQ(
            RunChild({"ssh-keygen", "-q", "-t", type, "-N", passphrase, "-C", name, "-f", file.string()}, {},
                     kToolGuard)
                .exitCode,
            0);
    }

    // The agent holds `count` keys the server does not know.
    void AgentHolds(int count) {
        std::vector<std::string> names;
        // A count of 2 gives stranger1 and stranger2; a count of 0 gives no names, which leaves
        // the agent running but empty.
        for (int i = 1; i <= count; ++i)
            names.push_back("stranger" + std::to_string(i));
        AgentHoldsKeys(names);
    }

    // Empties the agent first, so that it holds exactly the named keys whatever an earlier row
    // loaded. The expected texts state the number of keys, and a leftover would change it. The
    // socket's address goes to the two tools only; the client under test reads it from this
    // process's own environment, which the tests set themselves.
    void AgentHoldsKeys(const std::vector<std::string>& names) {
        const std::string auth = "SSH_AUTH_SOCK=" + agentSocket_;
        ASSERT_EQ(RunChild({"ssh-add", "-D"}, {auth}, kToolGuard).exitCode, 0);
        for (const std::string& name : names)
            ASSERT_EQ(RunChild({"ssh-add", (scratch_.Path() / name).string()}, {auth}, kToolGuard).exitCode,
                      0);
    }

    // Replaces client_, so the pointer from an earlier call is dead once this is called again. No
    // password is set, which leaves the key file and the agent as the ways to log in.
    TSftpClient* ClientOf(const SshdServer& server, const std::string& keyFile) {
        client_ = std::make_unique<TSftpClient>(nullptr);
        client_->HostName = server.Host();
        client_->Port = std::to_string(server.Port());
        client_->UserName = server.User();
        client_->IdentityFile = keyFile;
        client_->KnownHostsFiles = {server.KnownHosts().string()};
        client_->Timeout = 20;
        return client_.get();
    }

    fs::path Key(const char* name) const { return scratch_.Path() / name; }

    testfiles::ScratchDir scratch_{"cadensend_login_methods"};
    ServerDaemon agent_;
    std::string agentSocket_;
    std::unique_ptr<TSftpClient> client_;
};

TEST_F(SftpLoginMethods, TheRefusalNamesEveryWayTriedInOrder) {
    const std::string stranger = Key("stranger1").string();
    const std::string sealed = Key("sealed").string();
    // The five rows need three servers, as "any" and "publickey" come twice. In "the password
    // only" the agent holds 2 keys, yet the expected text does not mention it: where the server
    // takes no keys, one remark about the key file stands for them.
    const struct {
        const char* name;
        const char* methods;
        int agentKeys; // -1: no agent
        std::string keyFile;
        bool password;
        // What follows "The server refused the login of USER: " up to the very end of the message.
        std::string tried;
    } rows[] = {
        {"everything refused", "any", 2, stranger, true,
         "tried the SSH agent with 2 keys (refused), the key file " + stranger +
             " (refused by the server), the password (refused). It takes: publickey,password."},
        {"keys only", "publickey", 1, stranger, true,
         "tried the SSH agent with 1 key (refused), the key file " + stranger +
             " (refused by the server), not the password (the server takes none). It takes: publickey."},
        {"the password only", "password", 2, stranger, true,
         "tried not the key file (the server takes no keys), the password (refused). It takes: password."},
        {"a sealed key without its passphrase", "any", -1, sealed, true,
         "tried not the key file " + sealed +
             " (it needs a passphrase and none was given), the password (refused). It takes: "
             "publickey,password."},
        {"nothing to offer", "publickey", -1, "", false,
         "nothing could be tried (no password, no key file, no SSH agent). It takes: publickey."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::string error;
        SshdServer* server = ServerTaking(row.methods, &error);
        ASSERT_NE(server, nullptr) << error;
        // Zero or more fills the agent and points the environment at it. For -1 the variable is
        // removed, or the client would still find the agent of the row before, or that of the
        // person running the tests.
        if (row.agentKeys >= 0) {
            AgentHolds(row.agentKeys);
            ::setenv("SSH_AUTH_SOCK", agentSocket_.c_str(), 1);
        } else {
            ::unsetenv("SSH_AUTH_SOCK");
        }
        TSftpClient client(nullptr);
        client.HostName = server->Host();
        client.Port = std::to_string(server->Port());
        client.UserName = server->User();
        // A wrong password that contains the right one, so the search for the right one at the end
        // of the loop also finds this one if the client ever quotes it.
        client.PassWord = row.password ? "not-" + server->Password() : "";
        client.IdentityFile = row.keyFile;
        client.KnownHostsFiles = {server->KnownHosts().string()};
        client.Timeout = 20;
        EXPECT_FALSE(client.Login());
        EXPECT_EQ(client.GetRequestError(), sftpErrorLogin) << client.GetErrorMessage();
        const std::string message = client.GetErrorMessage();
        const std::string refusal = "The server refused the login of " + server->User() + ": " + row.tried;
        // The sizes are unsigned: with a message shorter than the refusal, the subtraction below
        // would wrap around to a huge offset and substr would throw. This check ends the test with
        // the message shown instead.
        ASSERT_GE(message.size(), refusal.size()) << message;
        // Only the end is compared, so the client may put words of its own before the refusal, but
        // nothing may follow it.
        EXPECT_EQ(message.substr(message.size() - refusal.size()), refusal) << message;
        EXPECT_EQ(message.find(server->Password()), std::string::npos) << "no secret in the text";
    }
    ::unsetenv("SSH_AUTH_SOCK");
}

// What was tried before the way that let the user in is kept as well.
TEST_F(SftpLoginMethods, ALoginKeepsTheWaysTriedBeforeTheOneTaken) {
    std::string error;
    SshdServer* server = ServerTaking("any", &error);
    ASSERT_NE(server, nullptr) << error;
    AgentHolds(1);
    ::setenv("SSH_AUTH_SOCK", agentSocket_.c_str(), 1);
    TSftpClient client(nullptr);
    client.HostName = server->Host();
    client.Port = std::to_string(server->Port());
    client.UserName = server->User();
    client.PassWord = server->Password();
    // The agent holds stranger1 and the file is stranger2, so the two refusals in the expected
    // text come from two different keys.
    client.IdentityFile = Key("stranger2").string();
    client.KnownHostsFiles = {server->KnownHosts().string()};
    client.Timeout = 20;
    // The result is kept so that SSH_AUTH_SOCK is removed before the ASSERT, which returns from
    // the test at once when it fails.
    const bool loggedIn = client.Login();
    ::unsetenv("SSH_AUTH_SOCK");
    ASSERT_TRUE(loggedIn) << client.GetErrorMessage();
    // Compared whole: the two refused ways in their order, then the accepted one last.
    EXPECT_EQ(client.TriedMethods(), "the SSH agent with 1 key (refused), the key file " +
                                         Key("stranger2").string() +
                                         " (refused by the server), the password (accepted)");
    client.Logout();
}

// The library signs with RSA keys the SHA-1 way that current sshd refuses:
// the refusal says so, for the key file and for the agent's key, and the
// same key logs in where sshd takes SHA-1. An ed25519 key's refusal carries
// no such word (the table above).
TEST_F(SftpLoginMethods, ARefusedRsaKeySaysItIsSignedWithSha1) {
    const std::string rsa = Key("rsa").string();
    const std::string rsaPublic = testfiles::ReadFile(rsa + ".pub");
    std::string error;
    // The two servers differ only in whether they accept SHA-1 signatures, so a different outcome
    // for the same key can only come from the way it is signed.
    SshdServer* strict = ServerTaking("publickey", &error);
    ASSERT_NE(strict, nullptr) << error;
    SshdServer* lenient = ServerTaking("publickey", &error, true);
    ASSERT_NE(lenient, nullptr) << error;
    // Adds the RSA key to what each server already accepts by reading the file and writing it back
    // longer. Without it the strict server would refuse the key as unknown, and the test would say
    // nothing about signatures. The strict server is the one other tests use for "publickey"; the
    // stranger keys stay unknown to it.
    for (SshdServer* server : {strict, lenient})
        testfiles::WriteFile(server->AuthorizedKeys(),
                             testfiles::ReadFile(server->AuthorizedKeys()) + rsaPublic);
    // Starts right after the word "refused" and brings the closing parenthesis, which is why the
    // texts in the rows leave theirs open.
    const std::string hint =
        "; an RSA key is signed with SHA-1 here, which many servers refuse; an Ed25519 or ECDSA key works)";
    const struct {
        const char* name;
        bool agent;
        std::string keyFile;
        std::string tried;
    } rows[] = {
        {"the key file", false, rsa, "the key file " + rsa + " (refused by the server" + hint},
        {"the agent", true, "", "the SSH agent with 1 key (refused" + hint},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // For the key file the agent is taken out of the environment, and for the agent the key
        // file is empty, so each row offers the key in one way only.
        if (row.agent) {
            AgentHoldsKeys({"rsa"});
            ::setenv("SSH_AUTH_SOCK", agentSocket_.c_str(), 1);
        } else {
            ::unsetenv("SSH_AUTH_SOCK");
        }
        TSftpClient* refused = ClientOf(*strict, row.keyFile);
        EXPECT_FALSE(refused->Login());
        // The whole message is compared here, so no other method may appear in it.
        EXPECT_EQ(refused->GetErrorMessage(), "The server refused the login of " + strict->User() +
                                                  ": tried " + row.tried + ". It takes: publickey.");
        // This destroys the client behind `refused`, so everything asked of that one has to come
        // before this line.
        TSftpClient* taken = ClientOf(*lenient, row.keyFile);
        EXPECT_TRUE(taken->Login()) << taken->GetErrorMessage();
        // The hint belongs to a refusal; a key that was accepted must not carry it.
        EXPECT_EQ(taken->TriedMethods().find("SHA-1"), std::string::npos) << taken->TriedMethods();
        taken->Logout();
    }
    ::unsetenv("SSH_AUTH_SOCK");
}

} // namespace
