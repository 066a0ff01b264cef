#include "support/PureFtpdServer.h"

#include "support/ChildProcess.h"
#include "support/NetnsEntry.h"
#include "support/ServerAccount.h"
#include "support/ServerGreeting.h"
#include "support/ServerPorts.h"
#include "support/UnpackedServers.h"

#include <chrono>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace fs = std::filesystem;

namespace {

// Hang guards for a loaded machine; pure-ftpd is up in well under a second.
constexpr std::chrono::seconds kStartTimeout{60};
constexpr std::chrono::seconds kToolTimeout{60};
constexpr const char* kUser = "cadensend";

std::string ReadWhole(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

PureFtpdServer::PureFtpdServer(ServerPlacement placement, ServerTls tls)
    : placement_(std::move(placement)), tls_(std::move(tls)) {}

PureFtpdServer::~PureFtpdServer() {
    Stop();
}

std::vector<std::string> PureFtpdServer::Arguments(int port) const {
    std::vector<std::string> args = {(UnpackedServersDir() / "usr/sbin/pure-ftpd").string(),
                                     "--bind",
                                     placement_.address + "," + std::to_string(port),
                                     "--login",
                                     "puredb:" + (dir_ / "pureftpd.pdb").string(),
                                     "--noanonymous",
                                     "--dontresolve",
                                     "--syslogfacility",
                                     "none",
                                     "--altlog",
                                     "clf:" + (dir_ / "xfer.log").string()};
    if (!placement_.passivePorts.empty()) {
        std::string range = placement_.passivePorts;
        range[range.find('-')] = ':';
        args.insert(args.end(), {"--passiveportrange", range});
    }
    if (tls_.Enabled())
        args.insert(args.end(),
                    {"--tls", tls_.force ? "3" : "1", "--certfile", tls_.certificate + "," + tls_.key});
    return args;
}

bool PureFtpdServer::Prepare(std::string* error) {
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
    // pure-pw's format; a home without "/./" keeps the session out of a
    // chroot, as vsftpd's is.
    {
        std::ofstream out(dir_ / "pureftpd.passwd", std::ios::binary | std::ios::trunc);
        out << kUser << ":" << hash << ":" << nobody.uid << ":" << nobody.gid << "::" << root.string()
            << "::::::::::::\n";
    }
    ::chmod((dir_ / "pureftpd.passwd").c_str(), 0600);
    const ChildResult made =
        RunChild({(UnpackedServersDir() / "usr/bin/pure-pw").string(), "mkdb",
                  (dir_ / "pureftpd.pdb").string(), "-f", (dir_ / "pureftpd.passwd").string()},
                 {}, kToolTimeout);
    if (made.exitCode != 0) {
        *error = "pure-pw mkdb failed: " + made.output + made.errorOutput;
        return false;
    }
    return true;
}

bool PureFtpdServer::Launch(int port, std::string* error) {
    const std::vector<std::string> argv = CommandInNetns(placement_.netns, Arguments(port));
    if (!daemon_.Start(argv, dir_ / "pure-ftpd.out", error))
        return false;
    const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (!daemon_.Running()) {
            *error = "pure-ftpd ended at start";
            return false;
        }
        if (ServerAnswers(placement_.netns, placement_.address, port, true, deadline, error, "Pure-FTPd"))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    daemon_.Stop();
    *error = "pure-ftpd did not answer on port " + std::to_string(port) + ": " + *error;
    return false;
}

bool PureFtpdServer::Start(std::string* error) {
    std::string ignored;
    if (error == nullptr)
        error = &ignored;
    if (!dir_.empty()) {
        *error = "the server is already running";
        return false;
    }
    if (tls_.implicit || tls_.resumeOptional || tls_.tls12Only) {
        *error = "pure-ftpd has no implicit TLS, no choice about session reuse and none of TLS versions";
        return false;
    }
    if (!UnpackedBinaryPresent(UnpackedServersDir() / "usr/sbin/pure-ftpd", error))
        return false;
    dir_ = MakeServerDir("cadensend-pureftpd", error);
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

void PureFtpdServer::Stop() {
    daemon_.Stop();
    if (!dir_.empty()) {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
        dir_.clear();
    }
    env_ = ServerEnv{};
}

bool PureFtpdServer::Signal(int signalNumber) {
    return daemon_.Signal(signalNumber);
}

std::string PureFtpdServer::Log() const {
    if (dir_.empty())
        return {};
    return ReadWhole(dir_ / "pure-ftpd.out");
}
