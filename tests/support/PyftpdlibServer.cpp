/*
 * Runs the Python test server as a child process tied to the test by two pipes. Start makes the
 * directory, Spawn launches the script, and WaitUntilReady takes the port from its "ready" line,
 * loads server.env and, except under implicit TLS, checks the greeting. Closing the child's input
 * asks it to end, and end of file on its output shows that it has. Stop handles any partly started
 * state, because unset descriptors are -1, pid_ is 0 and dir_ is empty.
 */
#include "support/PyftpdlibServer.h"

#include "support/NetnsEntry.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

#ifndef CADENSEND_SOURCE_DIR
#error "CADENSEND_SOURCE_DIR must name the repository root"
#endif

extern char** environ;

namespace {

// Debian's python3-pyftpdlib lives in the system interpreter's path, which
// another python3 earlier in PATH would not see.
constexpr const char* kPython = "/usr/bin/python3";
// Hang guards for a loaded machine; the server is up in well under a second.
constexpr std::chrono::seconds kStartTimeout{60};
// Limits the wait for a voluntary end; after it Stop uses SIGKILL.
constexpr std::chrono::seconds kStopTimeout{20};

std::filesystem::path ScriptPath() {
    return std::filesystem::path(CADENSEND_SOURCE_DIR) / "tools" / "pyftpd-test-server.py";
}

std::string ReadWhole(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Setting -1 makes a second call harmless; otherwise it could close an unrelated descriptor that
// had been given the same number.
void CloseFd(int& fd) {
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// Never negative, because poll takes a negative timeout as "wait forever". Past the deadline the
// result is 0, and poll just looks once.
int MillisecondsLeft(std::chrono::steady_clock::time_point deadline) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

enum class ReadResult { Data, End, TimedOut };

// Delivers one chunk per call. The time left is computed anew after each interruption, so signals
// cannot stretch the deadline. A poll error is reported as TimedOut and a read error as End.
ReadResult ReadSome(int fd, std::string* into, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        pollfd entry{fd, POLLIN, 0};
        const int ready = ::poll(&entry, 1, MillisecondsLeft(deadline));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return ReadResult::TimedOut;
        char buffer[4096];
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return ReadResult::End;
        into->append(buffer, static_cast<std::size_t>(got));
        return ReadResult::Data;
    }
}

// Reads a first line from fd; false when fd ends or the deadline passes first.
bool ReadFirstLine(int fd, std::string* line, std::chrono::steady_clock::time_point deadline) {
    std::string text;
    while (text.find('\n') == std::string::npos) {
        // The partial text is handed back on failure too, so that the caller can quote it.
        if (ReadSome(fd, &text, deadline) != ReadResult::Data) {
            *line = text;
            return false;
        }
    }
    *line = text.substr(0, text.find('\n'));
    // Text that arrived after the newline in the same chunk is dropped, so this suits only a
    // stream whose first line is all that matters.
    return true;
}

// True once fd reached end of file, that is once every writer is gone.
bool DrainUntilEnd(int fd, std::chrono::steady_clock::time_point deadline) {
    std::string ignored;
    // Reading on also keeps the server from blocking on a full pipe while it shuts down.
    for (;;) {
        ReadResult result = ReadSome(fd, &ignored, deadline);
        if (result != ReadResult::Data)
            return result == ReadResult::End;
        ignored.clear();
    }
}

// The server's greeting on a connection of our own, made from the server's
// network namespace: the proof that its loop runs.
bool Greets(const ServerPlacement& placement, const std::string& host, int port,
            std::chrono::steady_clock::time_point deadline, std::string* error) {
    const bool v6 = host.find(':') != std::string::npos;
    // A socket stays in the network namespace it was created in, so the later connect needs no
    // switch.
    const int fd = SocketInNetns(placement.netns, v6 ? AF_INET6 : AF_INET, SOCK_STREAM, error);
    if (fd < 0)
        return false;
    sockaddr_storage address{};
    socklen_t length = 0;
    bool parsed = false;
    if (v6) {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&address);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(static_cast<std::uint16_t>(port));
        parsed = ::inet_pton(AF_INET6, host.c_str(), &in6->sin6_addr) == 1;
        length = sizeof *in6;
    } else {
        auto* in4 = reinterpret_cast<sockaddr_in*>(&address);
        in4->sin_family = AF_INET;
        in4->sin_port = htons(static_cast<std::uint16_t>(port));
        parsed = ::inet_pton(AF_INET, host.c_str(), &in4->sin_addr) == 1;
        length = sizeof *in4;
    }
    std::string greeting;
    // rfind at position 0 tests the beginning only: "220 ready" and "220-Welcome" pass, "421 busy"
    // does not. greeting stays empty if the address or the connection fails.
    bool ok = parsed && ::connect(fd, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
              ReadFirstLine(fd, &greeting, deadline) && greeting.rfind("220", 0) == 0;
    // errno is read before close, which could change it.
    if (!ok)
        *error = "pyftpdlib on " + host + ":" + std::to_string(port) + " did not greet: '" + greeting + "' " +
                 std::strerror(errno);
    ::close(fd);
    return ok;
}

} // namespace

PyftpdlibServer::PyftpdlibServer(ServerPlacement placement, ServerTls tls)
    : placement_(std::move(placement)), tls_(std::move(tls)) {}

PyftpdlibServer::~PyftpdlibServer() {
    Stop();
}

bool PyftpdlibServer::Start(std::string* error) {
    std::string ignored;
    if (error == nullptr)
        error = &ignored;
    if (!dir_.empty()) {
        *error = "the server is already running";
        return false;
    }
    // Refused before anything is created, so there is nothing to undo.
    if (tls_.force) {
        *error = "pyftpd-test-server.py cannot refuse plain text (ServerTls::force)";
        return false;
    }
    dir_ = MakeServerDir("cadensend-pyftpd", error);
    if (dir_.empty())
        return false;
    std::error_code failed;
    std::filesystem::create_directory(dir_ / "root", failed);
    if (failed) {
        *error = "mkdir " + (dir_ / "root").string() + ": " + failed.message();
        Stop();
        return false;
    }
    // Log reads files in dir_, so its text is added before Stop deletes them.
    if (!Spawn(error) || !WaitUntilReady(error)) {
        *error += "\n" + Log();
        Stop();
        return false;
    }
    return true;
}

bool PyftpdlibServer::Spawn(std::string* error) {
    // The server reads from input[0] and writes to output[1]; the test keeps input[1] and
    // output[0].
    int input[2];
    int output[2];
    // Without O_CLOEXEC another child of the test could inherit these ends. A stray copy of
    // input[1] would keep the server from seeing its input close, and one of output[1] would hold
    // back end of file in Stop.
    if (::pipe2(input, O_CLOEXEC) != 0) {
        *error = std::string("pipe2: ") + std::strerror(errno);
        return false;
    }
    if (::pipe2(output, O_CLOEXEC) != 0) {
        *error = std::string("pipe2: ") + std::strerror(errno);
        ::close(input[0]);
        ::close(input[1]);
        return false;
    }
    std::vector<std::string> args = {kPython,           ScriptPath().string(),
                                     "--root",          (dir_ / "root").string(),
                                     "--env-file",      (dir_ / "server.env").string(),
                                     "--log",           (dir_ / "pyftpd.log").string(),
                                     "--verbose",       "--host",
                                     placement_.address};
    if (!placement_.passivePorts.empty())
        args.insert(args.end(), {"--passive-ports", placement_.passivePorts});
    if (tls_.Enabled())
        args.insert(args.end(), {"--tls-cert", tls_.certificate, "--tls-key", tls_.key});
    if (tls_.implicit)
        args.push_back("--implicit-tls");
    // The wrapping comes after the last option and before the pointers are taken: argv points into
    // the strings of args, which must not change from then on.
    args = CommandInNetns(placement_.netns, args);
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    const std::string errorFile = (dir_ / "pyftpd.out").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // File actions run in the order they are added, so the pipe ends are copied to 0 and 1 before
    // descriptors from 3 upwards are closed.
    posix_spawn_file_actions_adddup2(&actions, input[0], 0);
    posix_spawn_file_actions_adddup2(&actions, output[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Nothing else of the test process (a runner's pipe, a listener) may live on in the server.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    const int rc = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(input[0]);
    ::close(output[1]);
    // Stored before the result is checked, so that Stop closes them after a failed spawn as well.
    stdinWrite_ = input[1];
    stdoutRead_ = output[0];
    if (rc != 0) {
        // Zero tells Stop and Signal that there is no process.
        pid_ = 0;
        *error = std::string("posix_spawn ") + argv[0] + ": " + std::strerror(rc);
        return false;
    }
    return true;
}

bool PyftpdlibServer::WaitUntilReady(std::string* error) {
    const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
    std::string line;
    // One deadline covers both this line and the greeting. server.env is read only after the line
    // has arrived.
    if (!ReadFirstLine(stdoutRead_, &line, deadline) || line.rfind("ready ", 0) != 0) {
        *error = "pyftpd-test-server.py did not report ready: '" + line + "'";
        return false;
    }
    if (!ReadServerEnv(dir_ / "server.env", &env_, error))
        return false;
    // "ready " has six characters, so "ready 40123" leaves "40123", which must match the port from
    // server.env.
    if (std::to_string(env_.port) != line.substr(6)) {
        *error = "server.env names port " + std::to_string(env_.port) + ", the server " + line;
        return false;
    }
    // Under implicit TLS the greeting comes only after a handshake; the
    // report of the listening port is all there is.
    if (tls_.implicit)
        return true;
    return Greets(placement_, env_.host, env_.port, deadline, error);
}

void PyftpdlibServer::Stop() {
    // This asks the server to end, so it has to come before the wait; with the pipe still open the
    // wait would run its full 20 seconds.
    CloseFd(stdinWrite_);
    if (pid_ > 0) {
        if (!DrainUntilEnd(stdoutRead_, std::chrono::steady_clock::now() + kStopTimeout))
            ::kill(pid_, SIGKILL);
        int status = 0;
        // An interrupted waitpid is repeated, or the ended child would stay a zombie.
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = 0;
    }
    // Closed only after the process is gone, since a server still writing to a pipe without a
    // reader would get an error.
    CloseFd(stdoutRead_);
    if (!dir_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
        dir_.clear();
    }
    env_ = ServerEnv{};
}

bool PyftpdlibServer::Signal(int signalNumber) {
    // A pid of 0 would send the signal to the test's own process group.
    return pid_ > 0 && ::kill(pid_, signalNumber) == 0;
}

std::string PyftpdlibServer::Log() const {
    if (dir_.empty())
        return {};
    // pyftpd.out holds the child's standard error, such as a Python traceback, and so explains
    // failures from before the log file existed.
    return ReadWhole(dir_ / "pyftpd.out") + ReadWhole(dir_ / "pyftpd.log");
}
