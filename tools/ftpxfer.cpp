// ftpxfer: moves one file to or from an FTP server with the blocking client.
//
//   ftpxfer put|get [--protocol ftp|sftp] --host HOST[:PORT] [--port PORT] --user USER
//           [--dir SERVERDIR] --remote SERVERFILE --local LOCALFILE [--timeout SECONDS] [--passive]
//           [--tls required|optional|implicit|off] [--ca-file FILE] [--pin SHA256] [--atomic]
//           [--identity FILE] [--passphrase-file FILE] [--known-hosts FILE]
//           [--verify off|size|hash] [--speed-limit BYTES] [--speed-time SECONDS] [--trace]
//
// The password comes from FTP_PASSWORD or from --password-file FILE, never
// from the command line, where other users could read it.
//
// SFTP runs in a helper of its own, ftpxfer-sftp (built from this file with
// CADENSEND_SFTP_IN_PROCESS, in the library folder beside the program's:
// ../lib/cadensend): SSH brings libssh2 and OpenSSL, which an FTP run would
// otherwise map and relocate at every start. ftpxfer hands the helper its
// arguments and environment unchanged.
#include "FtpClient.h"
#include "FtpHostAddress.h"
#include "FtpNames.h"
#include "PasswordFile.h"
#ifdef CADENSEND_SFTP_IN_PROCESS
#include "SshHostKey.h"
#include "ftpxfer_sftp.h"
#endif

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <unistd.h>

namespace {

struct Options {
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

const char* const kUsage =
    "usage: ftpxfer put|get [--protocol ftp|sftp] --host HOST[:PORT] [--port PORT] --user USER\n"
    "               [--dir SERVERDIR] --remote SERVERFILE --local LOCALFILE [--timeout SECONDS]\n"
    "               [--passive] [--tls required|optional|implicit|off] [--ca-file FILE]\n"
    "               [--pin SHA256] [--atomic] [--verify off|size|hash] [--speed-limit BYTES]\n"
    "               [--speed-time SECONDS] [--trace] [--password-file FILE]\n"
    "               [--identity FILE] [--passphrase-file FILE] [--known-hosts FILE]\n"
    "--protocol: ftp (the default) or sftp (SFTP over SSH; --port defaults to 22).\n"
    "--host takes a name, an IPv4 or IPv6 address, and a port after ':' ([::1]:2121\n"
    "for an IPv6 address), which wins over --port.\n"
    "--passive makes the data connection from this side (EPSV, then PASV), as needed\n"
    "behind NAT and firewalls; without it the server connects back (PORT).\n"
    "--tls: explicit FTP over TLS (AUTH TLS, PROT P): required (a server without\n"
    "TLS is refused), optional (plain FTP when the server offers no TLS); implicit\n"
    "FTP over TLS (TLS from the first byte, PROT P; --port defaults to 990); off\n"
    "(default). The server's certificate is checked against the system's trusted\n"
    "certificates and --ca-file; --pin trusts the certificate with that SHA-256\n"
    "fingerprint whatever its chain says.\n"
    "--atomic (put): upload as SERVERFILE.cadensend-part and rename it to SERVERFILE\n"
    "once complete, so that nobody reading SERVERFILE gets part of it.\n"
    "--verify: what must agree before the transfer counts as done: the size the\n"
    "server gives (size), and also a checksum where the server offers one (hash,\n"
    "the default); off checks nothing. A server that gives no size fails nothing;\n"
    "the last line on standard error then says \"not verified\" and why.\n"
    "--speed-limit and --speed-time: a transfer that moves fewer than BYTES in\n"
    "SECONDS fails, and so does a reply not complete SECONDS after its first\n"
    "byte (default 1024 bytes in 60 s; 0 turns the rule off).\n"
    "--trace prints the commands, replies and state changes on standard error.\n"
    "SFTP: the server's host key must be in --known-hosts FILE (default\n"
    "~/.ssh/known_hosts; hashed entries and [host]:port ones count) or be the one\n"
    "--pin SHA256:<base64> names (OpenSSH's form); otherwise nothing is sent. The\n"
    "login tries the SSH agent (SSH_AUTH_SOCK), then --identity FILE (an OpenSSH\n"
    "private key; its passphrase from --passphrase-file, a file like the\n"
    "password's), then the password if one is given. --atomic uploads as\n"
    "SERVERFILE.cadensend-part and renames it (posix-rename@openssh.com where\n"
    "the server offers it); --verify size and hash both compare the size.\n"
    "--passive, --tls and --ca-file are for FTP only.\n"
    "The password is read from FTP_PASSWORD or from --password-file, a file\n"
    "only its owner may read (chmod 600).\n";

int Fail(const std::string& message) {
    std::cerr << message << "\n";
    return 2;
}

// A whole number from 0 to most, digits only.
bool ParseCount(const std::string& text, long long most, long long& value) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    try {
        value = std::stoll(text);
        return value <= most;
    } catch (const std::exception&) {
        return false;
    }
}

constexpr long long kLongestSeconds = 86400LL * 365;

bool ParseSeconds(const std::string& text, int& seconds) {
    long long value = 0;
    if (!ParseCount(text, kLongestSeconds, value))
        return false;
    seconds = static_cast<int>(value);
    return true;
}

enum class OptionId {
    Protocol,
    Identity,
    PassphraseFile,
    KnownHosts,
    Host,
    Port,
    User,
    Dir,
    Remote,
    Local,
    PasswordFile,
    Timeout,
    Trace,
    Passive,
    Tls,
    CaFile,
    Pin,
    Atomic,
    Verify,
    SpeedLimit,
    SpeedTime
};

struct OptionRow {
    const char* name;
    bool takesValue;
    OptionId id;
};

const OptionRow kOptions[] = {
    {"--protocol", true, OptionId::Protocol},
    {"--identity", true, OptionId::Identity},
    {"--passphrase-file", true, OptionId::PassphraseFile},
    {"--known-hosts", true, OptionId::KnownHosts},
    {"--host", true, OptionId::Host},
    {"--port", true, OptionId::Port},
    {"--user", true, OptionId::User},
    {"--dir", true, OptionId::Dir},
    {"--remote", true, OptionId::Remote},
    {"--local", true, OptionId::Local},
    {"--password-file", true, OptionId::PasswordFile},
    {"--timeout", true, OptionId::Timeout},
    {"--trace", false, OptionId::Trace},
    {"--passive", false, OptionId::Passive},
    {"--tls", true, OptionId::Tls},
    {"--ca-file", true, OptionId::CaFile},
    {"--pin", true, OptionId::Pin},
    {"--atomic", false, OptionId::Atomic},
    {"--verify", true, OptionId::Verify},
    {"--speed-limit", true, OptionId::SpeedLimit},
    {"--speed-time", true, OptionId::SpeedTime},
};

const OptionRow* FindOption(const std::string& name) {
    for (const OptionRow& row : kOptions) {
        if (name == row.name)
            return &row;
    }
    return nullptr;
}

bool ApplyOption(OptionId id, const std::string& value, Options& options, std::string& error) {
    switch (id) {
    case OptionId::Protocol:
        if (value != "ftp" && value != "sftp") {
            error = "bad --protocol '" + value + "': ftp or sftp";
            return false;
        }
        options.sftp = value == "sftp";
        return true;
    case OptionId::Identity:
        options.identity = value;
        options.sftpOnly = "--identity";
        return true;
    case OptionId::PassphraseFile:
        options.passphraseFile = value;
        options.sftpOnly = "--passphrase-file";
        return true;
    case OptionId::KnownHosts:
        options.knownHosts = value;
        options.sftpOnly = "--known-hosts";
        return true;
    case OptionId::Host: {
        THostAddress address;
        if (!ParseHostAddress(value, address)) {
            error = "--host '" + value + "' is no host name with an optional port from 1 to 65535.";
            return false;
        }
        options.host = address.Host;
        options.hostPort = address.Port;
        return true;
    }
    case OptionId::Port:
        options.port = value;
        options.portGiven = true;
        return true;
    case OptionId::User:
        options.user = value;
        return true;
    case OptionId::Dir:
        options.dir = value;
        return true;
    case OptionId::Remote:
        options.remote = value;
        return true;
    case OptionId::Local:
        options.local = value;
        return true;
    case OptionId::PasswordFile:
        options.passwordFile = value;
        return true;
    case OptionId::Timeout:
        if (ParseSeconds(value, options.timeout))
            return true;
        error = "bad --timeout '" + value + "'";
        return false;
    case OptionId::Trace:
        options.trace = true;
        return true;
    case OptionId::Passive:
        options.passive = true;
        options.ftpOnly = "--passive";
        return true;
    case OptionId::Tls:
        if (value == "required")
            options.tls = ftpTlsRequired;
        else if (value == "optional")
            options.tls = ftpTlsOptional;
        else if (value == "implicit")
            options.tls = ftpTlsImplicit;
        else if (value == "off")
            options.tls = ftpTlsOff;
        else {
            error = "bad --tls '" + value + "': required, optional, implicit or off";
            return false;
        }
        options.ftpOnly = "--tls";
        return true;
    case OptionId::CaFile:
        options.caFile = value;
        options.ftpOnly = "--ca-file";
        return true;
    case OptionId::Pin:
        options.pin = value;
        return true;
    case OptionId::Atomic:
        options.atomic = true;
        return true;
    case OptionId::Verify:
        if (value == "off")
            options.verify = ftpVerifyOff;
        else if (value == "size")
            options.verify = ftpVerifySize;
        else if (value == "hash")
            options.verify = ftpVerifyHash;
        else {
            error = "bad --verify '" + value + "': off, size or hash";
            return false;
        }
        return true;
    case OptionId::SpeedLimit: {
        long long bytes = 0;
        if (ParseCount(value, INT64_MAX, bytes)) {
            options.speedLimit = bytes;
            return true;
        }
        error = "bad --speed-limit '" + value + "': a number of bytes, 0 for no limit";
        return false;
    }
    case OptionId::SpeedTime:
        if (ParseSeconds(value, options.speedTime))
            return true;
        error = "bad --speed-time '" + value + "': a number of seconds, 0 for no limit";
        return false;
    }
    return false;
}

std::optional<Options> ParseArguments(int argc, char** argv, std::string& error) {
    Options options;
    if (argc < 2) {
        error = std::string(kUsage) + "put or get is missing";
        return std::nullopt;
    }
    const std::string verb = argv[1];
    if (verb != "put" && verb != "get") {
        error = std::string(kUsage) + "unknown direction '" + verb + "'";
        return std::nullopt;
    }
    options.upload = verb == "put";
    for (int i = 2; i < argc; ++i) {
        const std::string name = argv[i];
        const OptionRow* row = FindOption(name);
        if (row == nullptr) {
            error = kUsage +
                    std::string(name.rfind('-', 0) == 0 ? "unknown option " : "unexpected argument ") + name;
            return std::nullopt;
        }
        std::string value;
        if (row->takesValue) {
            if (i + 1 >= argc) {
                error = kUsage + std::string("missing value after ") + name;
                return std::nullopt;
            }
            value = argv[++i];
        }
        if (!ApplyOption(row->id, value, options, error))
            return std::nullopt;
    }
    if (options.host.empty() || options.user.empty() || options.remote.empty() || options.local.empty()) {
        error = std::string(kUsage) + "--host, --user, --remote and --local are required";
        return std::nullopt;
    }
    if (options.sftp && !options.ftpOnly.empty()) {
        error = options.ftpOnly + " is for FTP only, not for --protocol sftp";
        return std::nullopt;
    }
    if (!options.sftp && !options.sftpOnly.empty()) {
        error = options.sftpOnly + " is for --protocol sftp only";
        return std::nullopt;
    }
#ifdef CADENSEND_SFTP_IN_PROCESS
    if (options.sftp && !options.pin.empty() && NormalizedFingerprint(options.pin).empty()) {
        error = "bad --pin '" + options.pin +
                "': a host key's SHA256:<base64> fingerprint, as ssh-keygen -l prints it";
        return std::nullopt;
    }
#endif
    return options;
}

std::optional<std::string> ReadPassword(const Options& options, std::string& error) {
    if (!options.passwordFile.empty()) {
        std::string password;
        if (!ReadPasswordFile(options.passwordFile, password, error))
            return std::nullopt;
        return password;
    }
    if (const char* fromEnvironment = std::getenv("FTP_PASSWORD"))
        return std::string(fromEnvironment);
    // SFTP can log in with a key alone.
    if (options.sftp)
        return std::string();
    error = "no password: set FTP_PASSWORD or give --password-file";
    return std::nullopt;
}

// The last line on standard error is the client's own account of the failure.
int Failed(TFtpClient& client) {
    const std::string message = client.GetErrorMessage();
    std::cerr << (message.empty() ? std::string("transfer failed") : message) << "\n";
    return 1;
}

int Transfer(const Options& options, const std::string& password) {
    TFtpClient client(nullptr);
    client.HostName = options.host;
    client.Port = options.hostPort.empty() ? options.port : options.hostPort;
    client.UserName = options.user;
    client.PassWord = password;
    client.HostDirName = options.dir;
    client.HostFileName = options.remote;
    client.LocalFileName = options.local;
    client.Timeout = options.timeout;
    client.SetBinary(true);
    client.Passive = options.passive;
    client.TlsMode = options.tls;
    client.TlsCaFile = options.caFile;
    client.TlsPinnedSha256 = options.pin;
    client.AtomicUpload = options.atomic;
    client.AskFeatures = true;
    client.Verify = options.verify;
    client.SpeedLimit = options.speedLimit;
    client.SpeedTime = options.speedTime;
    if (options.trace) {
        client.OnDisplay = [](TObject*, std::string& line) { std::cerr << line << "\n"; };
        client.OnStateChange = [&client](TObject*) {
            std::cerr << "! state " << StateName(client.GetClientState()) << "\n";
        };
    }

    if (!client.Login())
        return Failed(client);
    bool moved = (options.dir.empty() || client.ChangeDir()) && client.ChangeType();
    // A download is checked against the size the server gives first; a
    // server without SIZE only leaves it unchecked.
    if (moved && !options.upload && options.verify != ftpVerifyOff)
        client.Size();
    moved = moved && (options.upload ? client.Store() : client.Fetch());
    if (!moved) {
        const std::string message = client.GetErrorMessage();
        if (client.ControlOpen())
            client.Logout();
        std::cerr << (message.empty() ? std::string("transfer failed") : message) << "\n";
        return 1;
    }
    client.Logout();
    if (!client.GetVerification().empty())
        std::cerr << client.GetVerification() << "\n";
    return 0;
}

#ifdef CADENSEND_SFTP_IN_PROCESS
int TransferSftp(const Options& options, const std::string& password, std::string& error) {
    SftpRun run;
    run.upload = options.upload;
    run.host = options.host;
    run.port = !options.hostPort.empty() ? options.hostPort : options.portGiven ? options.port : "22";
    run.user = options.user;
    run.password = password;
    run.identity = options.identity;
    run.knownHosts = options.knownHosts;
    run.pin = options.pin;
    run.dir = options.dir;
    run.remote = options.remote;
    run.local = options.local;
    run.timeout = options.timeout;
    run.atomic = options.atomic;
    run.verify = options.verify != ftpVerifyOff;
    run.speedLimit = options.speedLimit;
    run.speedTime = options.speedTime;
    run.trace = options.trace;
    if (!options.passphraseFile.empty() && !ReadPasswordFile(options.passphraseFile, run.passphrase, error))
        return Fail("--passphrase-file: " + error);
    return RunSftp(run);
}
#else
// Returns only when the helper could not be started.
int RunSftpHelper(char** argv) {
    char program[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", program, sizeof program - 1);
    std::string helper = length > 0 ? std::string(program, static_cast<std::size_t>(length)) : std::string();
    helper = helper.substr(0, helper.rfind('/') + 1) + CADENSEND_SFTP_HELPER;
    ::execv(helper.c_str(), argv);
    std::cerr << "cannot run the SFTP helper " << helper << ": " << std::strerror(errno) << "\n";
    return 1;
}
#endif

} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
        std::cout << kUsage;
        return 0;
    }
    std::string error;
    const std::optional<Options> options = ParseArguments(argc, argv, error);
    if (!options)
        return Fail(error);
#ifndef CADENSEND_SFTP_IN_PROCESS
    if (options->sftp)
        return RunSftpHelper(argv);
#endif
    const std::optional<std::string> password = ReadPassword(*options, error);
    if (!password)
        return Fail(error);
    try {
#ifdef CADENSEND_SFTP_IN_PROCESS
        if (options->sftp)
            return TransferSftp(*options, *password, error);
#endif
        return Transfer(*options, *password);
    } catch (const std::exception& e) {
        return Fail(e.what());
    }
}
