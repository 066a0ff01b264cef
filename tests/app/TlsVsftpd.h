// A real vsftpd that takes logins and data only over explicit FTP over TLS,
// with the certificate and key a test gives, started and stopped through
// tools/ftp-test-server.sh in a temporary directory of its own. Needs root.
#pragma once

#include "support/ChildProcess.h"
#include "support/ServerEnvFile.h"

#include <chrono>
#include <filesystem>
#include <string>

namespace apptest {

class TlsVsftpd {
public:
    TlsVsftpd() = default;
    ~TlsVsftpd() { Stop(); }
    TlsVsftpd(const TlsVsftpd&) = delete;
    TlsVsftpd& operator=(const TlsVsftpd&) = delete;

    bool Start(const std::string& certificate, const std::string& key, std::string* error) {
        dir_ = MakeServerDir("cadensend-ftps", error);
        if (dir_.empty())
            return false;
        const ChildResult started = RunChild({"/bin/bash", Script(), "start", dir_.string(), "--tls-cert",
                                              certificate, "--tls-key", key, "--force-tls"},
                                             {}, kHangGuard);
        if (!started.started || started.exitCode != 0) {
            *error = "ftp-test-server.sh start failed:\n" + started.output + started.errorOutput;
            Stop();
            return false;
        }
        if (!ReadServerEnv(dir_ / "server.env", &env_, error)) {
            Stop();
            return false;
        }
        return true;
    }

    void Stop() {
        if (dir_.empty())
            return;
        RunChild({"/bin/bash", Script(), "stop", dir_.string()}, {}, kHangGuard);
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
        dir_.clear();
    }

    const ServerEnv& Env() const { return env_; }
    // The host name field's text for this server: the address and the port.
    std::string HostText() const { return env_.host + ":" + std::to_string(env_.port); }

private:
    static constexpr std::chrono::seconds kHangGuard{180};

    static std::string Script() {
        return (std::filesystem::path(CADENSEND_SOURCE_DIR) / "tools" / "ftp-test-server.sh").string();
    }

    std::filesystem::path dir_;
    ServerEnv env_;
};

} // namespace apptest
