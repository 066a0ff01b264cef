#pragma once

// python3-asyncssh's SFTP server (tools/asyncssh-sftp-server.py) on a free
// port of 127.0.0.1, as the second SFTP server of the tests: its own host
// key, an account with a random password and a client key, in a temporary
// directory of its own. closeAfterBytes > 0 makes it drop the connection
// once a download has been sent that many bytes; the script's other options
// (--listen, --host-key, --kbdint, --window, --max-packet) are passed as they
// are.

#include "support/ServerDaemon.h"
#include "support/ServerEnvFile.h"
#include "support/TestSftpServer.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

class AsyncsshServer : public TestSftpServer {
public:
    explicit AsyncsshServer(std::int64_t closeAfterBytes = 0) : closeAfter_(closeAfterBytes) {}
    explicit AsyncsshServer(std::vector<std::string> options)
        : closeAfter_(0), options_(std::move(options)) {}
    ~AsyncsshServer() override;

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
    // What --kbdint logged of each round of questions.
    std::string KeyboardLog() const;

private:
    std::int64_t closeAfter_;
    std::vector<std::string> options_;
    std::filesystem::path dir_;
    ServerEnv env_;
    ServerDaemon daemon_;
};
