#pragma once

// A real OpenSSH sshd offering SFTP, for tests and benchmarks, run through
// tools/sshd-test-server.sh in a temporary directory of its own: its own
// config and host keys, a test account with a random password and a client
// key, and a known_hosts file that names the host keys. Several may run at
// once. Needs root.

#include "support/ServerEnvFile.h"
#include "support/ServerPlacement.h"
#include "support/TestSftpServer.h"

#include <filesystem>
#include <string>

class SshdServer : public TestSftpServer {
public:
    struct Options {
        ServerPlacement placement;
        bool passwords = true; // false: keys only
        // sshd's RekeyLimit ("4M"): the keys renewed within one transfer.
        std::string rekeyLimit;
        // Run for every session instead of SFTP (through nologin, the
        // account's shell): sessions that end at once.
        std::string forceCommand;
        // sshd's AuthenticationMethods; empty: any.
        std::string authMethods;
        // RSA keys signed with SHA-1 taken, as libssh2 before 1.11 signs them.
        bool acceptSha1Rsa = false;
    };

    SshdServer() = default;
    explicit SshdServer(Options options) : options_(std::move(options)) {}
    ~SshdServer() override;
    SshdServer(const SshdServer&) = delete;
    SshdServer& operator=(const SshdServer&) = delete;

    bool Start(std::string* error) override;
    void Stop() override;
    bool Signal(int signalNumber) override;

    std::string Host() const override { return env_.host; }
    int Port() const override { return env_.port; }
    std::string User() const override { return env_.user; }
    std::string Password() const override { return env_.password; }
    std::filesystem::path Root() const override { return env_.root; }
    std::filesystem::path Dir() const { return dir_; }
    std::filesystem::path KnownHosts() const override { return dir_ / "known_hosts"; }
    // An ed25519 key without a passphrase that the account accepts.
    std::filesystem::path ClientKey() const override { return dir_ / "client_key"; }
    std::filesystem::path AuthorizedKeys() const { return dir_ / "authorized_keys"; }
    // The server's own host key files (OpenSSH private keys, .pub beside).
    std::filesystem::path HostKey(const std::string& type) const { return dir_ / ("host_" + type); }
    // Everything the server logged (LogLevel DEBUG1).
    std::string Log() const;

private:
    Options options_;
    std::filesystem::path dir_;
    ServerEnv env_;
};
