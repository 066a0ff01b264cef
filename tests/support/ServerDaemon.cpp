#include "support/ServerDaemon.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

// Hang guards for a loaded machine; a server ends in well under a second.
constexpr std::chrono::seconds kTermWait{10};
constexpr std::chrono::seconds kKillWait{10};

// The test keeps the write end of the watcher's pipe. PR_SET_PDEATHSIG would
// not do: servers drop it when they change their credentials.
constexpr const char* kWatcher =
    "exec 3<&0 </dev/null; (read -r _ <&3; kill -TERM 0) & exec 3<&-; exec \"$@\"";

// Between fork and exec only async-signal-safe calls.
[[noreturn]] void ExecChild(const std::vector<char*>& argv, int watch, int output) {
    ::setpgid(0, 0);
    if (::dup2(watch, 0) < 0 || ::dup2(output, 1) < 0 || ::dup2(output, 2) < 0)
        ::_exit(127);
    ::close_range(3, ~0U, 0);
    ::execve(argv[0], argv.data(), environ);
    ::_exit(127);
}

// The leader is our child: it is reaped here, or as a zombie it would keep
// the group alive. *reaped tells whether it was.
bool GroupGone(pid_t group, bool* reaped, std::chrono::seconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (!*reaped && ::waitpid(group, &status, WNOHANG) == group)
            *reaped = true;
        if (::kill(-group, 0) != 0 && errno == ESRCH)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

} // namespace

ServerDaemon::~ServerDaemon() {
    Stop();
}

bool ServerDaemon::Start(const std::vector<std::string>& args, const std::filesystem::path& outputFile,
                         std::string* error) {
    if (pid_ != 0) {
        *error = "the server is already running";
        return false;
    }
    std::vector<std::string> words = {"/bin/sh", "-c", kWatcher, "sh"};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    const int output = ::open(outputFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (output < 0) {
        *error = "open " + outputFile.string() + ": " + std::strerror(errno);
        return false;
    }
    int watch[2];
    if (::pipe2(watch, O_CLOEXEC) != 0) {
        *error = std::string("pipe2: ") + std::strerror(errno);
        ::close(output);
        return false;
    }
    const pid_t pid = ::fork();
    if (pid == 0)
        ExecChild(argv, watch[0], output);
    ::close(output);
    ::close(watch[0]);
    if (pid < 0) {
        ::close(watch[1]);
        *error = std::string("fork: ") + std::strerror(errno);
        return false;
    }
    // Also here, so that a Stop right after Start finds the group.
    ::setpgid(pid, pid);
    pid_ = pid;
    watch_ = watch[1];
    return true;
}

bool ServerDaemon::Running() {
    if (pid_ == 0)
        return false;
    int status = 0;
    pid_t got = ::waitpid(pid_, &status, WNOHANG);
    while (got < 0 && errno == EINTR)
        got = ::waitpid(pid_, &status, WNOHANG);
    if (got == 0)
        return true;
    // Its sessions, if any, go with it.
    ::kill(-pid_, SIGKILL);
    bool reaped = true;
    GroupGone(pid_, &reaped, kKillWait);
    pid_ = 0;
    CloseWatch();
    return false;
}

bool ServerDaemon::Signal(int signalNumber) {
    return pid_ > 0 && ::kill(-pid_, signalNumber) == 0;
}

void ServerDaemon::Stop() {
    if (pid_ == 0)
        return;
    ::kill(-pid_, SIGTERM);
    bool reaped = false;
    if (!GroupGone(pid_, &reaped, kTermWait)) {
        ::kill(-pid_, SIGKILL);
        GroupGone(pid_, &reaped, kKillWait);
    }
    int status = 0;
    while (!reaped && ::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = 0;
    CloseWatch();
}

void ServerDaemon::CloseWatch() {
    if (watch_ >= 0)
        ::close(watch_);
    watch_ = -1;
}
