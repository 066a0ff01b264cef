/*
 * Turns the command line into an FtpxferOptions and finds the password that goes with it.
 * ParseArguments reads the direction, then looks up each further argument in a table that says
 * whether a value follows, and hands the pair to ApplyOption, which checks and stores it. Rules
 * that involve several options wait until the loop is over, so options may come in any order.
 * Nothing here prints or exits while parsing: a failure travels back as false or an empty optional
 * with its text in error, and the caller passes that to Fail. ReadPassword comes last because it
 * needs the finished options.
 */
#include "ftpxfer_options.h"

#include "FtpHostAddress.h"
#include "PasswordFile.h"

#include <climits>
#include <cstdlib>
#include <iostream>

// The text ends in a newline because ParseArguments appends its own message straight after it,
// which puts the actual mistake on the last line, below the usage.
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

// Gives 2 for main to return, so that a script can tell a bad command line, a missing password or
// an exception from a transfer that failed, for which Transfer returns 1.
int Fail(const std::string& message) {
    std::cerr << message << "\n";
    return 2;
}

namespace {

// A whole number from 0 to most, digits only.
bool ParseCount(const std::string& text, long long most, long long& value) {
    // std::stoll alone would accept leading blanks and a sign, and would stop at the first
    // non-digit, so "60s" would pass as 60. Empty text needs its own test, since the search finds
    // no wrong character in it.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    try {
        // Digits alone can still be too many: 9223372036854775808 is one past the largest 64-bit
        // value, and stoll throws. value is written before it is compared with most, so a caller
        // may use it only after a true result.
        value = std::stoll(text);
        return value <= most;
    } catch (const std::exception&) {
        return false;
    }
}

// One year, 31,536,000 seconds, which fits an int; the cast in ParseSeconds relies on that.
constexpr long long kLongestSeconds = 86400LL * 365;

// Leaves seconds as it was when the text is refused. 0 is accepted.
bool ParseSeconds(const std::string& text, int& seconds) {
    long long value = 0;
    if (!ParseCount(text, kLongestSeconds, value))
        return false;
    seconds = static_cast<int>(value);
    return true;
}

// Ties a row of kOptions to its case in ApplyOption. A new option needs all three: a value here, a
// row and a case.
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
    // When true, ParseArguments consumes the next argument as the value; when false, ApplyOption
    // gets an empty string.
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

// Matches the whole name, so neither an abbreviation nor "--port=21" is found. The pointer refers
// to the static table and stays valid.
const OptionRow* FindOption(const std::string& name) {
    for (const OptionRow& row : kOptions) {
        if (name == row.name)
            return &row;
    }
    return nullptr;
}

// Stores one option, or sets error and returns false. An option given twice is simply applied
// twice, so the last value stands.
bool ApplyOption(OptionId id, const std::string& value, FtpxferOptions& options, std::string& error) {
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
        // Only the name is noted here, because --protocol may still follow: "--identity KEY
        // --protocol sftp" is valid. ParseArguments judges it after the loop, and its message
        // names the last such option given.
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
        // Kept apart from options.port so that the order of --host and --port does not matter.
        // Transfer prefers hostPort when it is not empty: "--host example:2121 --port 21" connects
        // to 2121.
        options.hostPort = address.Port;
        return true;
    }
    case OptionId::Port:
        options.port = value;
        // Records that the port was typed, which its text alone cannot show when it equals a
        // default.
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
        // Set for every accepted value, "off" included, so "--protocol sftp --tls off" is refused
        // too.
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
        // With the largest 64-bit value as the bound, the comparison in ParseCount refuses
        // nothing; a number that is too long is caught by the exception from stoll.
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
    // Every OptionId has a case that returns, so only an id added without one would get here, and
    // error would then carry no message.
    return false;
}

} // namespace

// Stops at the first mistake and returns no options at all. Mistakes in the shape of the command
// line come with the whole usage text; a bad value or a protocol conflict gives just its own line.
std::optional<FtpxferOptions> ParseArguments(int argc, char** argv, std::string& error) {
    FtpxferOptions options;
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
            // rfind with position 0 can match only at the start, so it tests for a leading dash:
            // "--prot" is an unknown option, "file.txt" an unexpected argument.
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
            // Advancing i here keeps the loop from reading the value as an option. The value is
            // taken whatever it looks like, even with a leading dash.
            value = argv[++i];
        }
        if (!ApplyOption(row->id, value, options, error))
            return std::nullopt;
    }
    // Tests the contents, not whether the option appeared, so an empty value such as --user ""
    // counts as missing.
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
    return options;
}

// The password file wins over FTP_PASSWORD, and a file that cannot be used is an error, with no
// fall back to the variable. An empty string is a valid result; only an empty optional means
// failure.
std::optional<std::string> ReadPassword(const FtpxferOptions& options, std::string& error) {
    if (!options.passwordFile.empty()) {
        std::string password;
        if (!ReadPasswordFile(options.passwordFile, password, error))
            return std::nullopt;
        return password;
    }
    // A variable that is set but empty still counts as given.
    if (const char* fromEnvironment = std::getenv("FTP_PASSWORD"))
        return std::string(fromEnvironment);
    // SFTP can log in with a key alone.
    if (options.sftp)
        return std::string();
    error = "no password: set FTP_PASSWORD or give --password-file";
    return std::nullopt;
}
