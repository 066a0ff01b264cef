/*
 * Runs a server binary from the unpacked tree as a child process, in a temporary directory that
 * holds its account, its files and its output. Start makes the directory, Prepare fills env_ and
 * has the derived class write the account, and Launch runs the derived class's command on the port
 * it is handed, then waits until the server answers. A non-empty dir_ marks a started server; Stop
 * clears it together with env_, so the same object can be started again.
 */
#include "support/UnpackedFtpServer.h"

#include "support/NetnsEntry.h"
#include "support/ServerGreeting.h"
#include "support/ServerPorts.h"
#include "support/UnpackedServers.h"

#include <chrono>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace fs = std::filesystem;

namespace {

// A hang guard for a loaded machine; the servers are up in well under a second.
constexpr std::chrono::seconds kStartTimeout{60};

} // namespace

UnpackedFtpServer::UnpackedFtpServer(TKind kind, ServerPlacement placement, ServerTls tls)
    : kind_(kind), placement_(std::move(placement)), tls_(std::move(tls)) {}

// The derived part is already destroyed here, so the call reaches this class's own Stop.
UnpackedFtpServer::~UnpackedFtpServer() {
    Stop();
}

bool UnpackedFtpServer::Serves(std::string*) const {
    return true;
}

bool UnpackedFtpServer::Prepare(std::string* error) {
    SystemUser nobody;
    if (!NobodyUser(&nobody, error))
        return false;
    const fs::path root = dir_ / "root";
    std::error_code failed;
    fs::create_directory(root, failed);
    // Mode 0711 lets the account's user pass through dir_ to its root without being able to list
    // what else is there.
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
    return WriteAccount(nobody, hash, error);
}

bool UnpackedFtpServer::Launch(int port, std::string* error) {
    const std::vector<std::string> command = Command(port, error);
    if (command.empty())
        return false;
    if (!daemon_.Start(CommandInNetns(placement_.netns, command), dir_ / kind_.output, error))
        return false;
    // One deadline covers all the tries, and ServerAnswers gets the same one.
    const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
    while (std::chrono::steady_clock::now() < deadline) {
        // Checked before each try, so that a server that quits over its configuration is reported
        // at once instead of after the full minute.
        if (!daemon_.Running()) {
            *error = std::string(kind_.name) + " ended at start";
            return false;
        }
        if (ServerAnswers(placement_.netns, placement_.address, port, !tls_.implicit, deadline, error,
                          kind_.greeting))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    daemon_.Stop();
    *error = std::string(kind_.name) + " did not answer on port " + std::to_string(port) + ": " + *error;
    return false;
}

bool UnpackedFtpServer::Start(std::string* error) {
    std::string ignored;
    if (error == nullptr)
        error = &ignored;
    if (!dir_.empty()) {
        *error = "the server is already running";
        return false;
    }
    if (!Serves(error) || !UnpackedBinaryPresent(UnpackedServersDir() / kind_.binary, error))
        return false;
    dir_ = MakeServerDir(std::string("cadensend-") + kind_.name, error);
    if (dir_.empty())
        return false;
    int port = 0;
    // From here on a failure goes through Stop, which removes the directory; otherwise dir_ would
    // stay set and the next Start would be refused.
    if (!Prepare(error) || !LaunchOnAFreePort([this](int p, std::string* e) { return Launch(p, e); },
                                              [this] { return Log(); }, &port, error)) {
        Stop();
        return false;
    }
    env_.port = port;
    return true;
}

void UnpackedFtpServer::Stop() {
    // The process goes first, so that nothing writes into the directory while it is being removed.
    daemon_.Stop();
    if (!dir_.empty()) {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
        dir_.clear();
    }
    env_ = ServerEnv{};
}

bool UnpackedFtpServer::Signal(int signalNumber) {
    return daemon_.Signal(signalNumber);
}
