#pragma once

// What a test asks of a real SFTP server it started: where it listens, its
// account, its folder, the known_hosts file naming its host key, and a client
// key it accepts.

#include <filesystem>
#include <memory>
#include <string>

class TestSftpServer {
public:
    virtual ~TestSftpServer() = default;
    virtual bool Start(std::string* error) = 0;
    virtual void Stop() = 0;
    // The signal to the server and every session it runs.
    virtual bool Signal(int signalNumber) = 0;

    virtual std::string Host() const = 0;
    virtual int Port() const = 0;
    virtual std::string User() const = 0;
    virtual std::string Password() const = 0;
    virtual std::filesystem::path Root() const = 0;
    virtual std::filesystem::path KnownHosts() const = 0;
    virtual std::filesystem::path ClientKey() const = 0;
};

// "sshd" (OpenSSH, renewing its keys every 4 MiB), "asyncssh" or "proftpd"
// (mod_sftp); null for any other name.
std::unique_ptr<TestSftpServer> MakeTestSftpServer(const std::string& kind);
