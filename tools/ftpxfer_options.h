// ftpxfer's command line, read once for the FTP run and the SFTP helper
// alike: the options, their checks and the password.
#pragma once

#include "FtpLowSpeed.h"
#include "FtpTypes.h"

#include <cstdint>
#include <optional>
#include <string>

struct FtpxferOptions {
    bool upload = false;
    bool sftp = false;
    bool portGiven = false;
    std::string identity;
    std::string passphraseFile;
    std::string knownHosts;
    // Given options that only the other protocol knows, for the refusal.
    std::string ftpOnly;
    std::string sftpOnly;
    std::string host;
    std::string port = "ftp"; // under implicit TLS: 990
    std::string hostPort;     // the port given in --host, if any
    std::string user;
    std::string dir;
    std::string remote;
    std::string local;
    std::string passwordFile;
    int timeout = 15;
    bool trace = false;
    bool passive = false;
    TFtpTlsMode tls = ftpTlsOff;
    bool atomic = false;
    TFtpVerify verify = ftpVerifyHash;
    std::string caFile;
    std::string pin;
    std::int64_t speedLimit = kDefaultSpeedLimit;
    int speedTime = kDefaultSpeedTime;
};

extern const char* const kUsage;

// The options of `ftpxfer put|get ...`; nullopt with the reason (after the
// usage where the command line is malformed) in `error`.
std::optional<FtpxferOptions> ParseArguments(int argc, char** argv, std::string& error);
// From --password-file, else FTP_PASSWORD; SFTP may do without one.
std::optional<std::string> ReadPassword(const FtpxferOptions& options, std::string& error);
// The message on standard error; the exit status of a command line refused.
int Fail(const std::string& message);
