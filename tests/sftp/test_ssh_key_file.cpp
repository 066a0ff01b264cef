// Whether a key file is sealed with a passphrase and whether it is an RSA
// key, for the key formats ssh-keygen writes, and for files that are no key
// or only part of one.
#include "SshKeyFile.h"
#include "support/ChildProcess.h"
#include "support/ScratchDir.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

TEST(SshKeyFile, SealedKeysAndRsaKeysAreToldInEachFormat) {
    testfiles::ScratchDir scratch;
    const struct {
        const char* name;
        std::vector<std::string> options;
        bool sealed;
        bool rsa;
    } keys[] = {
        {"ed25519 open", {"-t", "ed25519", "-N", ""}, false, false},
        {"ed25519 sealed", {"-t", "ed25519", "-N", "secret words"}, true, false},
        {"rsa open", {"-t", "rsa", "-b", "2048", "-N", ""}, false, true},
        {"rsa sealed", {"-t", "rsa", "-b", "2048", "-N", "secret words"}, true, true},
        {"rsa PEM open", {"-t", "rsa", "-b", "2048", "-m", "PEM", "-N", ""}, false, true},
        {"rsa PEM sealed", {"-t", "rsa", "-b", "2048", "-m", "PEM", "-N", "secret words"}, true, true},
        {"rsa PKCS8 open", {"-t", "rsa", "-b", "2048", "-m", "PKCS8", "-N", ""}, false, true},
        {"ecdsa open", {"-t", "ecdsa", "-N", ""}, false, false},
        {"ecdsa PKCS8 open", {"-t", "ecdsa", "-m", "PKCS8", "-N", ""}, false, false},
        {"ecdsa PKCS8 sealed", {"-t", "ecdsa", "-m", "PKCS8", "-N", "secret words"}, true, false},
    };
    int index = 0;
    for (const auto& key : keys) {
        SCOPED_TRACE(key.name);
        const fs::path file = scratch.Path() / ("key" + std::to_string(index++));
        std::vector<std::string> argv = {"ssh-keygen", "-q", "-C", "test", "-f", file.string()};
        argv.insert(argv.end(), key.options.begin(), key.options.end());
        ASSERT_EQ(RunChild(argv, {}, 120s).exitCode, 0);
        EXPECT_EQ(KeyFileNeedsPassphrase(file.string()), key.sealed);
        EXPECT_FALSE(KeyFileNeedsPassphrase(file.string() + ".pub"));
        EXPECT_EQ(KeyFileIsRsa(file.string()), key.rsa);
    }
}

TEST(SshKeyFile, WhatIsNoWholeKeyNeedsNoPassphrase) {
    testfiles::ScratchDir scratch;
    const fs::path sealed = scratch.Path() / "sealed";
    ASSERT_EQ(
        RunChild({"ssh-keygen", "-q", "-t", "ed25519", "-N", "secret words", "-f", sealed.string()}, {}, 120s)
            .exitCode,
        0);
    const std::string text = testfiles::ReadFile(sealed);
    ASSERT_TRUE(KeyTextNeedsPassphrase(text));
    const std::size_t bodyStart = text.find('\n') + 1;
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"empty", ""},
        {"no end line", text.substr(0, text.find("-----END"))},
        {"the magic only", text.substr(0, bodyStart + 20) + "\n-----END OPENSSH PRIVATE KEY-----\n"},
        {"a cipher name longer than the key",
         "-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEA/////w==\n-----END OPENSSH PRIVATE "
         "KEY-----\n"},
        {"not base64", "-----BEGIN OPENSSH PRIVATE KEY-----\n!!!!\n-----END OPENSSH PRIVATE KEY-----\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(KeyTextNeedsPassphrase(c.text));
        EXPECT_FALSE(KeyTextIsRsa(c.text));
    }
    EXPECT_FALSE(KeyFileNeedsPassphrase((scratch.Path() / "absent").string()));
    EXPECT_FALSE(KeyFileNeedsPassphrase(scratch.Path().string()));
}

} // namespace
