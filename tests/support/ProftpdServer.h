#pragma once

// A real proftpd on 127.0.0.1 (or where a ServerPlacement puts it) for tests,
// from the tree tools/setup-test-servers.sh unpacks: standalone in the
// foreground, with a configuration, a user file (one account, a random
// password, the rights of nobody) and logs in a temporary directory of its
// own, on a port of its own, so several may run at once. mod_digest is loaded
// (FEAT offers HASH). With a ServerTls, mod_tls serves explicit FTP over TLS
// (data connections must resume the control session unless resumeOptional),
// insists on it (force) or speaks implicit TLS. Needs root.

#include "support/ServerDaemon.h"
#include "support/ServerEnvFile.h"
#include "support/ServerPlacement.h"
#include "support/ServerTls.h"
#include "support/TestFtpServer.h"

#include <filesystem>
#include <string>

class ProftpdServer : public TestFtpServer {
public:
    ProftpdServer() = default;
    explicit ProftpdServer(ServerPlacement placement, ServerTls tls = {});
    ~ProftpdServer() override;

    ProftpdServer(const ProftpdServer&) = delete;
    ProftpdServer& operator=(const ProftpdServer&) = delete;

    // Returns once the server has greeted a connection of its own (accepted
    // one, under implicit TLS).
    bool Start(std::string* error) override;
    void Stop() override;
    bool Signal(int signalNumber) override;

    int Port() const override { return env_.port; }
    std::string Host() const override { return env_.host; }
    std::string User() const override { return env_.user; }
    std::string Password() const override { return env_.password; }
    std::filesystem::path Root() const override { return env_.root; }

    // What the server wrote to its logs so far.
    std::string Log() const;

private:
    bool Prepare(std::string* error);
    bool Launch(int port, std::string* error);
    std::string Config(int port) const;

    ServerPlacement placement_;
    ServerTls tls_;
    std::filesystem::path dir_;
    ServerEnv env_;
    ServerDaemon daemon_;
};
