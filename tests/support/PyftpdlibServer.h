#pragma once

// A real pyftpdlib server on 127.0.0.1 (or where a ServerPlacement puts it)
// for tests, run through tools/pyftpd-test-server.py in a temporary directory
// of its own: one
// virtual user with a random password and every permission in Root(), on a
// port the kernel picks, so several may run at once. Active mode connects
// only to the control connection's peer. The server holds the read end of a
// pipe as its standard input and ends when that pipe closes, so it goes away
// with the test process even when Stop is never called. With a ServerTls it
// serves explicit FTP over TLS (pyftpdlib's TLS handler), or implicit TLS; it
// cannot insist on explicit TLS.

#include "support/ServerEnvFile.h"
#include "support/ServerPlacement.h"
#include "support/ServerTls.h"
#include "support/TestFtpServer.h"

#include <filesystem>
#include <string>
#include <sys/types.h>

class PyftpdlibServer : public TestFtpServer {
public:
    PyftpdlibServer() = default;
    explicit PyftpdlibServer(ServerPlacement placement, ServerTls tls = {});
    ~PyftpdlibServer() override;

    PyftpdlibServer(const PyftpdlibServer&) = delete;
    PyftpdlibServer& operator=(const PyftpdlibServer&) = delete;

    // Returns once the server has greeted a connection of its own.
    bool Start(std::string* error) override;
    void Stop() override;
    bool Signal(int signalNumber) override;

    int Port() const override { return env_.port; }
    std::string Host() const override { return env_.host; }
    std::string User() const override { return env_.user; }
    std::string Password() const override { return env_.password; }
    std::filesystem::path Root() const override { return env_.root; }

    // The server's process while it runs, else 0: for tests of the harness.
    pid_t Pid() const { return pid_; }
    // Every command and reply the server logged so far.
    std::string Log() const;

private:
    bool Spawn(std::string* error);
    bool WaitUntilReady(std::string* error);

    ServerPlacement placement_;
    ServerTls tls_;
    std::filesystem::path dir_;
    ServerEnv env_;
    pid_t pid_ = 0;
    int stdinWrite_ = -1; // the server ends when this closes
    int stdoutRead_ = -1; // reaches end of file once the server has ended
};
