/*
 * Gives the base class what is particular to pure-ftpd: which TLS settings it can serve, the
 * account database and the command line that replaces a configuration file. WriteAccount builds
 * pureftpd.pdb in dir_, and the command names that file for logins, so the account has to exist
 * before a login can succeed.
 */
#include "support/PureFtpdServer.h"

#include "support/ChildProcess.h"
#include "support/UnpackedServers.h"

#include <chrono>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <utility>

namespace fs = std::filesystem;

namespace {

// A hang guard for a loaded machine.
constexpr std::chrono::seconds kToolTimeout{60};

std::string ReadWhole(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

// Log reads "pure-ftpd.out" by the same name as given here, so the two must change together.
PureFtpdServer::PureFtpdServer(ServerPlacement placement, ServerTls tls)
    : UnpackedFtpServer({"pure-ftpd", "usr/sbin/pure-ftpd", "pure-ftpd.out", "Pure-FTPd"},
                        std::move(placement), std::move(tls)) {}

bool PureFtpdServer::Serves(std::string* error) const {
    // force is not refused, because the command line can express it.
    if (!(tls_.implicit || tls_.resumeOptional || tls_.tls12Only))
        return true;
    *error = "pure-ftpd has no implicit TLS, no choice about session reuse and none of TLS versions";
    return false;
}

std::vector<std::string> PureFtpdServer::Command(int port, std::string*) {
    std::vector<std::string> args = {(UnpackedServersDir() / kind_.binary).string(),
                                     "--bind",
                                     placement_.address + "," + std::to_string(port),
                                     "--login",
                                     "puredb:" + (dir_ / "pureftpd.pdb").string(),
                                     "--noanonymous",
                                     "--dontresolve",
                                     "--syslogfacility",
                                     "none",
                                     "--altlog",
                                     "clf:" + (dir_ / "xfer.log").string()};
    // pure-ftpd separates the range with a colon, so "50000-50100" becomes "50000:50100". A
    // non-empty passivePorts must contain a '-', since its position is used unchecked.
    if (!placement_.passivePorts.empty()) {
        std::string range = placement_.passivePorts;
        range[range.find('-')] = ':';
        args.insert(args.end(), {"--passiveportrange", range});
    }
    // Level 3 refuses plain sessions and level 1 allows both. --certfile takes certificate and key
    // joined by a comma; without TLS none of these options is passed.
    if (tls_.Enabled())
        args.insert(args.end(),
                    {"--tls", tls_.force ? "3" : "1", "--certfile", tls_.certificate + "," + tls_.key});
    return args;
}

bool PureFtpdServer::WriteAccount(const SystemUser& nobody, const std::string& hash, std::string* error) {
    // pure-pw's format; a home without "/./" keeps the session out of a
    // chroot, as vsftpd's is.
    {
        // The inner block closes, and so flushes, the file before pure-pw reads it; otherwise mkdb
        // could find it empty.
        std::ofstream out(dir_ / "pureftpd.passwd", std::ios::binary | std::ios::trunc);
        out << kUser << ":" << hash << ":" << nobody.uid << ":" << nobody.gid << "::" << env_.root.string()
            << "::::::::::::\n";
    }
    ::chmod((dir_ / "pureftpd.passwd").c_str(), 0600);
    // The server reads the compiled .pdb and not the text file, so a change to the text has no
    // effect until mkdb runs again.
    const ChildResult made =
        RunChild({(UnpackedServersDir() / "usr/bin/pure-pw").string(), "mkdb",
                  (dir_ / "pureftpd.pdb").string(), "-f", (dir_ / "pureftpd.passwd").string()},
                 {}, kToolTimeout);
    if (made.exitCode != 0) {
        *error = "pure-pw mkdb failed: " + made.output + made.errorOutput;
        return false;
    }
    return true;
}

// Returns the server's own output; the transfers that --altlog records in xfer.log are not
// included.
std::string PureFtpdServer::Log() const {
    if (dir_.empty())
        return {};
    return ReadWhole(dir_ / "pure-ftpd.out");
}
