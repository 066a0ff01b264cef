#pragma once

// proftpd's mod_sftp, from the tree tools/setup-test-servers.sh unpacks, as a
// third SFTP server of the tests: standalone in the foreground on a port of
// its own, with its configuration, ECDSA and RSA host keys (PEM, as mod_sftp
// reads them), a user file (one account, a random password, the rights of
// nobody, chrooted to its folder), the account's ed25519 client key and its logs in
// a temporary directory of its own. mod_sftp offers posix-rename@openssh.com
// unless posixRename is false. Needs root.

#include "support/ServerDaemon.h"
#include "support/ServerEnvFile.h"
#include "support/TestSftpServer.h"

#include <filesystem>
#include <string>

class ProftpdSftpServer : public TestSftpServer {
public:
    explicit ProftpdSftpServer(bool posixRename = true) : posixRename_(posixRename) {}
    ~ProftpdSftpServer() override;
    ProftpdSftpServer(const ProftpdSftpServer&) = delete;
    ProftpdSftpServer& operator=(const ProftpdSftpServer&) = delete;

    bool Start(std::string* error) override;
    void Stop() override;
    bool Signal(int signalNumber) override;

    std::string Host() const override { return env_.host; }
    int Port() const override { return env_.port; }
    std::string User() const override { return env_.user; }
    std::string Password() const override { return env_.password; }
    std::filesystem::path Root() const override { return env_.root; }
    std::filesystem::path KnownHosts() const override { return dir_ / "known_hosts"; }
    std::filesystem::path ClientKey() const override { return dir_ / "client_key"; }
    // What the server logged so far.
    std::string Log() const;

private:
    bool Prepare(std::string* error);
    bool Launch(int port, std::string* error);
    std::string Config(int port) const;

    bool posixRename_;
    std::filesystem::path dir_;
    ServerEnv env_;
    ServerDaemon daemon_;
};
