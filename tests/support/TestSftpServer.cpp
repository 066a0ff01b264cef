#include "support/TestSftpServer.h"

#include "support/AsyncsshServer.h"
#include "support/ProftpdSftpServer.h"
#include "support/SshdServer.h"

std::unique_ptr<TestSftpServer> MakeTestSftpServer(const std::string& kind) {
    if (kind == "sshd") {
        // The keys are renewed every few MiB: a transfer of any size meets it.
        SshdServer::Options options;
        options.rekeyLimit = "4M";
        return std::make_unique<SshdServer>(options);
    }
    if (kind == "asyncssh")
        return std::make_unique<AsyncsshServer>();
    if (kind == "proftpd")
        return std::make_unique<ProftpdSftpServer>();
    return nullptr;
}
