// ftpxfer's SFTP side: one file moved with the blocking SFTP client.
#pragma once

#include <cstdint>
#include <string>

struct SftpRun {
    bool upload = false;
    std::string host;
    std::string port = "22";
    std::string user;
    std::string password;
    std::string identity;
    std::string passphrase;
    std::string knownHosts;
    std::string pin;
    std::string dir;
    std::string remote;
    std::string local;
    int timeout = 15;
    bool atomic = false;
    bool verify = true;
    std::int64_t speedLimit = 1024;
    int speedTime = 60;
    bool trace = false;
};

// The exit status: 0 when the file moved, 1 when it did not (the last line
// on standard error says why).
int RunSftp(const SftpRun& run);
