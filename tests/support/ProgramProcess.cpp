/*
 * Spawns a program with its standard error on a pipe and gathers that text while waiting for a
 * condition or for the exit. WaitUntil and Wait alternate a non-blocking Reap with a short
 * ReadFor, so a talkative program cannot fill the pipe and block. Reap records the exit once, and
 * errorRead_ turns to -1 at end of file. An object serves one run, as Start resets neither exited_
 * nor the gathered text.
 */
#include "support/ProgramProcess.h"

#include "support/ChildEnvironment.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The program must start without any display or session bus of the test's.
const std::vector<std::string> kDropped = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM",
                                           "DBUS_SESSION_BUS_ADDRESS"};

} // namespace

ProgramProcess::~ProgramProcess() {
    // SIGKILL cannot be caught, so the blocking Reap that follows returns and leaves no zombie.
    if (Running()) {
        ::kill(pid_, SIGKILL);
        Reap(true);
    }
    if (errorRead_ >= 0)
        ::close(errorRead_);
}

bool ProgramProcess::Start(const std::vector<std::string>& argv, const std::vector<std::string>& added,
                           std::string* error) {
    int pipe[2];
    // O_CLOEXEC keeps both ends out of other programs the test starts; one holding the write end
    // would delay end of file. The copy made on descriptor 2 does not inherit the flag.
    if (::pipe2(pipe, O_CLOEXEC) != 0) {
        *error = std::string("pipe2: ") + std::strerror(errno);
        return false;
    }
    // The pointer arrays for posix_spawn need writable strings that live until the call returns,
    // hence these local copies.
    std::vector<std::string> words = argv;
    std::vector<std::string> environment = ChildEnvironment(added, kDropped);
    std::vector<char*> argp = NullEnded(words);
    std::vector<char*> envp = NullEnded(environment);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipe[1], 2);
    const int rc = ::posix_spawn(&pid_, argp[0], &actions, nullptr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe[1]);
    // posix_spawn returns its error number instead of setting errno. pid_ is unspecified after a
    // failure, so it goes back to 0, which keeps Running false.
    if (rc != 0) {
        ::close(pipe[0]);
        pid_ = 0;
        *error = "cannot start " + argv[0] + ": " + std::strerror(rc);
        return false;
    }
    errorRead_ = pipe[0];
    return true;
}

// Makes at most one read of up to 8192 bytes, so callers loop to get more.
void ProgramProcess::ReadFor(std::chrono::milliseconds limit) {
    if (errorRead_ < 0)
        return;
    pollfd entry{errorRead_, POLLIN, 0};
    if (::poll(&entry, 1, static_cast<int>(limit.count())) <= 0)
        return;
    char buffer[8192];
    const ssize_t got = ::read(errorRead_, buffer, sizeof buffer);
    if (got > 0) {
        // End of file and real errors close the pipe for good; an interrupted read leaves it open
        // for the next call.
        errorOutput_.append(buffer, static_cast<std::size_t>(got));
    } else if (got == 0 || errno != EINTR) {
        ::close(errorRead_);
        errorRead_ = -1;
    }
}

bool ProgramProcess::Reap(bool block) {
    // Once reaped, the process number may belong to another process, so it is not waited for
    // again.
    if (exited_)
        return true;
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
    if (done != pid_)
        return false;
    exited_ = true;
    exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return true;
}

bool ProgramProcess::WaitUntil(const std::function<bool()>& condition, std::chrono::seconds hangGuard) {
    const auto deadline = std::chrono::steady_clock::now() + hangGuard;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        // Text written just before the exit may still be in the pipe. It is drained before the
        // condition is asked a last time, or a final message could be missed.
        if (Reap(false)) {
            Drain(deadline);
            return condition();
        }
        ReadFor(std::chrono::milliseconds(20));
    }
    return true;
}

// A descendant that inherited standard error can hold the pipe open after the program has ended,
// so the deadline is needed.
void ProgramProcess::Drain(std::chrono::steady_clock::time_point deadline) {
    while (errorRead_ >= 0 && std::chrono::steady_clock::now() < deadline)
        ReadFor(std::chrono::milliseconds(100));
}

void ProgramProcess::Signal(int signalNumber) {
    // kill with 0 would signal the test's own process group.
    if (Running())
        ::kill(pid_, signalNumber);
}

int ProgramProcess::Wait(std::chrono::seconds hangGuard) {
    if (pid_ <= 0)
        return -1;
    const auto deadline = std::chrono::steady_clock::now() + hangGuard;
    while (!Reap(false)) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid_, SIGKILL);
            Reap(true);
            return -1;
        }
        ReadFor(std::chrono::milliseconds(20));
    }
    Drain(std::chrono::steady_clock::now() + std::chrono::seconds(5));
    return exitCode_;
}
