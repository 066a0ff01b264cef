#pragma once

// A real FTP server as the end-to-end tests see it, on loopback or inside a
// network lab's namespace, so that one test can run against each kind
// (vsftpd, pyftpdlib, proftpd, pure-ftpd).

#include "support/ServerPlacement.h"
#include "support/ServerTls.h"

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

class TestFtpServer {
public:
    virtual ~TestFtpServer() = default;

    // On failure returns false, leaves nothing running and explains in *error
    // (with the server's log when it got that far).
    virtual bool Start(std::string* error) = 0;
    // Ends the server and its sessions and removes its temporary directory,
    // including everything uploaded to Root(). Safe to call when not started.
    virtual void Stop() = 0;
    // Sends the signal to the server and every session it runs (SIGSTOP,
    // SIGCONT, SIGKILL for a test of a server that stalls or dies); false
    // when it is not running.
    virtual bool Signal(int signalNumber) = 0;

    virtual int Port() const = 0;
    virtual std::string Host() const = 0;
    virtual std::string User() const = 0;
    virtual std::string Password() const = 0;
    // The directory a fresh login starts in; writable by User().
    virtual std::filesystem::path Root() const = 0;
};

// The kinds the suite meets everywhere, for INSTANTIATE_TEST_SUITE_P. Also
// known to MakeTestFtpServer: "proftpd" and "pure-ftpd", unpacked beside
// vsftpd by tools/setup-test-servers.sh.
const std::vector<std::string>& TestFtpServerKinds();
// A server of the named kind, not yet started; null for an unknown kind.
std::unique_ptr<TestFtpServer> MakeTestFtpServer(const std::string& kind);
std::unique_ptr<TestFtpServer> MakeTestFtpServer(const std::string& kind, const ServerPlacement& placement);
// The same, offering explicit FTP over TLS with the given certificate.
std::unique_ptr<TestFtpServer> MakeTestFtpServer(const std::string& kind, const ServerPlacement& placement,
                                                 const ServerTls& tls);

// Servers shared by the tests of a suite: one of each kind, started when a
// test first asks for it; a kind that failed to start is not tried again.
class SharedTestFtpServers {
public:
    // Null when the kind could not be started; StartError says why.
    TestFtpServer* Get(const std::string& kind);
    // The same for a server set up otherwise, kept under its own name.
    TestFtpServer* Get(const std::string& name, const std::string& kind, const ServerPlacement& placement,
                       const ServerTls& tls);
    std::string StartError(const std::string& name) const;
    void Clear();

private:
    std::map<std::string, std::unique_ptr<TestFtpServer>> servers_;
    std::map<std::string, std::string> startErrors_;
};
