#pragma once

// What the harnesses of the servers unpacked by tools/setup-test-servers.sh
// (proftpd, pure-ftpd) share: a temporary directory of their own with one
// account (a random password, the rights of nobody), the server run in the
// foreground on a port of its own, started once it has greeted a connection
// of ours, and its sessions signalled through its process group. A kind adds
// its account file and its command line.

#include "support/ServerAccount.h"
#include "support/ServerDaemon.h"
#include "support/ServerEnvFile.h"
#include "support/ServerPlacement.h"
#include "support/ServerTls.h"
#include "support/TestFtpServer.h"

#include <filesystem>
#include <string>
#include <vector>

class UnpackedFtpServer : public TestFtpServer {
public:
    ~UnpackedFtpServer() override;

    UnpackedFtpServer(const UnpackedFtpServer&) = delete;
    UnpackedFtpServer& operator=(const UnpackedFtpServer&) = delete;

    bool Start(std::string* error) override;
    void Stop() override;
    bool Signal(int signalNumber) override;

    int Port() const override { return env_.port; }
    std::string Host() const override { return env_.host; }
    std::string User() const override { return env_.user; }
    std::string Password() const override { return env_.password; }
    std::filesystem::path Root() const override { return env_.root; }

    // What the server wrote to its logs so far.
    virtual std::string Log() const = 0;

protected:
    struct TKind {
        const char* name;     // in texts: "proftpd"
        const char* binary;   // in the unpacked tree: "usr/sbin/proftpd"
        const char* output;   // its standard output and error, in dir_
        const char* greeting; // a text its greeting holds, and no other server's
    };

    UnpackedFtpServer(TKind kind, ServerPlacement placement, ServerTls tls);

    // False with *error for a ServerTls the kind cannot serve.
    virtual bool Serves(std::string* error) const;
    virtual bool WriteAccount(const SystemUser& owner, const std::string& hash, std::string* error) = 0;
    // The command that runs the server on the port; empty, with *error, when
    // it cannot be made.
    virtual std::vector<std::string> Command(int port, std::string* error) = 0;

    static constexpr const char* kUser = "cadensend";

    const TKind kind_;
    ServerPlacement placement_;
    ServerTls tls_;
    std::filesystem::path dir_;
    ServerEnv env_;

private:
    bool Prepare(std::string* error);
    bool Launch(int port, std::string* error);

    ServerDaemon daemon_;
};
