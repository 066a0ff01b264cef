/*
 * Makes host keys, a client key, an account and a configuration in a fresh temporary directory,
 * runs proftpd on them and reports success once the port answers. Start creates the directory,
 * Prepare fills it, and Launch is handed to LaunchOnAFreePort, which supplies the port. The
 * known_hosts file is written last because its lines contain that port. A non-empty dir_ marks the
 * object as in use from then until Stop, which also cleans up when a later step of Start fails.
 */
#include "support/ProftpdSftpServer.h"

#include "support/ChildProcess.h"
#include "support/ServerAccount.h"
#include "support/ServerGreeting.h"
#include "support/ServerPorts.h"
#include "support/UnpackedServers.h"

#include <chrono>
#include <fstream>
#include <grp.h>
#include <iterator>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// This name is the first field of the passwd line and also the file name under "authorized", where
// %u in the configuration looks for the key, so all of these must agree.
constexpr const char* kUser = "cadensend";
// Hang guards for a loaded machine: keys and the server take well under a second.
constexpr std::chrono::seconds kToolGuard{60};
constexpr std::chrono::seconds kStartTimeout{60};

// A file that is missing or cannot be opened gives an empty string, not an error.
std::string ReadWhole(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool WriteWhole(const fs::path& file, const std::string& text, std::string* error) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
    // Closing before the test flushes the buffer, so a full disk is reported here as well as a
    // failed open.
    out.close();
    if (!out) {
        *error = "cannot write " + file.string();
        return false;
    }
    return true;
}

// A group without an entry, or one whose entry does not fit the buffer, is given as its number in
// text, for example "65534".
std::string GroupName(gid_t gid) {
    group entry{};
    group* found = nullptr;
    char buffer[4096];
    if (getgrgid_r(gid, &entry, buffer, sizeof buffer, &found) != 0 || found == nullptr)
        return std::to_string(gid);
    // gr_name points into the local buffer; the returned string is a copy made before the buffer
    // goes away.
    return entry.gr_name;
}

// output may be null when the caller does not need the tool's text, but error must not be.
bool Tool(const std::vector<std::string>& argv, std::string* output, std::string* error) {
    const ChildResult result = RunChild(argv, {}, kToolGuard);
    if (result.exitCode != 0) {
        *error = argv[0] + " failed: " + result.output + result.errorOutput;
        return false;
    }
    if (output != nullptr)
        *output = result.output;
    return true;
}

} // namespace

ProftpdSftpServer::~ProftpdSftpServer() {
    Stop();
}

bool ProftpdSftpServer::Prepare(std::string* error) {
    SystemUser nobody;
    if (!NobodyUser(&nobody, error))
        return false;
    // The session works with the rights of nobody, so root has to belong to that user. Mode 0711
    // on the parent lets other users pass through to root by name without listing the directory.
    const fs::path root = dir_ / "root";
    std::error_code failed;
    fs::create_directory(root, failed);
    fs::create_directory(dir_ / "authorized", failed);
    if (failed || ::chown(root.c_str(), nobody.uid, nobody.gid) != 0 || ::chmod(dir_.c_str(), 0711) != 0) {
        *error = "cannot prepare " + root.string();
        return false;
    }
    // mod_sftp reads host keys in PEM, and the user's keys as RFC 4716 text.
    // The client key is ed25519: libssh2 1.10 leaks some of an ECDSA one.
    const std::string keys = dir_.string();
    std::string exported;
    // The chain stops at the first failing step and keeps that step's message. The export reads
    // client_key.pub, so it has to follow the making of client_key, and its text becomes the
    // account's file in "authorized".
    if (!Tool(
            {"ssh-keygen", "-q", "-t", "ecdsa", "-m", "PEM", "-N", "", "-C", "", "-f", keys + "/host_ecdsa"},
            nullptr, error) ||
        !Tool({"ssh-keygen", "-q", "-t", "rsa", "-b", "2048", "-m", "PEM", "-N", "", "-C", "", "-f",
               keys + "/host_rsa"},
              nullptr, error) ||
        !Tool({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "", "-f", keys + "/client_key"}, nullptr,
              error) ||
        !Tool({"ssh-keygen", "-e", "-f", keys + "/client_key.pub"}, &exported, error) ||
        !WriteWhole(dir_ / "authorized" / kUser, exported, error))
        return false;
    env_.host = "127.0.0.1";
    env_.user = kUser;
    env_.password = RandomPassword();
    env_.root = root;
    const std::string hash = CryptHash(env_.password);
    // Any length but 24 characters, or an empty hash, counts as a failure, so no account is
    // written with a broken login.
    if (env_.password.size() != 24 || hash.empty()) {
        *error = "cannot make a password";
        return false;
    }
    // ftpasswd's format: user:hash:uid:gid:gecos:home:shell.
    if (!WriteWhole(dir_ / "passwd",
                    std::string(kUser) + ":" + hash + ":" + std::to_string(nobody.uid) + ":" +
                        std::to_string(nobody.gid) + "::" + root.string() + ":/bin/sh\n",
                    error))
        return false;
    ::chmod((dir_ / "passwd").c_str(), 0600);
    return true;
}

std::string ProftpdSftpServer::Config(int port) const {
    // The lookup's result is not checked because Prepare has already made the same one and given
    // up if it failed; Launch, the caller of Config, runs after it.
    SystemUser nobody;
    std::string ignored;
    NobodyUser(&nobody, &ignored);
    std::ostringstream out;
    // ModulePath has to precede LoadModule, and LoadModule the SFTP directives, which proftpd does
    // not know until the module is loaded. "DefaultRoot ~" confines the session to the home field
    // of the passwd line, which is root. RequireValidShell is off so that the login does not
    // depend on the machine's /etc/shells.
    out << "ServerType standalone\n"
        << "ServerName \"Cadensend SFTP test\"\n"
        << "UseIPv6 off\n"
        << "DefaultAddress " << env_.host << "\n"
        << "SocketBindTight on\n"
        << "Port " << port << "\n"
        << "User nobody\n"
        << "Group " << GroupName(nobody.gid) << "\n"
        << "PidFile " << (dir_ / "proftpd.pid").string() << "\n"
        << "ScoreboardFile " << (dir_ / "proftpd.scoreboard").string() << "\n"
        << "DelayEngine off\n"
        << "WtmpLog off\n"
        << "UseReverseDNS off\n"
        << "RequireValidShell off\n"
        << "AuthOrder mod_auth_file.c\n"
        << "AuthUserFile " << (dir_ / "passwd").string() << "\n"
        << "DefaultRoot ~\n"
        << "AllowOverwrite on\n"
        << "Umask 022\n"
        << "MaxInstances 200\n"
        << "TimeoutIdle 300\n"
        << "SystemLog " << (dir_ / "system.log").string() << "\n"
        << "ModulePath " << (UnpackedServersDir() / "usr/lib/proftpd").string() << "\n"
        << "LoadModule mod_sftp.c\n"
        << "SFTPEngine on\n"
        << "SFTPLog " << (dir_ / "sftp.log").string() << "\n"
        << "SFTPHostKey " << (dir_ / "host_ecdsa").string() << "\n"
        << "SFTPHostKey " << (dir_ / "host_rsa").string() << "\n"
        << "SFTPAuthMethods publickey password\n"
        << "SFTPAuthorizedUserKeys file:" << (dir_ / "authorized").string() << "/%u\n"
        << "SFTPCompression off\n";
    // A minus before the name turns an extension off; without this line mod_sftp's default stands.
    if (!posixRename_)
        out << "SFTPExtensions -posixRename\n";
    return out.str();
}

// Can be called again with another port: proftpd.conf is truncated and rewritten, while the keys
// and the account do not depend on the port.
bool ProftpdSftpServer::Launch(int port, std::string* error) {
    if (!WriteWhole(dir_ / "proftpd.conf", Config(port), error))
        return false;
    ::chmod((dir_ / "proftpd.conf").c_str(), 0600);
    // With --nodaemon the server stays the process that daemon_ started, so Running and Signal
    // apply to the server itself.
    const std::vector<std::string> command = {(UnpackedServersDir() / "usr/sbin/proftpd").string(),
                                              "--nodaemon", "--config", (dir_ / "proftpd.conf").string()};
    if (!daemon_.Start(command, dir_ / "proftpd.out", error))
        return false;
    const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
    while (std::chrono::steady_clock::now() < deadline) {
        // Looking for an early exit first ends the wait at once, for instance after a rejected
        // configuration, instead of after 60 seconds.
        if (!daemon_.Running()) {
            *error = "proftpd ended at start";
            return false;
        }
        // A failed try is not final. Its message stays in error and becomes the tail of the
        // timeout message, so callers must go by the return value and not by whether error is
        // empty.
        if (ServerAnswers("", env_.host, port, false, deadline, error))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Here the process may still be running, unlike in the branch above, so it is ended before the
    // failure is returned.
    daemon_.Stop();
    *error = "proftpd did not answer on port " + std::to_string(port) + ": " + *error;
    return false;
}

bool ProftpdSftpServer::Start(std::string* error) {
    std::string ignored;
    if (error == nullptr)
        error = &ignored;
    // A second Start would overwrite dir_ and lose track of the first directory; after Stop, Start
    // may be called again.
    if (!dir_.empty()) {
        *error = "the server is already running";
        return false;
    }
    // Both checks come before the directory is made, so their failures leave nothing to clean up.
    if (!UnpackedBinaryPresent(UnpackedServersDir() / "usr/sbin/proftpd", error))
        return false;
    if (!fs::exists(UnpackedServersDir() / "usr/lib/proftpd/mod_sftp.so")) {
        *error = "proftpd's mod_sftp is missing: run tools/setup-test-servers.sh as root";
        return false;
    }
    dir_ = MakeServerDir("cadensend-proftpd-sftp", error);
    if (dir_.empty())
        return false;
    int port = 0;
    // Prepare runs once, before any port is tried. Log is handed over too and works at this stage
    // because it needs only dir_.
    if (!Prepare(error) || !LaunchOnAFreePort([this](int p, std::string* e) { return Launch(p, e); },
                                              [this] { return Log(); }, &port, error)) {
        Stop();
        return false;
    }
    env_.port = port;
    const std::string name = "[" + env_.host + "]:" + std::to_string(port) + " ";
    std::string known;
    for (const char* key : {"host_ecdsa.pub", "host_rsa.pub"}) {
        std::istringstream line(ReadWhole(dir_ / key));
        std::string type, blob;
        line >> type >> blob;
        known += name + type + " " + blob + "\n";
    }
    if (!WriteWhole(dir_ / "known_hosts", known, error)) {
        Stop();
        return false;
    }
    return true;
}

// The daemon ends before its directory is removed, since its logs and PID file are there. A
// repeated call, as from the destructor, finds dir_ empty and removes nothing.
void ProftpdSftpServer::Stop() {
    daemon_.Stop();
    if (!dir_.empty()) {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
        dir_.clear();
    }
    env_ = ServerEnv{};
}

bool ProftpdSftpServer::Signal(int signalNumber) {
    return daemon_.Signal(signalNumber);
}

std::string ProftpdSftpServer::Log() const {
    if (dir_.empty())
        return {};
    std::string text;
    // Files that are empty or not yet written are left out together with their headings. After
    // Stop there is nothing to read, so the log must be fetched before.
    for (const char* name : {"proftpd.out", "system.log", "sftp.log"}) {
        const std::string part = ReadWhole(dir_ / name);
        if (!part.empty())
            text += std::string("--- ") + name + "\n" + part;
    }
    return text;
}
