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
#include "FtpNames.h"
#include "ftpxfer_options.h"
#ifdef CADENSEND_SFTP_IN_PROCESS
#include "ftpxfer_sftp.h"
#endif

#include <cerrno>
#include <climits>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <unistd.h>

namespace {

// The last line on standard error is the client's own account of the failure.
int Failed(TFtpClient& client) {
    const std::string message = client.GetErrorMessage();
    std::cerr << (message.empty() ? std::string("transfer failed") : message) << "\n";
    return 1;
}

int Transfer(const FtpxferOptions& options, const std::string& password) {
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

#ifndef CADENSEND_SFTP_IN_PROCESS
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
    const std::optional<FtpxferOptions> options = ParseArguments(argc, argv, error);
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
            return RunSftp(*options, *password);
#endif
        return Transfer(*options, *password);
    } catch (const std::exception& e) {
        return Fail(e.what());
    }
}
