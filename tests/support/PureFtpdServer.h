#pragma once

// A real pure-ftpd on 127.0.0.1 (or where a ServerPlacement puts it) for
// tests, from the tree tools/setup-test-servers.sh unpacks: standalone in the
// foreground, with one virtual account (PureDB, a random password, the
// rights of nobody) in a temporary directory of its own, on a port of its
// own, so several may run at once. With a ServerTls it offers explicit FTP
// over TLS (-Y 1), or insists on it for logins and data (force, -Y 3); it
// has no implicit TLS. Needs root.

#include "support/ServerDaemon.h"
#include "support/ServerEnvFile.h"
#include "support/ServerPlacement.h"
#include "support/ServerTls.h"
#include "support/TestFtpServer.h"

#include <filesystem>
#include <string>
#include <vector>

class PureFtpdServer : public TestFtpServer {
public:
    PureFtpdServer() = default;
    explicit PureFtpdServer(ServerPlacement placement, ServerTls tls = {});
    ~PureFtpdServer() override;

    PureFtpdServer(const PureFtpdServer&) = delete;
    PureFtpdServer& operator=(const PureFtpdServer&) = delete;

    // Returns once the server has greeted a connection of its own.
    bool Start(std::string* error) override;
    void Stop() override;
    bool Signal(int signalNumber) override;

    int Port() const override { return env_.port; }
    std::string Host() const override { return env_.host; }
    std::string User() const override { return env_.user; }
    std::string Password() const override { return env_.password; }
    std::filesystem::path Root() const override { return env_.root; }

    // What the server wrote so far (its own output; transfers in xfer.log).
    std::string Log() const;

private:
    bool Prepare(std::string* error);
    bool Launch(int port, std::string* error);
    std::vector<std::string> Arguments(int port) const;

    ServerPlacement placement_;
    ServerTls tls_;
    std::filesystem::path dir_;
    ServerEnv env_;
    ServerDaemon daemon_;
};
