/*
 * Runs the asyncssh script as a child process in a fresh temporary directory and learns how to
 * reach it from a file the script leaves there. Start makes the directory, spawns the daemon,
 * polls for server.env and reads it into env_; the getters then answer from env_ and dir_. A
 * failure once the directory exists goes through Stop, which undoes all of it.
 */
#include "support/AsyncsshServer.h"

#include <chrono>
#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>

#ifndef CADENSEND_SOURCE_DIR
#error "CADENSEND_SOURCE_DIR must name the repository root"
#endif

namespace {

// Python and asyncssh start in well under a second; a loaded machine may take longer.
constexpr auto kStartLimit = std::chrono::seconds(60);

} // namespace

AsyncsshServer::~AsyncsshServer() {
    Stop();
}

bool AsyncsshServer::Start(std::string* error) {
    std::string ignored;
    // Lets the code below write through error even when the caller passed null.
    if (error == nullptr)
        error = &ignored;
    dir_ = MakeServerDir("cadensend-asyncssh", error);
    if (dir_.empty())
        return false;
    const std::string script =
        (std::filesystem::path(CADENSEND_SOURCE_DIR) / "tools" / "asyncssh-sftp-server.py").string();
    std::vector<std::string> argv = {"/usr/bin/python3", script, dir_.string()};
    if (closeAfter_ > 0)
        argv.insert(argv.end(), {"--close-after", std::to_string(closeAfter_)});
    argv.insert(argv.end(), options_.begin(), options_.end());
    if (!daemon_.Start(argv, dir_ / "server.log", error)) {
        Stop();
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
    std::error_code missing;
    // The file's appearance is taken as readiness; a script that exits early ends the wait at
    // once.
    while (!std::filesystem::exists(dir_ / "server.env", missing)) {
        if (!daemon_.Running() || std::chrono::steady_clock::now() > deadline) {
            // Read before Stop, which deletes the directory the log lies in.
            std::ifstream log(dir_ / "server.log");
            std::stringstream text;
            text << log.rdbuf();
            *error = "asyncssh-sftp-server.py did not start:\n" + text.str();
            Stop();
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!ReadServerEnv(dir_ / "server.env", &env_, error)) {
        Stop();
        return false;
    }
    return true;
}

void AsyncsshServer::Stop() {
    // The process is stopped before its directory goes; an empty dir_ makes a repeated call skip
    // the removal.
    daemon_.Stop();
    if (!dir_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
        dir_.clear();
    }
    env_ = ServerEnv{};
}

bool AsyncsshServer::Signal(int signalNumber) {
    return daemon_.Signal(signalNumber);
}

std::string AsyncsshServer::KeyboardLog() const {
    std::ifstream log(dir_ / "kbdint.log");
    std::stringstream text;
    text << log.rdbuf();
    return text.str();
}
