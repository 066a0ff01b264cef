/*
 * Runs sshd through a shell script that is called once per action, with the server's directory as
 * the link between calls. Start makes that directory, turns the options into script arguments and
 * reads back the address and account the script left in server.env. A non-empty dir_ marks the
 * server as started, and Stop, Signal and a second Start go by it.
 */
#include "support/SshdServer.h"

#include "support/ChildProcess.h"
#include "support/NetnsEntry.h"

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

#ifndef CADENSEND_SOURCE_DIR
#error "CADENSEND_SOURCE_DIR must name the repository root"
#endif

namespace {

// Only a guard against a wedged script; it bounds its own waits far below this.
constexpr std::chrono::seconds kScriptTimeout{180};

std::string Script() {
    return (std::filesystem::path(CADENSEND_SOURCE_DIR) / "tools" / "sshd-test-server.sh").string();
}

} // namespace

SshdServer::~SshdServer() {
    Stop();
}

bool SshdServer::Start(std::string* error) {
    std::string ignored;
    if (error == nullptr)
        error = &ignored;
    if (!dir_.empty()) {
        *error = "the server is already running";
        return false;
    }
    // On failure dir_ stays empty, so a later Start may try again.
    dir_ = MakeServerDir("cadensend-sshd", error);
    if (dir_.empty())
        return false;
    std::vector<std::string> argv = {"/bin/bash",   Script(),   "start",
                                     dir_.string(), "--listen", options_.placement.address};
    if (!options_.passwords)
        argv.push_back("--no-password");
    if (!options_.rekeyLimit.empty())
        argv.insert(argv.end(), {"--rekey-limit", options_.rekeyLimit});
    if (!options_.forceCommand.empty())
        argv.insert(argv.end(), {"--force-command", options_.forceCommand});
    if (!options_.authMethods.empty())
        argv.insert(argv.end(), {"--auth-methods", options_.authMethods});
    if (options_.acceptSha1Rsa)
        argv.push_back("--accept-sha1-rsa");
    // Only the start enters the server's namespace; stop and signal find the server by its
    // directory.
    const ChildResult result = RunChild(CommandInNetns(options_.placement.netns, argv), {}, kScriptTimeout);
    if (result.exitCode != 0) {
        *error = "sshd-test-server.sh start failed:\n" + result.output + result.errorOutput;
        // dir_ is already set, so Stop cleans up after a half-done start too. It deletes the
        // directory with the log in it, which is why the script's output is put in *error first.
        Stop();
        return false;
    }
    if (!ReadServerEnv(dir_ / "server.env", &env_, error)) {
        Stop();
        return false;
    }
    return true;
}

void SshdServer::Stop() {
    if (dir_.empty())
        return;
    // Has to come before the removal, since the script is handed the directory to work from.
    RunChild({"/bin/bash", Script(), "stop", dir_.string()}, {}, kScriptTimeout);
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
    dir_.clear();
    env_ = ServerEnv{};
}

bool SshdServer::Signal(int signalNumber) {
    // Gives the name without its prefix, "TERM" for SIGTERM, and null for a number that is no
    // signal.
    const char* name = sigabbrev_np(signalNumber);
    if (dir_.empty() || name == nullptr)
        return false;
    return RunChild({"/bin/bash", Script(), "signal", dir_.string(), name}, {}, kScriptTimeout).exitCode == 0;
}

std::string SshdServer::Log() const {
    std::ifstream file(dir_ / "sshd.log");
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}
