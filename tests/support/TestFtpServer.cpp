/*
 * Creates test servers by kind name and keeps started ones for sharing between tests. The shorter
 * overloads fill in default placement and TLS settings and pass on to the full one. The shared set
 * starts a server at the first request and remembers either the server or its error under the name
 * asked for.
 */
#include "support/TestFtpServer.h"

#include "support/ProftpdServer.h"
#include "support/PureFtpdServer.h"
#include "support/PyftpdlibServer.h"
#include "support/VsftpdServer.h"

const std::vector<std::string>& TestFtpServerKinds() {
    static const std::vector<std::string> kinds = {"vsftpd", "pyftpdlib"};
    return kinds;
}

std::unique_ptr<TestFtpServer> MakeTestFtpServer(const std::string& kind) {
    return MakeTestFtpServer(kind, ServerPlacement{});
}

std::unique_ptr<TestFtpServer> MakeTestFtpServer(const std::string& kind, const ServerPlacement& placement) {
    return MakeTestFtpServer(kind, placement, ServerTls{});
}

std::unique_ptr<TestFtpServer> MakeTestFtpServer(const std::string& kind, const ServerPlacement& placement,
                                                 const ServerTls& tls) {
    if (kind == "vsftpd")
        return std::make_unique<VsftpdServer>(placement, tls);
    if (kind == "pyftpdlib")
        return std::make_unique<PyftpdlibServer>(placement, tls);
    if (kind == "proftpd")
        return std::make_unique<ProftpdServer>(placement, tls);
    if (kind == "pure-ftpd")
        return std::make_unique<PureFtpdServer>(placement, tls);
    return nullptr;
}

TestFtpServer* SharedTestFtpServers::Get(const std::string& kind) {
    return Get(kind, kind, ServerPlacement{}, ServerTls{});
}

// Placement and TLS count only at the first call for a name; later calls get the same server
// whatever they pass. Plain kinds use their kind as the name, so a special setup needs a different
// one.
TestFtpServer* SharedTestFtpServers::Get(const std::string& name, const std::string& kind,
                                         const ServerPlacement& placement, const ServerTls& tls) {
    if (servers_.count(name) == 0 && startErrors_.count(name) == 0) {
        std::unique_ptr<TestFtpServer> server = MakeTestFtpServer(kind, placement, tls);
        // Stands only when the factory returns null; otherwise Start is to replace it with its own
        // reason.
        std::string error = "unknown server kind";
        if (server != nullptr && server->Start(&error))
            servers_[name] = std::move(server);
        else
            startErrors_[name] = error;
    }
    const auto found = servers_.find(name);
    return found != servers_.end() ? found->second.get() : nullptr;
}

std::string SharedTestFtpServers::StartError(const std::string& name) const {
    const auto found = startErrors_.find(name);
    return found != startErrors_.end() ? found->second : "";
}

// Destroys the servers, so pointers handed out by Get are no longer valid, and lets failed names
// be tried again.
void SharedTestFtpServers::Clear() {
    servers_.clear();
    startErrors_.clear();
}
