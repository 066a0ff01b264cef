#pragma once

// A real proftpd on 127.0.0.1 (or where a ServerPlacement puts it) for tests,
// from the tree tools/setup-test-servers.sh unpacks: standalone in the
// foreground, with a configuration, a user file (one account, a random
// password, the rights of nobody) and logs in a temporary directory of its
// own, on a port of its own, so several may run at once. mod_digest is loaded
// (FEAT offers HASH). With a ServerTls, mod_tls serves explicit FTP over TLS
// (data connections must resume the control session unless resumeOptional),
// insists on it (force) or speaks implicit TLS. Needs root.

#include "support/UnpackedFtpServer.h"

#include <string>
#include <vector>

class ProftpdServer : public UnpackedFtpServer {
public:
    ProftpdServer() : ProftpdServer(ServerPlacement{}) {}
    explicit ProftpdServer(ServerPlacement placement, ServerTls tls = {});

    std::string Log() const override;

private:
    bool WriteAccount(const SystemUser& owner, const std::string& hash, std::string* error) override;
    std::vector<std::string> Command(int port, std::string* error) override;
    std::string Config(int port) const;
};
