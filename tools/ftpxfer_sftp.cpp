#include "ftpxfer_sftp.h"

#include "SftpClient.h"

#include <iostream>

namespace {

int Failed(TSftpClient& client) {
    const TSshHostKey& key = client.GetHostKey();
    if (client.GetRequestError() == sftpErrorHostKey && !key.fingerprint.empty())
        std::cerr << "To trust this key: --pin " << key.fingerprint
                  << " (check it with the server's administrator first)\n";
    const std::string message = client.GetErrorMessage();
    client.Logout();
    std::cerr << (message.empty() ? std::string("transfer failed") : message) << "\n";
    return 1;
}

} // namespace

int RunSftp(const SftpRun& run) {
    TSftpClient client(nullptr);
    client.HostName = run.host;
    client.Port = run.port;
    client.UserName = run.user;
    client.PassWord = run.password;
    client.IdentityFile = run.identity;
    client.Passphrase = run.passphrase;
    if (!run.knownHosts.empty())
        client.KnownHostsFiles = {run.knownHosts};
    if (!run.pin.empty())
        client.TrustedKeys = {run.pin};
    client.HostDirName = run.dir;
    client.HostFileName = run.remote;
    client.LocalFileName = run.local;
    client.Timeout = run.timeout;
    client.AtomicUpload = run.atomic;
    client.VerifySize = run.verify;
    client.SpeedLimit = run.speedLimit;
    client.SpeedTime = run.speedTime;
    if (run.trace)
        client.OnDisplay = [](TObject*, const std::string& line) { std::cerr << line << "\n"; };

    if (!client.Login())
        return Failed(client);
    if (!run.dir.empty() && !client.ChangeDir())
        return Failed(client);
    if (!(run.upload ? client.Store() : client.Fetch()))
        return Failed(client);
    client.Logout();
    if (!client.GetVerification().empty())
        std::cerr << client.GetVerification() << "\n";
    return 0;
}
