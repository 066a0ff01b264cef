#pragma once

// A real vsftpd on 127.0.0.1 (or where a ServerPlacement puts it) for tests
// and benchmarks, run through tools/ftp-test-server.sh in a temporary
// directory of its own. Each started server has its own port, account and
// random password, so several may run at once (also from parallel test
// processes). With a ServerTls it offers explicit FTP over TLS (data
// connections must resume the control connection's session), or insists on
// it, or speaks implicit TLS. Needs root.

#include "support/ServerEnvFile.h"
#include "support/ServerPlacement.h"
#include "support/ServerTls.h"
#include "support/TestFtpServer.h"

#include <filesystem>
#include <string>

class VsftpdServer : public TestFtpServer {
public:
    VsftpdServer() = default;
    explicit VsftpdServer(ServerPlacement placement, ServerTls tls = {});
    ~VsftpdServer() override;

    VsftpdServer(const VsftpdServer&) = delete;
    VsftpdServer& operator=(const VsftpdServer&) = delete;

    bool Start(std::string* error) override;
    void Stop() override;
    bool Signal(int signalNumber) override;

    int Port() const override { return env_.port; }
    std::string Host() const override { return env_.host; }
    std::string User() const override { return env_.user; }
    std::string Password() const override { return env_.password; }
    std::filesystem::path Root() const override { return env_.root; }

private:
    ServerPlacement placement_;
    ServerTls tls_;
    std::filesystem::path dir_;
    ServerEnv env_;
};
