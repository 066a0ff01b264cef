#include "support/TestFtpServer.h"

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
    return nullptr;
}
