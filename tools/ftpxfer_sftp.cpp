/*
 * Copies the parsed options onto one SFTP client, then runs login, directory change, transfer and
 * logout in that order, stopping at the first step that fails. The pin and the passphrase file are
 * checked before login, and a bad one returns through Fail; a failed client step goes through
 * Failed, which reports it, logs out and returns 1.
 */
#include "ftpxfer_sftp.h"

#include "PasswordFile.h"
#include "SftpClient.h"
#include "SshHostKey.h"

#include <iostream>

namespace {

int Failed(TSftpClient& client) {
    const TSshHostKey& key = client.GetHostKey();
    if (client.GetRequestError() == sftpErrorHostKey && !key.fingerprint.empty())
        std::cerr << "To trust this key: --pin " << key.fingerprint
                  << " (check it with the server's administrator first)\n";
    // Taken before Logout, so that ending the session cannot replace the reason, and printed last,
    // after any --pin hint.
    const std::string message = client.GetErrorMessage();
    client.Logout();
    std::cerr << (message.empty() ? std::string("transfer failed") : message) << "\n";
    return 1;
}

// The port in --host wins; --port otherwise, and SSH's 22 without either.
std::string PortOf(const FtpxferOptions& options) {
    if (!options.hostPort.empty())
        return options.hostPort;
    // options.port starts as "ftp", never empty, so portGiven has to tell a real --port from that
    // default.
    return options.portGiven ? options.port : "22";
}

} // namespace

int RunSftp(const FtpxferOptions& options, const std::string& password) {
    if (!options.pin.empty() && NormalizedFingerprint(options.pin).empty())
        return Fail("bad --pin '" + options.pin +
                    "': a host key's SHA256:<base64> fingerprint, as ssh-keygen -l prints it");
    TSftpClient client(nullptr);
    std::string error;
    if (!options.passphraseFile.empty() &&
        !ReadPasswordFile(options.passphraseFile, client.Passphrase, error))
        return Fail("--passphrase-file: " + error);
    client.HostName = options.host;
    client.Port = PortOf(options);
    client.UserName = options.user;
    client.PassWord = password;
    client.IdentityFile = options.identity;
    // Without --known-hosts the client keeps its own KnownHostsFiles.
    if (!options.knownHosts.empty())
        client.KnownHostsFiles = {options.knownHosts};
    if (!options.pin.empty())
        client.TrustedKeys = {options.pin};
    client.HostDirName = options.dir;
    client.HostFileName = options.remote;
    client.LocalFileName = options.local;
    client.Timeout = options.timeout;
    client.AtomicUpload = options.atomic;
    // Any mode but off, including the default ftpVerifyHash, becomes a size check here.
    client.VerifySize = options.verify != ftpVerifyOff;
    client.SpeedLimit = options.speedLimit;
    client.SpeedTime = options.speedTime;
    if (options.trace)
        client.OnDisplay = [](TObject*, const std::string& line) { std::cerr << line << "\n"; };

    if (!client.Login())
        return Failed(client);
    // With no directory given, the transfer starts wherever login left the session.
    if (!options.dir.empty() && !client.ChangeDir())
        return Failed(client);
    if (!(options.upload ? client.Store() : client.Fetch()))
        return Failed(client);
    client.Logout();
    if (!client.GetVerification().empty())
        std::cerr << client.GetVerification() << "\n";
    return 0;
}
