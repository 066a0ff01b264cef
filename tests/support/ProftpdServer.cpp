/*
 * Prepares a ProFTPD instance for a test: its configuration, its account file, the command line
 * that starts it and the logs to show when something fails. The class supplies these pieces on top
 * of UnpackedFtpServer and keeps its files in dir_. Command writes the configuration for the given
 * port before it returns the arguments, so the file is in place when they are used. Log later
 * collects the files which that configuration and the server's output were directed to.
 */
#include "support/ProftpdServer.h"

#include "support/UnpackedServers.h"

#include <fstream>
#include <grp.h>
#include <iterator>
#include <sstream>
#include <utility>

namespace fs = std::filesystem;

namespace {

// A file that cannot be opened reads as an empty string, which lets Log pass over logs that do not
// exist.
std::string ReadWhole(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool WriteWhole(const fs::path& file, const std::string& text, std::string* error) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
    // Closing before the test flushes the buffer, so a write that fails only at that point, as on
    // a full disk, is reported too.
    out.close();
    if (!out) {
        *error = "cannot write " + file.string();
        return false;
    }
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
    return true;
}

std::string GroupName(gid_t gid) {
    group entry{};
    group* found = nullptr;
    char buffer[4096];
    // Falls back to the number when the group is unknown or its entry does not fit the buffer. The
    // name points into that local buffer, so it is copied into the returned string.
    if (getgrgid_r(gid, &entry, buffer, sizeof buffer, &found) != 0 || found == nullptr)
        return std::to_string(gid);
    return entry.gr_name;
}

// LoadModule comes first because the TLS directives are unknown until mod_tls is loaded; Config in
// turn puts ModulePath ahead of these lines.
std::string TlsLines(const ServerTls& tls, const fs::path& dir) {
    if (!tls.Enabled())
        return "";
    std::ostringstream out;
    out << "LoadModule mod_tls.c\n"
        << "TLSEngine on\n"
        << "TLSLog " << (dir / "tls.log").string() << "\n"
        << "TLSRSACertificateFile " << tls.certificate << "\n"
        << "TLSRSACertificateKeyFile " << tls.key << "\n"
        << "TLSRequired " << (tls.force ? "on" : "off") << "\n";
    if (tls.tls12Only)
        out << "TLSProtocol TLSv1.2\n";
    // Each option brings its own leading space, so both together give "TLSOptions UseImplicitSSL
    // NoSessionReuseRequired", and with neither the directive is left out.
    std::string options;
    if (tls.implicit)
        options += " UseImplicitSSL";
    if (tls.resumeOptional)
        options += " NoSessionReuseRequired";
    if (!options.empty())
        out << "TLSOptions" << options << "\n";
    return out.str();
}

} // namespace

ProftpdServer::ProftpdServer(ServerPlacement placement, ServerTls tls)
    : UnpackedFtpServer({"proftpd", "usr/sbin/proftpd", "proftpd.out", "(Cadensend test)"},
                        std::move(placement), std::move(tls)) {}

std::string ProftpdServer::Config(int port) const {
    SystemUser nobody;
    std::string ignored;
    NobodyUser(&nobody, &ignored);
    // A colon occurs in IPv6 addresses such as ::1 but not in dotted IPv4 ones such as 127.0.0.1.
    const bool v6 = placement_.address.find(':') != std::string::npos;
    std::ostringstream out;
    out << "ServerType standalone\n"
        << "ServerName \"Cadensend test\"\n"
        << "UseIPv6 " << (v6 ? "on" : "off") << "\n"
        << "DefaultAddress " << placement_.address << "\n"
        << "SocketBindTight on\n"
        << "Port " << port << "\n"
        << "User nobody\n"
        << "Group " << GroupName(nobody.gid) << "\n"
        << "PidFile " << (dir_ / "proftpd.pid").string() << "\n"
        << "ScoreboardFile " << (dir_ / "proftpd.scoreboard").string()
        << "\n"
        // mod_delay pads every login to hide which names exist.
        << "DelayEngine off\n"
        << "WtmpLog off\n"
        << "UseReverseDNS off\n"
        << "RequireValidShell off\n"
        << "AuthOrder mod_auth_file.c\n"
        << "AuthUserFile " << (dir_ / "passwd").string() << "\n"
        << "AllowOverwrite on\n"
        << "Umask 022\n"
        << "MaxInstances 200\n"
        << "TimeoutIdle 300\n"
        << "TimeoutNoTransfer 300\n"
        << "SystemLog " << (dir_ / "system.log").string() << "\n"
        << "TransferLog " << (dir_ / "xfer.log").string() << "\n"
        << "ModulePath " << (UnpackedServersDir() / "usr/lib/proftpd").string() << "\n"
        << "LoadModule mod_digest.c\n"
        << TlsLines(tls_, dir_);
    if (!placement_.passivePorts.empty()) {
        std::string range = placement_.passivePorts;
        // PassivePorts takes two numbers separated by a space, so 50000-50010 becomes 50000 50010.
        // The placement's range must contain a dash.
        range[range.find('-')] = ' ';
        out << "PassivePorts " << range << "\n";
    }
    return out.str();
}

// The login maps to nobody's uid and gid, the same user the server runs as, with env_.root as its
// home. The gecos field stays empty, hence the two colons in a row.
bool ProftpdServer::WriteAccount(const SystemUser& nobody, const std::string& hash, std::string* error) {
    // ftpasswd's format: user:hash:uid:gid:gecos:home:shell.
    return WriteWhole(dir_ / "passwd",
                      std::string(kUser) + ":" + hash + ":" + std::to_string(nobody.uid) + ":" +
                          std::to_string(nobody.gid) + "::" + env_.root.string() + ":/bin/sh\n",
                      error);
}

// An empty vector means the configuration could not be written, and *error then says so.
std::vector<std::string> ProftpdServer::Command(int port, std::string* error) {
    if (!WriteWhole(dir_ / "proftpd.conf", Config(port), error))
        return {};
    // --nodaemon keeps the server in the foreground, so the started process is the server itself
    // rather than a parent that exits at once.
    return {(UnpackedServersDir() / kind_.binary).string(), "--nodaemon", "--config",
            (dir_ / "proftpd.conf").string()};
}

std::string ProftpdServer::Log() const {
    if (dir_.empty())
        return {};
    std::string text;
    for (const char* name : {"proftpd.out", "system.log", "tls.log"}) {
        const std::string part = ReadWhole(dir_ / name);
        if (!part.empty())
            text += std::string("--- ") + name + "\n" + part;
    }
    return text;
}
