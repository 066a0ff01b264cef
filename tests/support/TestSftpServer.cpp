#include "support/TestSftpServer.h"

#include "support/AsyncsshServer.h"
#include "support/SshdServer.h"

std::unique_ptr<TestSftpServer> MakeTestSftpServer(const std::string& kind) {
    if (kind == "sshd")
        return std::make_unique<SshdServer>();
    if (kind == "asyncssh")
        return std::make_unique<AsyncsshServer>();
    return nullptr;
}
