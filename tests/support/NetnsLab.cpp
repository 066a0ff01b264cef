/*
 * Builds, drives and removes a lab of network namespaces by running tools/netns-lab.sh as a child
 * process. Up picks a prefix, has the script write its settings to lab.env in the lab's own
 * directory and loads them into env_; the address getters read from there, while namespace names
 * are composed from the prefix. A non-empty prefix_ marks a lab that is up, and the link and
 * traffic calls check it before they run the script. Down undoes all of this and also serves as
 * the clean-up of a failed Up and of the destructor.
 */
#include "support/NetnsLab.h"

#include "support/NetnsEntry.h"
#include "support/ServerEnvFile.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#ifndef CADENSEND_SOURCE_DIR
#error "CADENSEND_SOURCE_DIR must name the repository root"
#endif

namespace {

// Only a guard against a wedged script; a lab comes up in well under a second.
constexpr std::chrono::seconds kScriptGuard{60};

std::filesystem::path ScriptPath() {
    return std::filesystem::path(CADENSEND_SOURCE_DIR) / "tools" / "netns-lab.sh";
}

// "cslab-PID-N": the script's garbage collection removes the lab once PID is gone.
std::string UniquePrefix() {
    // The counter tells the labs of one process apart: process 4242 gets cslab-4242-0, then
    // cslab-4242-1.
    static std::atomic<unsigned> counter{0};
    return "cslab-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
}

std::map<std::string, std::string> ReadEnvFile(const std::filesystem::path& file) {
    std::map<std::string, std::string> values;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        // The split is at the first equals sign, so A=b=c gives key A and value b=c. Lines without
        // one are skipped, and a repeated key keeps its last value.
        const std::size_t equals = line.find('=');
        if (equals != std::string::npos)
            values[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return values;
}

const char* RoleName(LabRole role) {
    switch (role) {
    case LabRole::Client:
        return "client";
    case LabRole::Router:
        return "router";
    case LabRole::Server:
        return "server";
    }
    return "client";
}

// A child that only tries to make a network namespace of its own.
int ProbeNewNetns() {
    const pid_t child = ::fork();
    if (child < 0)
        return errno;
    // The child's exit status carries the result: 0 for success, otherwise errno, such as 1 for
    // EPERM. _exit skips the exit handlers and stream buffers copied from the parent.
    if (child == 0)
        ::_exit(::unshare(CLONE_NEWNET) == 0 ? 0 : errno);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            return errno;
    }
    // A child ended by a signal has no exit status; EINVAL stands in for it, so the caller still
    // sees a failure.
    return WIFEXITED(status) ? WEXITSTATUS(status) : EINVAL;
}

} // namespace

NetnsLab::~NetnsLab() {
    Down();
}

bool NetnsLab::NamespacesAvailable(std::string* why) {
    if (::geteuid() != 0) {
        *why = "not running as root";
        return false;
    }
    const int failure = ProbeNewNetns();
    if (failure != 0) {
        *why = std::string("unshare(CLONE_NEWNET): ") + std::strerror(failure);
        return false;
    }
    return true;
}

bool NetnsLab::Up(LabTopology topology, std::string* error, const std::string& rate) {
    if (!prefix_.empty()) {
        *error = "the lab is already up";
        return false;
    }
    dir_ = MakeServerDir("cadensend-lab", error);
    if (dir_.empty())
        return false;
    // Set before the script runs, so that Down after a failed attempt also asks the script to
    // remove a half-made lab.
    prefix_ = UniquePrefix();
    std::vector<std::string> arguments = {"up", topology == LabTopology::Nat ? "nat" : "link", prefix_,
                                          "--env-file", (dir_ / "lab.env").string()};
    if (!rate.empty())
        arguments.insert(arguments.end(), {"--rate", rate});
    if (!RunScript(arguments, error)) {
        Down();
        return false;
    }
    env_ = ReadEnvFile(dir_ / "lab.env");
    // The prefix is not empty here, so a missing or unreadable lab.env, which yields an empty
    // value, fails this comparison too.
    if (env_["LAB_PREFIX"] != prefix_) {
        *error = "netns-lab.sh wrote no usable " + (dir_ / "lab.env").string();
        Down();
        return false;
    }
    return true;
}

void NetnsLab::Down() {
    if (!prefix_.empty()) {
        // A string of its own keeps a failed clean-up from overwriting the reason that Up has
        // already put in its caller's *error.
        std::string error;
        if (!RunScript({"down", prefix_}, &error))
            std::cerr << "netns-lab.sh down " << prefix_ << " failed: " << error << '\n';
        // Cleared even when the script failed, so a second Down does not run it again and Up can
        // be called afresh.
        prefix_.clear();
    }
    if (!dir_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
        dir_.clear();
    }
    env_.clear();
}

std::string NetnsLab::Namespace(LabRole role) const {
    return prefix_.empty() ? std::string() : prefix_ + "-" + RoleName(role);
}

std::string NetnsLab::Address(LabRole role) const {
    switch (role) {
    case LabRole::Client:
        return Value("LAB_CLIENT_ADDR");
    case LabRole::Router:
        return Value("LAB_ROUTER_WAN_ADDR");
    case LabRole::Server:
        return Value("LAB_SERVER_ADDR");
    }
    return {};
}

std::string NetnsLab::RouterLanAddress() const {
    return Value("LAB_ROUTER_LAN_ADDR");
}

bool NetnsLab::TakeLinkDown(std::string* error, LabRole end) {
    return SetLink("link-down", end, error);
}

bool NetnsLab::BringLinkUp(std::string* error, LabRole end) {
    return SetLink("link-up", end, error);
}

bool NetnsLab::Shape(const std::string& rate, std::string* error) {
    if (prefix_.empty()) {
        *error = "the lab is not up";
        return false;
    }
    return RunScript({"shape", prefix_, rate.empty() ? "none" : rate}, error);
}

bool NetnsLab::DropOneWay(LabRole end, LabDirection direction, std::string* error) {
    if (prefix_.empty()) {
        *error = "the lab is not up";
        return false;
    }
    return RunScript({"drop", prefix_, RoleName(end), direction == LabDirection::In ? "in" : "out"}, error);
}

bool NetnsLab::RestoreTraffic(LabRole end, std::string* error) {
    if (prefix_.empty()) {
        *error = "the lab is not up";
        return false;
    }
    return RunScript({"undrop", prefix_, RoleName(end)}, error);
}

ChildResult NetnsLab::Run(LabRole role, const std::vector<std::string>& argv,
                          const std::vector<std::string>& extraEnvironment,
                          std::chrono::seconds hangGuard) const {
    return RunChild(CommandInNetns(Namespace(role), argv), extraEnvironment, hangGuard);
}

int NetnsLab::Socket(LabRole role, int type, std::string* error) const {
    // SocketInNetns takes an empty name to mean the test's own namespace, so without this check a
    // lab that is down would yield a socket outside any lab.
    if (prefix_.empty()) {
        *error = "the lab is not up";
        return -1;
    }
    return SocketInNetns(Namespace(role), AF_INET, type, error);
}

ServerPlacement NetnsLab::ServerSide(const std::string& passivePorts) const {
    return ServerPlacement{Namespace(LabRole::Server), Address(LabRole::Server), passivePorts};
}

bool NetnsLab::RunScript(const std::vector<std::string>& arguments, std::string* error) const {
    std::vector<std::string> argv = {"/bin/bash", ScriptPath().string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const ChildResult run = RunChild(argv, {}, kScriptGuard);
    // An exit code of 0 is not enough: the script must also have started and finished before the
    // guard. Otherwise both output streams go into *error.
    if (run.started && run.exitCode == 0 && !run.killedByGuard)
        return true;
    *error = "netns-lab.sh " + arguments.front() + (run.killedByGuard ? " hung" : " failed") + ":\n" +
             run.output + run.errorOutput;
    return false;
}

bool NetnsLab::SetLink(const char* state, LabRole end, std::string* error) {
    if (prefix_.empty()) {
        *error = "the lab is not up";
        return false;
    }
    return RunScript({state, prefix_, end == LabRole::Server ? "server" : "client"}, error);
}

std::string NetnsLab::Value(const std::string& key) const {
    // A key that is absent gives an empty string, which is also the answer before Up and after
    // Down, when env_ is empty.
    const auto found = env_.find(key);
    return found == env_.end() ? std::string() : found->second;
}
