#pragma once

// A test FTP server that runs in the foreground (proftpd -n, pure-ftpd) as a
// child of the test: in a process group of its own with the sessions it
// forks, its output in a file, and ended (SIGTERM to the group) by a watcher
// in the group when the test process dies without stopping it.

#include <filesystem>
#include <string>
#include <sys/types.h>
#include <vector>

class ServerDaemon {
public:
    ServerDaemon() = default;
    ~ServerDaemon();
    ServerDaemon(const ServerDaemon&) = delete;
    ServerDaemon& operator=(const ServerDaemon&) = delete;

    // Runs argv (argv[0] a path) through /bin/sh, which execs it, with
    // standard input /dev/null and standard output and error appended to
    // outputFile; no other descriptor goes along.
    bool Start(const std::vector<std::string>& argv, const std::filesystem::path& outputFile,
               std::string* error);
    // False once the process has ended (it is reaped then).
    bool Running();
    // Sends the signal to the server and its sessions; false when not running.
    bool Signal(int signalNumber);
    // SIGTERM to the whole group, SIGKILL to what is left after a while; waits
    // until the group is gone. Safe to call when not started.
    void Stop();

private:
    void CloseWatch();

    pid_t pid_ = 0;
    int watch_ = -1; // the group ends when this closes
};
