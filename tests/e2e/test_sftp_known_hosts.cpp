// known_hosts files as OpenSSH writes and users edit them, against servers
// with one host key each (ed25519, ECDSA, RSA with SHA-2 signatures only,
// and one on ::1), judged as OpenSSH's client judges them: plain, hashed and
// shared lines trust the key, and so does the host's entry without the port;
// another key (of the server's type, or of other types only) is a change,
// except on the entry without the port; a revoked key and a certificate
// authority refuse; nothing of the user's is sent to a server not trusted.
#include "SftpClient.h"
#include "support/AsyncsshServer.h"
#include "support/ChildProcess.h"
#include "support/ScratchDir.h"
#include "support/SftpClientFor.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The time limit handed to RunChild for each ssh-keygen run.
constexpr std::chrono::seconds kToolGuard{60};

// The first three fields of a known_hosts line, kept apart so that the cases can put them together
// again with another name, marker or key.
struct ServerKey {
    std::string name; // "[127.0.0.1]:PORT"
    std::string type; // "ssh-ed25519"
    std::string blob; // base64
};

// Takes the fields of the first line in the known_hosts file that belongs to the server.
// Extraction stops at white space, so anything after the third field is left unread. The name
// includes the port, which is why it has to be read after Start.
ServerKey KeyOf(const AsyncsshServer& server) {
    std::istringstream line(testfiles::ReadFile(server.KnownHosts()));
    ServerKey key;
    line >> key.name >> key.type >> key.blob;
    return key;
}

class SftpKnownHosts : public ::testing::Test {
protected:
    // Another key of a type, as "TYPE BASE64".
    std::string OtherKey(const std::string& type) {
        // Translates the type as known_hosts spells it into the word ssh-keygen takes after -t. A
        // type missing from the table makes at() throw, so a new server kind whose type is passed
        // to OtherKey needs an entry here.
        const std::map<std::string, std::string> keygen = {
            {"ssh-ed25519", "ed25519"}, {"ecdsa-sha2-nistp256", "ecdsa"}, {"ssh-rsa", "rsa"}};
        const fs::path file = scratch_.Path() / ("other_" + keygen.at(type));
        // Each type's pair is made once per test and reused by later rows. Without this check
        // ssh-keygen would find the file there and ask whether to overwrite it.
        if (!fs::exists(file)) {
            EXPECT_EQ(
                RunChild({"ssh-keygen", "-q", "-t", keygen.at(type), "-N", "", "-C", "", "-f", file.string()},
                         {}, kToolGuard)
                    .exitCode,
                0);
        }
        // A public key file reads "TYPE BASE64 comment"; only the first two fields belong in a
        // known_hosts entry.
        std::istringstream line(testfiles::ReadFile(file.string() + ".pub"));
        std::string keyType, blob;
        line >> keyType >> blob;
        return keyType + " " + blob;
    }

    // Writes the text and lets ssh-keygen -H replace the host names by hashes in place, so the
    // client is tested on what the real tool produces. Every call uses the same path, and an
    // earlier result is overwritten.
    fs::path Hashed(const std::string& text) {
        const fs::path file = scratch_.Path() / "hashed";
        testfiles::WriteFile(file, text);
        EXPECT_EQ(RunChild({"ssh-keygen", "-q", "-H", "-f", file.string()}, {}, kToolGuard).exitCode, 0);
        return file;
    }

    testfiles::ScratchDir scratch_{"cadensend_known_hosts"};
};

TEST_F(SftpKnownHosts, EntriesAndMarkersAsOpenSshReadsThem) {
    // Each server shows a single host key, so the key that the client meets is known in advance
    // and a row can name the same type or a different one on purpose.
    const struct {
        const char* name;
        std::vector<std::string> options;
    } servers[] = {{"ed25519", {"--host-key", "ssh-ed25519"}},
                   {"ecdsa", {"--host-key", "ecdsa-sha2-nistp256"}},
                   {"rsa", {"--host-key", "ssh-rsa"}},
                   {"ipv6", {"--host-key", "ssh-ed25519", "--listen", "::1"}}};
    for (const auto& kind : servers) {
        SCOPED_TRACE(kind.name);
        AsyncsshServer server(kind.options);
        std::string error;
        ASSERT_TRUE(server.Start(&error)) << error;
        const ServerKey key = KeyOf(server);
        const std::string own = key.type + " " + key.blob;
        // Any type but the server's own: an ed25519 server gets an ECDSA key here, the ECDSA and
        // RSA servers get an ed25519 one.
        const std::string otherType = key.type == "ssh-ed25519" ? "ecdsa-sha2-nistp256" : "ssh-ed25519";
        const std::string plainHost = server.Host() + " " + own + "\n";
        const struct {
            const char* name;
            std::string lines;
            // True sends the lines through Hashed(), and the client reads that file instead of the
            // plain one.
            bool hashed;
            // For a refusal, a part of the error text; the exact words "has been revoked" also
            // select the error code expected below.
            const char* said; // empty: trusted
        } cases[] = {
            {"plain", key.name + " " + own + "\n", false, ""},
            {"hashed", key.name + " " + own + "\n", true, ""},
            {"one of the names", "cam.example.org," + key.name + " " + own + " a comment\n", false, ""},
            {"after another type's key",
             key.name + " " + OtherKey(otherType) + "\n" + key.name + " " + own + "\n", false, ""},
            {"another type's key alone", key.name + " " + OtherKey(otherType) + "\n", false,
             "has changed since it was trusted"},
            {"another key of its type", key.name + " " + OtherKey(key.type) + "\n", false,
             "has changed since it was trusted"},
            {"hashed, another key of its type", key.name + " " + OtherKey(key.type) + "\n", true,
             "has changed since it was trusted"},
            {"the host without the port", plainHost, false, ""},
            {"another key for the host without the port", server.Host() + " " + OtherKey(key.type) + "\n",
             false, "is not trusted"},
            {"revoked", "@revoked * " + own + "\n" + key.name + " " + own + "\n", false, "has been revoked"},
            {"revoked, hashed entry", "@revoked " + key.name + " " + own + "\n" + key.name + " " + own + "\n",
             true, "has been revoked"},
            {"a certificate authority", "@cert-authority " + key.name + " " + OtherKey("ssh-ed25519") + "\n",
             false, "certificate authority"},
            {"a certificate authority by pattern",
             "@cert-authority [" + server.Host().substr(0, 3) + "*]:* " + OtherKey("ssh-ed25519") + "\n",
             false, "certificate authority"},
        };
        for (const auto& row : cases) {
            SCOPED_TRACE(row.name);
            fs::path file = scratch_.Path() / "known_hosts";
            testfiles::WriteFile(file, row.lines);
            if (row.hashed)
                file = Hashed(row.lines);
            TSftpClient client(nullptr);
            PointAt(client, server, file);
            const bool loggedIn = client.Login();
            // Checked before the outcome is looked at, because the client must report the key it
            // was shown even when it refuses that key.
            EXPECT_EQ(client.GetHostKey().type, key.type);
            if (*row.said == '\0') {
                EXPECT_TRUE(loggedIn) << client.GetErrorMessage();
                continue;
            }
            EXPECT_FALSE(loggedIn);
            // Only a revoked key has an error code of its own; a changed key, an unknown one and a
            // certificate authority share sftpErrorHostKey and differ in their text alone.
            EXPECT_EQ(client.GetRequestError(), std::string(row.said) == "has been revoked"
                                                    ? sftpErrorHostKeyRevoked
                                                    : sftpErrorHostKey);
            EXPECT_NE(client.GetErrorMessage().find(row.said), std::string::npos) << client.GetErrorMessage();
            EXPECT_NE(client.GetErrorMessage().find("Nothing was sent to it."), std::string::npos);
            // The host key is judged before any login method starts, so after a refusal the list
            // of tried methods has to be empty. An entry here would mean that the user's keys or
            // password had been in play with an untrusted server.
            EXPECT_EQ(client.TriedMethods(), "");
        }
    }
}

} // namespace
