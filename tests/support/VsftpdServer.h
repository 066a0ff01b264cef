#pragma once

// A real vsftpd on 127.0.0.1 for tests and benchmarks, run through
// tools/ftp-test-server.sh in a temporary directory of its own. Each started
// server has its own port, account and random password, so several may run at
// once (also from parallel test processes). Needs root.

#include <filesystem>
#include <string>

class VsftpdServer {
public:
    VsftpdServer() = default;
    ~VsftpdServer();

    VsftpdServer(const VsftpdServer&) = delete;
    VsftpdServer& operator=(const VsftpdServer&) = delete;

    // On failure returns false, leaves nothing running and explains in *error
    // (with vsftpd's log when it got that far).
    bool Start(std::string* error);
    // Ends the server and its sessions and removes the temporary directory,
    // including everything uploaded to Root(). Safe to call when not started.
    void Stop();

    int Port() const { return port_; }
    std::string Host() const { return host_; }
    std::string User() const { return user_; }
    std::string Password() const { return password_; }
    // The directory a fresh login starts in; writable by User().
    std::filesystem::path Root() const { return root_; }

private:
    bool ReadServerEnv(std::string* error);
    void Clear();

    std::filesystem::path dir_;
    std::string host_;
    int port_ = 0;
    std::string user_;
    std::string password_;
    std::filesystem::path root_;
};
