/*
 * Starts a program with posix_spawnp, gathers its output and error output through two pipes, and
 * reports how it ended. RunChild makes the pipes, Spawn gives the write ends to the child and
 * closes the parent's copies, Collect reads both until they end or the deadline passes, and
 * WaitFor reaps the process. That order matters: a pipe reaches its end only once its write ends
 * are closed, the parent's own included.
 */
#include "support/ChildProcess.h"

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

struct Pipes {
    int output[2] = {-1, -1};
    int error[2] = {-1, -1};
};

void CloseAll(Pipes& pipes) {
    for (int* fd : {&pipes.output[0], &pipes.output[1], &pipes.error[0], &pipes.error[1]}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
}

bool Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnvironment,
           Pipes& pipes, pid_t* pid) {
    // argp and envp point into these two vectors, so both must stay unchanged until posix_spawnp
    // returns.
    std::vector<std::string> words = argv;
    std::vector<std::string> environment = ChildEnvironment(extraEnvironment);
    std::vector<char*> argp = NullEnded(words);
    std::vector<char*> envp = NullEnded(environment);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipes.output[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipes.error[1], 2);
    // Comes after the two dup2 actions, since it also closes the pipe descriptors they copy from.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    const int rc = ::posix_spawnp(pid, argp[0], &actions, nullptr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipes.output[1]);
    ::close(pipes.error[1]);
    // Marks them closed, so that CloseAll does not close a number that may by then belong to
    // something else.
    pipes.output[1] = pipes.error[1] = -1;
    return rc == 0;
}

// Reads both pipes until both end; false when the deadline came first.
bool Collect(Pipes& pipes, ChildResult& result, std::chrono::steady_clock::time_point deadline) {
    std::string* into[2] = {&result.output, &result.errorOutput};
    pollfd entries[2] = {{pipes.output[0], POLLIN, 0}, {pipes.error[0], POLLIN, 0}};
    while (entries[0].fd >= 0 || entries[1].fd >= 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // The cast drops fractions, so with 0.9 ms left the count is 0 and the deadline counts as
        // reached.
        if (left.count() <= 0)
            return false;
        const int ready = ::poll(entries, 2, static_cast<int>(left.count()));
        if (ready < 0 && errno != EINTR)
            return false;
        for (int i = 0; i < 2 && ready > 0; ++i) {
            if (entries[i].fd < 0 || entries[i].revents == 0)
                continue;
            char buffer[8192];
            const ssize_t got = ::read(entries[i].fd, buffer, sizeof buffer);
            // On end or error the entry turns negative, which poll ignores and the outer loop
            // counts as finished; the descriptor itself stays in pipes for CloseAll.
            if (got > 0)
                into[i]->append(buffer, static_cast<std::size_t>(got));
            else if (got == 0 || errno != EINTR)
                entries[i].fd = -1;
        }
    }
    return true;
}

int WaitFor(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    // An exit with status 3 gives 3; an end by SIGKILL gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

ChildResult RunChild(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnvironment,
                     std::chrono::seconds hangGuard) {
    ChildResult result;
    if (argv.empty())
        return result;
    Pipes pipes;
    if (::pipe2(pipes.output, O_CLOEXEC) != 0 || ::pipe2(pipes.error, O_CLOEXEC) != 0) {
        result.errorOutput = std::string("pipe2: ") + std::strerror(errno);
        CloseAll(pipes);
        return result;
    }
    const auto started = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (!Spawn(argv, extraEnvironment, pipes, &pid)) {
        result.errorOutput = "cannot start " + argv[0];
        CloseAll(pipes);
        return result;
    }
    result.started = true;
    // What was read before the deadline stays in result, and the kill lets the waitpid in WaitFor
    // return.
    if (!Collect(pipes, result, started + hangGuard)) {
        result.killedByGuard = true;
        ::kill(pid, SIGKILL);
    }
    CloseAll(pipes);
    result.exitCode = WaitFor(pid);
    result.elapsed = std::chrono::steady_clock::now() - started;
    return result;
}

// "a\nb\r\n\n" gives "b"; text made only of line ends gives an empty string.
std::string LastLine(const std::string& text) {
    std::string trimmed = text;
    while (!trimmed.empty() && (trimmed.back() == '\n' || trimmed.back() == '\r'))
        trimmed.pop_back();
    const std::size_t cut = trimmed.rfind('\n');
    return cut == std::string::npos ? trimmed : trimmed.substr(cut + 1);
}
