/*
 * Maps kind names to server classes and keeps started servers for reuse. The shorter factory
 * overloads add default placement and TLS settings and end in the three-argument one.
 * SharedTestFtpServers files each kind under either servers_ or startErrors_, and that entry
 * decides later calls.
 */
#include "support/TestFtpServer.h"

#include "support/PyftpdlibServer.h"
#include "support/VsftpdServer.h"

// Each name here needs its branch in the three-argument factory below.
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
    return nullptr;
}

TestFtpServer* SharedTestFtpServers::Get(const std::string& kind) {
    if (servers_.count(kind) == 0 && startErrors_.count(kind) == 0) {
        std::unique_ptr<TestFtpServer> server = MakeTestFtpServer(kind);
        // Stays as the message when the factory returns null; otherwise Start overwrites it on
        // failure.
        std::string error = "unknown server kind";
        if (server != nullptr && server->Start(&error))
            servers_[kind] = std::move(server);
        else
            startErrors_[kind] = error;
    }
    const auto found = servers_.find(kind);
    // The map keeps ownership, so the pointer is valid until Clear or the end of this object.
    return found != servers_.end() ? found->second.get() : nullptr;
}

std::string SharedTestFtpServers::StartError(const std::string& kind) const {
    const auto found = startErrors_.find(kind);
    return found != startErrors_.end() ? found->second : "";
}

void SharedTestFtpServers::Clear() {
    // Destroying the servers stops them; dropping the errors lets a failed kind be tried again.
    servers_.clear();
    startErrors_.clear();
}
