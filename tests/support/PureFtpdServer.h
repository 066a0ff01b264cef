#pragma once

// A real pure-ftpd on 127.0.0.1 (or where a ServerPlacement puts it) for
// tests, from the tree tools/setup-test-servers.sh unpacks: standalone in the
// foreground, with one virtual account (PureDB, a random password, the
// rights of nobody) in a temporary directory of its own, on a port of its
// own, so several may run at once. With a ServerTls it offers explicit FTP
// over TLS (-Y 1), or insists on it for logins and data (force, -Y 3); it
// has no implicit TLS. Needs root.

#include "support/UnpackedFtpServer.h"

#include <string>
#include <vector>

class PureFtpdServer : public UnpackedFtpServer {
public:
    PureFtpdServer() : PureFtpdServer(ServerPlacement{}) {}
    explicit PureFtpdServer(ServerPlacement placement, ServerTls tls = {});

    std::string Log() const override;

private:
    bool Serves(std::string* error) const override;
    bool WriteAccount(const SystemUser& owner, const std::string& hash, std::string* error) override;
    std::vector<std::string> Command(int port, std::string* error) override;
};
