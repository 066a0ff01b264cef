/*
 * Starts and stops a server by running a shell script in a child process and collecting what it
 * prints through a pipe, within a time limit. Start hands the script a fresh directory and then
 * reads the server's port and account from the server.env found there. Signal bypasses the script:
 * it takes the listener's process ID from a file in that directory and follows /proc down to the
 * sessions. A non-empty dir_ marks a started server, and Stop or a failed Start empties it again.
 */
#include "support/VsftpdServer.h"

#include "support/NetnsEntry.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <map>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

#ifndef CADENSEND_SOURCE_DIR
#error "CADENSEND_SOURCE_DIR must name the repository root"
#endif

extern char** environ;

namespace {

// Only a guard against a wedged script; it bounds its own waits far below this.
constexpr std::chrono::seconds kScriptTimeout{180};

std::filesystem::path ScriptPath() {
    return std::filesystem::path(CADENSEND_SOURCE_DIR) / "tools" / "ftp-test-server.sh";
}

// args is taken by value because argv needs writable char pointers; they point into these strings,
// which live until the spawn has returned.
bool SpawnScript(std::vector<std::string> args, int outputFd, pid_t* pid, std::string* error) {
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // With /dev/null as its input, the script cannot wait for something typed at the test's
    // terminal.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // The copies made by dup2 do not carry the close-on-exec flag, so the script keeps its output
    // and error while the pipe's original descriptors close at exec.
    posix_spawn_file_actions_adddup2(&actions, outputFd, 1);
    posix_spawn_file_actions_adddup2(&actions, outputFd, 2);
    int rc = posix_spawnp(pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns the error number itself, so errno is not consulted.
    if (rc != 0) {
        *error = std::string("posix_spawn ") + args[0] + ": " + std::strerror(rc);
        return false;
    }
    return true;
}

// Reads until the script closes its end; false when the guard time ran out.
bool ReadAll(int fd, std::string* output) {
    auto deadline = std::chrono::steady_clock::now() + kScriptTimeout;
    char buffer[4096];
    for (;;) {
        // Worked out anew on each round, so neither interrupted calls nor a slow trickle of output
        // can stretch the total time.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd entry{fd, POLLIN, 0};
        int ready = poll(&entry, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready == 0)
            return false;
        ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        // End of file arrives only when every holder of the write end has closed it, which
        // includes processes the script started that inherited its output.
        if (got <= 0)
            return true;
        output->append(buffer, static_cast<std::size_t>(got));
    }
}

int WaitForExit(pid_t pid) {
    int status = 0;
    // A signal may interrupt the wait, which is then repeated. The -1 for any other failure does
    // not read as a normal exit, so RunScript reports false for it.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return status;
}

// Runs "ftp-test-server.sh COMMAND DIR [OPTIONS...]", inside netns when one is
// named; true when it exits with 0. *output gets everything it printed, or the
// reason it could not run.
bool RunScript(const std::string& command, const std::filesystem::path& dir, std::string* output,
               const std::vector<std::string>& options = {}, const std::string& netns = "") {
    std::vector<std::string> args = {"/bin/bash", ScriptPath().string(), command, dir.string()};
    args.insert(args.end(), options.begin(), options.end());
    int fds[2];
    // Close-on-exec keeps the pipe out of other children the test process starts; one of them
    // holding the write end would delay the end of file.
    if (pipe2(fds, O_CLOEXEC) != 0) {
        *output = std::string("pipe2: ") + std::strerror(errno);
        return false;
    }
    pid_t pid = 0;
    bool spawned = SpawnScript(CommandInNetns(netns, args), fds[1], &pid, output);
    // The parent's copy of the write end must go before reading, or ReadAll would never see the
    // end of file.
    close(fds[1]);
    if (!spawned) {
        close(fds[0]);
        return false;
    }
    bool finished = ReadAll(fds[0], output);
    close(fds[0]);
    if (!finished) {
        // Without the kill, the WaitForExit below could block for as long as the script hangs; the
        // wait is still needed to reap the process.
        kill(pid, SIGKILL);
        output->append("\nftp-test-server.sh " + command + " did not finish in time");
    }
    int status = WaitForExit(pid);
    return finished && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::vector<std::string> StartOptions(const ServerPlacement& placement, const ServerTls& tls) {
    std::vector<std::string> options = {"--listen", placement.address};
    if (!placement.passivePorts.empty())
        options.insert(options.end(), {"--pasv-ports", placement.passivePorts});
    if (tls.Enabled())
        options.insert(options.end(), {"--tls-cert", tls.certificate, "--tls-key", tls.key});
    if (tls.force)
        options.push_back("--force-tls");
    if (tls.implicit)
        options.push_back("--implicit-tls");
    if (placement.sessionTimeoutSeconds > 0)
        options.insert(options.end(), {"--session-timeout", std::to_string(placement.sessionTimeoutSeconds)});
    return options;
}

} // namespace

VsftpdServer::VsftpdServer(ServerPlacement placement, ServerTls tls)
    : placement_(std::move(placement)), tls_(std::move(tls)) {}

VsftpdServer::~VsftpdServer() {
    Stop();
}

bool VsftpdServer::Start(std::string* error) {
    std::string ignored;
    if (error == nullptr)
        error = &ignored;
    if (!dir_.empty()) {
        *error = "the server is already running";
        return false;
    }
    dir_ = MakeServerDir("cadensend-ftp", error);
    if (dir_.empty())
        return false;
    std::string output;
    // The script may have got part of the way before failing, so Stop runs its "stop" command too
    // and removes the directory.
    if (!RunScript("start", dir_, &output, StartOptions(placement_, tls_), placement_.netns)) {
        *error = "ftp-test-server.sh start failed:\n" + output;
        Stop();
        return false;
    }
    if (!ReadServerEnv(dir_ / "server.env", &env_, error)) {
        Stop();
        return false;
    }
    return true;
}

namespace {

// The parent of each process on the machine, from /proc.
std::map<pid_t, pid_t> ParentsOfAll() {
    // The result is a snapshot: processes may come and go during the walk. One that ends before
    // its stat file is read leaves an empty line, which has no ')' and is skipped.
    std::map<pid_t, pid_t> parents;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ignored)) {
        const std::string name = entry.path().filename().string();
        // Only all-digit names are processes; this also keeps entries such as "self" away from
        // std::stol, which would throw on them.
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        std::getline(stat, line);
        // "PID (COMM) STATE PPID ...": COMM may hold spaces and parentheses.
        const std::size_t close = line.rfind(')');
        if (close == std::string::npos)
            continue;
        // For "42 (a) b) S 7 1" the last ')' is the one after b, so the rest is " S 7 1", which
        // gives state S and parent 7.
        std::istringstream rest(line.substr(close + 1));
        std::string state;
        pid_t parent = 0;
        if (rest >> state >> parent)
            parents[static_cast<pid_t>(std::stol(name))] = parent;
    }
    return parents;
}

// The process and everything it started, parents before children.
std::vector<pid_t> ProcessTree(pid_t root) {
    const std::map<pid_t, pid_t> parents = ParentsOfAll();
    std::vector<pid_t> tree = {root};
    // The list grows while it is walked, hence an index rather than an iterator. With 20 under 10
    // and 30 under 20, root 10 gives {10}, then {10, 20}, then {10, 20, 30}.
    for (std::size_t i = 0; i < tree.size(); ++i)
        for (const auto& [pid, parent] : parents)
            if (parent == tree[i])
                tree.push_back(pid);
    return tree;
}

} // namespace

// Each session of vsftpd is a session (and process group) of its own under
// the listening process the script recorded.
bool VsftpdServer::Signal(int signalNumber) {
    if (dir_.empty())
        return false;
    std::ifstream file(dir_ / "vsftpd.pid");
    pid_t listener = 0;
    // kill treats 0 and negative numbers as process groups, and 1 is init, so such a value must
    // not get any further.
    if (!(file >> listener) || listener <= 1)
        return false;
    bool reached = false;
    // kill stands left of the ||, so every process is signalled even after one has been reached.
    // The result is true if at least one was.
    for (const pid_t pid : ProcessTree(listener))
        reached = ::kill(pid, signalNumber) == 0 || reached;
    return reached;
}

void VsftpdServer::Stop() {
    if (dir_.empty())
        return;
    std::string output;
    // The script must run before the directory is removed, since the directory is all it is given
    // to find the server by.
    if (!RunScript("stop", dir_, &output))
        std::cerr << "ftp-test-server.sh stop failed:\n" << output << '\n';
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
    dir_.clear();
    env_ = ServerEnv{};
}
