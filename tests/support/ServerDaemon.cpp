#include "support/ServerDaemon.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

// Hang guards for a loaded machine; a server ends in well under a second.
constexpr std::chrono::seconds kTermWait{10};
constexpr std::chrono::seconds kKillWait{10};

// Between fork and exec only async-signal-safe calls.
[[noreturn]] void ExecChild(const std::vector<char*>& argv, int output, pid_t parent) {
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent)
        ::_exit(127);
    const int input = ::open("/dev/null", O_RDONLY);
    if (input < 0 || ::dup2(input, 0) < 0 || ::dup2(output, 1) < 0 || ::dup2(output, 2) < 0)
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
    std::vector<std::string> words = args;
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    const int output = ::open(outputFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (output < 0) {
        *error = "open " + outputFile.string() + ": " + std::strerror(errno);
        return false;
    }
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0)
        ExecChild(argv, output, parent);
    ::close(output);
    if (pid < 0) {
        *error = std::string("fork: ") + std::strerror(errno);
        return false;
    }
    // Also here, so that a Stop right after Start finds the group.
    ::setpgid(pid, pid);
    pid_ = pid;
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
    return false;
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
}
