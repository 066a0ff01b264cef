/*
 * Asks systemctl for the state of each job's unit and answers with one word per job. JobUnitStates
 * sets one deadline, spawns the child, reads its pipe to the end and reaps it, so reading and
 * waiting draw on the same time. The output is matched to the jobs by position alone, so a line
 * count that differs from the job count makes the whole answer "unknown".
 */
#include "unitstates.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

constexpr const char* kStates[] = {"active",       "inactive",  "failed",      "activating",
                                   "deactivating", "reloading", "maintenance", "refreshing"};

// The whole word must match, so an empty line or an error text is no state.
bool IsState(const std::string& word) {
    for (const char* state : kStates)
        if (word == state)
            return true;
    return false;
}

std::vector<std::string> Unknown(std::size_t count) {
    return std::vector<std::string>(count, "unknown");
}

// The child's standard output, read until its end or the deadline; false at
// the deadline.
bool ReadUntil(int fd, std::chrono::steady_clock::time_point deadline, std::string& output) {
    for (;;) {
        // Measured anew in each round, so neither an interrupted poll nor output in small pieces
        // extends the deadline. Less than a whole millisecond left counts as none.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd ready{fd, POLLIN, 0};
        const int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
        if (polled < 0 && errno == EINTR)
            continue;
        if (polled <= 0)
            return false;
        char buffer[4096];
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        // A read error ends the output as its end does; the caller's line count then judges what
        // came.
        if (got <= 0)
            return true;
        output.append(buffer, static_cast<std::size_t>(got));
    }
}

// A closing newline adds no empty line: "active\nfailed\n" gives two lines, while
// "active\n\nfailed" gives three with an empty one in the middle.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// False when the child was still running at the deadline and was killed.
bool WaitOrKill(pid_t pid, std::chrono::steady_clock::time_point deadline) {
    int status = 0;
    for (;;) {
        const pid_t ended = ::waitpid(pid, &status, WNOHANG);
        // Any error but an interruption means there is no child left to wait for.
        if (ended == pid || (ended < 0 && errno != EINTR))
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            break;
        ::usleep(5000);
    }
    ::kill(pid, SIGKILL);
    // The killed child must still be collected, or it would stay as a zombie.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return false;
}

// Spawns systemctl with its output on a pipe, input and errors on /dev/null.
pid_t SpawnSystemctl(const std::vector<std::string>& jobs, int& outputFd) {
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return -1;
    std::vector<std::string> words = {"systemctl", "--user", "--no-pager", "is-active", "--"};
    for (const std::string& job : jobs)
        words.push_back(JobUnitName(job));
    // These pointers lead into the strings of words, which must not change or grow from here until
    // the spawn.
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (::posix_spawnp(&pid, "systemctl", &actions, nullptr, argv.data(), environ) != 0)
        pid = -1;
    // The parent's write end has to be closed as well, or the read would never see the end of the
    // output.
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    // Set even when the spawn failed, so the caller closes the read end in both cases.
    outputFd = pipeFds[0];
    return pid;
}

} // namespace

std::string JobUnitName(const std::string& job) {
    return "cadensend@" + job + ".service";
}

std::vector<std::string> JobUnitStates(const std::vector<std::string>& jobs, int timeoutMs) {
    if (jobs.empty())
        return {};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    int outputFd = -1;
    const pid_t pid = SpawnSystemctl(jobs, outputFd);
    if (pid < 0) {
        if (outputFd >= 0)
            ::close(outputFd);
        return Unknown(jobs.size());
    }
    std::string output;
    bool answered = ReadUntil(outputFd, deadline, output);
    ::close(outputFd);
    // After a missed deadline the wait gets no more time, and a child still running is killed at
    // once. WaitOrKill stands before the && so that the child is reaped in either case.
    answered = WaitOrKill(pid, answered ? deadline : std::chrono::steady_clock::now()) && answered;
    const std::vector<std::string> lines = Lines(output);
    if (!answered || lines.size() != jobs.size())
        return Unknown(jobs.size());
    std::vector<std::string> states;
    for (const std::string& line : lines)
        states.push_back(IsState(line) ? line : "unknown");
    return states;
}
