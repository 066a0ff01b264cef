// The run of the transfer job over SFTP: the same steps, texts and callbacks
// as over FTP, on the SFTP client.
#include "transferjob.h"

#include "FtpHostAddress.h"
#include "SftpClient.h"
#include "jobtexts.h"
#include "vcl/FileAge.h"

#include <cctype>

namespace {

std::string Aborted(bool upload) {
    return upload ? " Upload aborted." : " Download aborted.";
}

std::string AbandonedText(bool upload) {
    return upload ? "Timer stopped. Upload abandoned." : "Timer stopped. Download abandoned.";
}

// The client's texts end without a full stop, or with one.
std::string Sentence(std::string text) {
    if (!text.empty() && text.back() != '.')
        text += '.';
    return text;
}

std::string Capitalised(std::string text) {
    if (!text.empty())
        text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    return text;
}

// " Verified by size." as over FTP, or why it was not.
std::string VerificationSentence(const TJobSettings& job, const std::string& verification) {
    if (job.Verify == TVerification::Off || verification.empty())
        return "";
    if (verification.rfind("verified", 0) == 0)
        return " Verified by size.";
    return " " + Sentence(Capitalised(verification));
}

class TRunning {
public:
    explicit TRunning(bool& running) : running_(running) { running_ = true; }
    ~TRunning() { running_ = false; }
    TRunning(const TRunning&) = delete;
    TRunning& operator=(const TRunning&) = delete;

private:
    bool& running_;
};

} // namespace

void TTransferJob::RunOverSftp(TSftpClient& sftp, TJobSettings& job, const TLogin& login, bool upload) {
    if (running_)
        return;
    const TRunning guard(running_);
    abandoned_ = false;
    overSftp_ = true;
    inPlainText_ = false;
    rejectedHostKey_.reset();
    TSftpRun run{sftp, job, login, upload};
    runLocal_ = job.LocalDir + job.LocalFile;
    runServer_ = job.HostDir.empty() ? job.HostFile : job.HostDir + "/" + job.HostFile;
    if (OnRunBegin)
        OnRunBegin(upload);
    Progress(OnProgressPosition, 0);
    if (SourceRefused(upload))
        return;
    Status("Connecting...");
    THostAddress address;
    if (!ParseHostAddress(login.HostName, address)) {
        EndRun(false, "Hostname invalid!" + Aborted(upload));
        return;
    }
    PrepareSftp(run, address.Host, address.Port);
    if (!sftp.Login() || abandoned_) {
        SftpLoginFailed(run);
        sftp.Logout();
        return;
    }
    SftpTransfer(run);
}

void TTransferJob::PrepareSftp(TSftpRun& run, const std::string& host, const std::string& port) {
    TSftpClient& sftp = run.Sftp;
    const TJobSettings& job = run.Job;
    sftp.HostName = host;
    sftp.Port = port.empty() ? "22" : port;
    sftp.UserName = run.Login.UserName;
    sftp.PassWord = run.Login.Password;
    sftp.Passphrase = run.Login.Passphrase;
    sftp.IdentityFile = job.IdentityFile;
    sftp.KnownHostsFiles.clear();
    if (!job.KnownHostsFile.empty())
        sftp.KnownHostsFiles.push_back(job.KnownHostsFile);
    sftp.TrustedKeys.clear();
    if (!job.PinnedHostKey.empty())
        sftp.TrustedKeys.push_back(job.PinnedHostKey);
    const auto trusted = job.TrustedHostKeys.find(run.Login.HostName);
    if (trusted != job.TrustedHostKeys.end())
        sftp.TrustedKeys.push_back(trusted->second);
    sftp.HostDirName = job.HostDir;
    sftp.HostFileName = job.HostFile;
    sftp.LocalFileName = job.LocalDir + job.LocalFile;
    sftp.AtomicUpload = run.Upload && job.AtomicUpload;
    sftp.VerifySize = job.Verify != TVerification::Off;
    sftp.SpeedLimit = job.SpeedLimit;
    sftp.SpeedTime = job.SpeedTime;
}

void TTransferJob::SftpLoginFailed(TSftpRun& run) {
    TSftpClient& sftp = run.Sftp;
    if (abandoned_) {
        EndRun(false, AbandonedText(run.Upload));
        return;
    }
    const std::string reason = Sentence(sftp.GetErrorMessage());
    if (sftp.GetRequestError() != sftpErrorHostKey) {
        EndRun(false, "Connection failed: " + reason + Aborted(run.Upload));
        return;
    }
    const TSshHostKey& key = sftp.GetHostKey();
    TRejectedHostKey rejected;
    rejected.Server = run.Login.HostName;
    rejected.HostName = key.host;
    rejected.Type = key.type;
    rejected.Fingerprint = key.fingerprint;
    rejected.Changed = key.verdict == hkChanged;
    EndRun(false, reason + Aborted(run.Upload));
    if (!rejected.Fingerprint.empty())
        rejectedHostKey_ = rejected;
}

void TTransferJob::SftpTransfer(TSftpRun& run) {
    TSftpClient& sftp = run.Sftp;
    const bool upload = run.Upload;
    Status(upload ? "Uploading..." : "Downloading...");
    bool ok = sftp.HostDirName.empty() || sftp.ChangeDir();
    ok = ok && !abandoned_ && SftpScaleProgress(run);
    if (ok && !abandoned_) {
        if (OnTransferStarting)
            OnTransferStarting();
        ok = upload ? sftp.Store() : sftp.Fetch();
    }
    uploaded_ = upload;
    if (abandoned_) {
        EndRun(false, AbandonedText(upload));
    } else if (ok) {
        TCompletedText text;
        text.Upload = upload;
        EndRun(true, text.Text() + VerificationSentence(run.Job, sftp.GetVerification()));
    } else {
        EndRun(false, std::string(upload ? "Upload failed: " : "Download failed: ") +
                          Sentence(sftp.GetErrorMessage()));
    }
    sftp.Logout();
}

// As over FTP: an upload's bar goes to the local file's size, a download's
// to the size the server gives, or a busy bar without one.
bool TTransferJob::SftpScaleProgress(TSftpRun& run) {
    Progress(OnProgressMin, 0);
    if (run.Upload) {
        const vcl::TFileStamp local = vcl::FileStamp(run.Sftp.LocalFileName);
        if (local.Exists)
            Progress(OnProgressMax, local.Size);
        return true;
    }
    if (run.Sftp.Size()) {
        Progress(OnProgressMax, run.Sftp.GetRemoteSize());
        return true;
    }
    if (OnProgressBusy)
        OnProgressBusy(true);
    return run.Sftp.Connected();
}
