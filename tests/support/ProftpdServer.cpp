#include "support/ProftpdServer.h"

#include "support/NetnsEntry.h"
#include "support/ServerAccount.h"
#include "support/ServerGreeting.h"
#include "support/ServerPorts.h"
#include "support/UnpackedServers.h"

#include <chrono>
#include <fstream>
#include <grp.h>
#include <iterator>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace fs = std::filesystem;

namespace {

// A hang guard for a loaded machine; proftpd is up in well under a second.
constexpr std::chrono::seconds kStartTimeout{60};
constexpr const char* kUser = "cadensend";

std::string ReadWhole(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool WriteWhole(const fs::path& file, const std::string& text, std::string* error) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) {
        *error = "cannot write " + file.string();
        return false;
    }
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
    return true;
}

std::string GroupName(gid_t gid) {
    group entry{};
    group* found = nullptr;
    char buffer[4096];
    if (getgrgid_r(gid, &entry, buffer, sizeof buffer, &found) != 0 || found == nullptr)
        return std::to_string(gid);
    return entry.gr_name;
}

std::string TlsLines(const ServerTls& tls, const fs::path& dir) {
    if (!tls.Enabled())
        return "";
    std::ostringstream out;
    out << "LoadModule mod_tls.c\n"
        << "TLSEngine on\n"
        << "TLSLog " << (dir / "tls.log").string() << "\n"
        << "TLSRSACertificateFile " << tls.certificate << "\n"
        << "TLSRSACertificateKeyFile " << tls.key << "\n"
        << "TLSRequired " << (tls.force ? "on" : "off") << "\n";
    if (tls.tls12Only)
        out << "TLSProtocol TLSv1.2\n";
    std::string options;
    if (tls.implicit)
        options += " UseImplicitSSL";
    if (tls.resumeOptional)
        options += " NoSessionReuseRequired";
    if (!options.empty())
        out << "TLSOptions" << options << "\n";
    return out.str();
}

} // namespace

ProftpdServer::ProftpdServer(ServerPlacement placement, ServerTls tls)
    : placement_(std::move(placement)), tls_(std::move(tls)) {}

ProftpdServer::~ProftpdServer() {
    Stop();
}

std::string ProftpdServer::Config(int port) const {
    SystemUser nobody;
    std::string ignored;
    NobodyUser(&nobody, &ignored);
    const bool v6 = placement_.address.find(':') != std::string::npos;
    std::ostringstream out;
    out << "ServerType standalone\n"
        << "ServerName \"Cadensend test\"\n"
        << "UseIPv6 " << (v6 ? "on" : "off") << "\n"
        << "DefaultAddress " << placement_.address << "\n"
        << "SocketBindTight on\n"
        << "Port " << port << "\n"
        << "User nobody\n"
        << "Group " << GroupName(nobody.gid) << "\n"
        << "PidFile " << (dir_ / "proftpd.pid").string() << "\n"
        << "ScoreboardFile " << (dir_ / "proftpd.scoreboard").string()
        << "\n"
        // mod_delay pads every login to hide which names exist.
        << "DelayEngine off\n"
        << "WtmpLog off\n"
        << "UseReverseDNS off\n"
        << "RequireValidShell off\n"
        << "AuthOrder mod_auth_file.c\n"
        << "AuthUserFile " << (dir_ / "passwd").string() << "\n"
        << "AllowOverwrite on\n"
        << "Umask 022\n"
        << "MaxInstances 200\n"
        << "TimeoutIdle 300\n"
        << "TimeoutNoTransfer 300\n"
        << "SystemLog " << (dir_ / "system.log").string() << "\n"
        << "TransferLog " << (dir_ / "xfer.log").string() << "\n"
        << "ModulePath " << (UnpackedServersDir() / "usr/lib/proftpd").string() << "\n"
        << "LoadModule mod_digest.c\n"
        << TlsLines(tls_, dir_);
    if (!placement_.passivePorts.empty()) {
        std::string range = placement_.passivePorts;
        range[range.find('-')] = ' ';
        out << "PassivePorts " << range << "\n";
    }
    return out.str();
}

bool ProftpdServer::Prepare(std::string* error) {
    SystemUser nobody;
    if (!NobodyUser(&nobody, error))
        return false;
    const fs::path root = dir_ / "root";
    std::error_code failed;
    fs::create_directory(root, failed);
    if (failed || ::chown(root.c_str(), nobody.uid, nobody.gid) != 0 || ::chmod(dir_.c_str(), 0711) != 0) {
        *error = "cannot prepare " + root.string();
        return false;
    }
    env_.host = placement_.address;
    env_.user = kUser;
    env_.password = RandomPassword();
    env_.root = root;
    const std::string hash = CryptHash(env_.password);
    if (env_.password.size() != 24 || hash.empty()) {
        *error = "cannot make a password";
        return false;
    }
    // ftpasswd's format: user:hash:uid:gid:gecos:home:shell.
    return WriteWhole(dir_ / "passwd",
                      std::string(kUser) + ":" + hash + ":" + std::to_string(nobody.uid) + ":" +
                          std::to_string(nobody.gid) + "::" + root.string() + ":/bin/sh\n",
                      error);
}

bool ProftpdServer::Launch(int port, std::string* error) {
    if (!WriteWhole(dir_ / "proftpd.conf", Config(port), error))
        return false;
    const std::vector<std::string> argv =
        CommandInNetns(placement_.netns, {(UnpackedServersDir() / "usr/sbin/proftpd").string(), "--nodaemon",
                                          "--config", (dir_ / "proftpd.conf").string()});
    if (!daemon_.Start(argv, dir_ / "proftpd.out", error))
        return false;
    const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (!daemon_.Running()) {
            *error = "proftpd ended at start";
            return false;
        }
        if (ServerAnswers(placement_.netns, placement_.address, port, !tls_.implicit, deadline, error,
                          "(Cadensend test)"))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    daemon_.Stop();
    *error = "proftpd did not answer on port " + std::to_string(port) + ": " + *error;
    return false;
}

bool ProftpdServer::Start(std::string* error) {
    std::string ignored;
    if (error == nullptr)
        error = &ignored;
    if (!dir_.empty()) {
        *error = "the server is already running";
        return false;
    }
    if (!UnpackedBinaryPresent(UnpackedServersDir() / "usr/sbin/proftpd", error))
        return false;
    dir_ = MakeServerDir("cadensend-proftpd", error);
    if (dir_.empty())
        return false;
    if (!Prepare(error)) {
        Stop();
        return false;
    }
    int port = 0;
    if (!LaunchOnAFreePort([this](int p, std::string* e) { return Launch(p, e); }, [this] { return Log(); },
                           &port, error)) {
        Stop();
        return false;
    }
    env_.port = port;
    return true;
}

void ProftpdServer::Stop() {
    daemon_.Stop();
    if (!dir_.empty()) {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
        dir_.clear();
    }
    env_ = ServerEnv{};
}

bool ProftpdServer::Signal(int signalNumber) {
    return daemon_.Signal(signalNumber);
}

std::string ProftpdServer::Log() const {
    if (dir_.empty())
        return {};
    std::string text;
    for (const char* name : {"proftpd.out", "system.log", "tls.log"}) {
        const std::string part = ReadWhole(dir_ / name);
        if (!part.empty())
            text += std::string("--- ") + name + "\n" + part;
    }
    return text;
}
