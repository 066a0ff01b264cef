// The run of the transfer job over SFTP: the same steps, texts and callbacks
// as over FTP, on the SFTP client.
#include "transferjob.h"

#include "FtpHostAddress.h"
#include "SftpClient.h"
#include "jobtexts.h"
#include "publishsteps.h"
#include "serverfacts.h"
#include "sftpfolders.h"
#include "sftpplanserver.h"
#include "takenname.h"
#include "vcl/FileAge.h"

#include <cctype>

namespace {

// The leading space lets this follow a finished sentence directly.
std::string Aborted(bool upload) {
    return upload ? " Upload aborted." : " Download aborted.";
}

std::string AbandonedText(bool upload) {
    return upload ? "Timer stopped. Upload abandoned." : "Timer stopped. Download abandoned.";
}

std::string Capitalised(std::string text) {
    // toupper is undefined for a negative value other than EOF, which a plain char above 0x7f can
    // be, hence the cast.
    if (!text.empty())
        text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    return text;
}

// " Verified by size." as over FTP, or why it was not.
std::string VerificationSentence(const TJobSettings& job, const std::string& verification) {
    if (job.Verify == TVerification::Off || verification.empty())
        return "";
    // Only the start of the client's text is tested; any other text is taken as the reason and
    // made a sentence, so "size not given" becomes " Size not given."
    if (verification.rfind("verified", 0) == 0)
        return " Verified by size.";
    return " " + SftpSentence(Capitalised(verification));
}

// Keeps the flag true for as long as the object lives, so that each way out of the run, an early
// return or an exception, clears it. Create it only after the flag was found false.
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

void TTransferJob::RunOverSftp(TSftpClient& sftp, TJobSettings& job, const TLogin& login, bool upload,
                               const TPublishPlan& plan) {
    // A run asked for while another is under way, from a callback for instance, is dropped without
    // a status or an OnRunEnd.
    if (running_)
        return;
    const TRunning guard(running_);
    abandoned_ = false;
    overSftp_ = true;
    inPlainText_ = false;
    // A key refused in an earlier run must not be taken for one refused in this run.
    rejectedHostKey_.reset();
    // A download gets this default plan, whatever plan the caller passed.
    const TPublishPlan none;
    TSftpRun run{sftp, job, login, upload, upload ? plan : none};
    runLocal_ = job.LocalDir + job.LocalFile;
    runServer_ = ServerFileOf(job.HostDir, job.HostFile);
    if (OnRunBegin)
        OnRunBegin(upload);
    Progress(OnProgressPosition, 0);
    // SourceRefused needs runLocal_ and has already ended the run with its reason when it returns
    // true. Standing before the connection, it lets a refused file cost no login.
    if (SourceRefused(upload))
        return;
    Status("Connecting...");
    THostAddress address;
    if (!ParseHostAddress(login.HostName, address)) {
        EndRun(false, "Hostname invalid!" + Aborted(upload));
        return;
    }
    PrepareSftp(run, address.Host, address.Port);
    // Abandon may be called while Login waits, so a login that succeeded is given up as well.
    if (!sftp.Login() || abandoned_) {
        SftpLoginFailed(run);
        sftp.Logout();
        return;
    }
    SftpTransfer(run);
}

// Sets the client up for this run. The client may still hold the values of an earlier run, so the
// optional lists are emptied before they are filled; otherwise a host key accepted for one job
// would also count for the next.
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
    // The lookup uses the host name as it was typed, with any port in it, and not the parsed host.
    // SftpLoginFailed reports a refused key under the same text, so the two must stay alike.
    const auto trusted = job.TrustedHostKeys.find(run.Login.HostName);
    if (trusted != job.TrustedHostKeys.end())
        sftp.TrustedKeys.push_back(trusted->second);
    sftp.HostDirName = job.HostDir;
    sftp.HostFileName = job.HostFile;
    sftp.LocalFileName = job.LocalDir + job.LocalFile;
    sftp.AtomicUpload = run.Upload && job.AtomicUpload;
    // Hash and Size both ask for the size check here.
    sftp.VerifySize = job.Verify != TVerification::Off;
    sftp.SpeedLimit = job.SpeedLimit;
    sftp.SpeedTime = job.SpeedTime;
}

void TTransferJob::SftpLoginFailed(TSftpRun& run) {
    TSftpClient& sftp = run.Sftp;
    // This comes first because an abandoned login may have succeeded, or failed only because it
    // was given up.
    if (abandoned_) {
        EndRun(false, AbandonedText(run.Upload));
        return;
    }
    const std::string reason = SftpSentence(sftp.GetErrorMessage());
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
    // The key is stored after EndRun, so an OnRunEnd callback does not see it yet. Without a
    // fingerprint there is nothing to accept, and none is stored.
    if (!rejected.Fingerprint.empty())
        rejectedHostKey_ = rejected;
}

void TTransferJob::SftpTransfer(TSftpRun& run) {
    TSftpClient& sftp = run.Sftp;
    const bool upload = run.Upload;
    Status(!upload           ? "Downloading..."
           : run.Plan.Active ? "Uploading " + PlannedNames(run.Job, run.Plan) + "..."
                             : "Uploading...");
    // Holds the reason when the folder or name step fails with one of its own; left empty, the
    // client's error message is used at the end.
    std::string folderProblem;
    bool ok = SftpEnterServerFolder(run, folderProblem);
    // Each step runs only if the one before it succeeded and the run was not abandoned meanwhile.
    // The name is settled in the folder already entered, and before Store uses it.
    ok = ok && !abandoned_ && SftpTakeFreeName(run, folderProblem);
    ok = ok && !abandoned_ && SftpScaleProgress(run);
    if (ok && !abandoned_) {
        if (OnTransferStarting)
            OnTransferStarting();
        ok = upload ? sftp.Store() : sftp.Fetch();
    }
    uploaded_ = upload;
    // The order of these cases matters: an abandoned run is reported as such even if the transfer
    // finished, and a file that changed since it was chosen has its copy withdrawn instead of
    // counting as a success.
    if (abandoned_) {
        EndRun(false, AbandonedText(upload));
    } else if (ok && upload && ChangedSinceChosen(run.Plan, sftp.LocalFileName)) {
        EndRun(false, SftpWithdrawChangedCopy(run));
    } else if (ok) {
        TCompletedText text;
        text.Upload = upload;
        // Read before SftpAfterUpload, which makes further calls on the same client.
        const std::string verification = VerificationSentence(run.Job, sftp.GetVerification());
        const std::string notes = SftpAfterUpload(run);
        EndRun(true, text.Text() + verification + run.SentUnder + notes);
    } else if (!folderProblem.empty()) {
        EndRun(false, "Upload failed: " + SftpSentence(folderProblem));
    } else {
        EndRun(false, std::string(upload ? "Upload failed: " : "Download failed: ") +
                          SftpSentence(sftp.GetErrorMessage()));
    }
    // Logging out comes last, as the steps after the upload still need the connection.
    sftp.Logout();
}

bool TTransferJob::SftpEnterServerFolder(TSftpRun& run, std::string& problem) {
    TSftpClient& sftp = run.Sftp;
    // An empty HostDirName means staying in the folder of the login. When ChangeDir fails, problem
    // stays empty and SftpTransfer reports the client's text.
    if (!run.Plan.MakeFolders)
        return sftp.HostDirName.empty() || sftp.ChangeDir();
    return MakeSftpFolders(sftp, sftp.HostDirName, problem);
}

bool TTransferJob::SftpTakeFreeName(TSftpRun& run, std::string& problem) {
    if (!run.Upload || !run.Plan.TimeNamed)
        return true;
    TSftpClient& sftp = run.Sftp;
    TSftpPlanServer server(sftp);
    TFreeName name{sftp.HostFileName};
    // latestNamed_ belongs to the job and not to the run, so a clock set back is noticed from one
    // run to the next.
    if (!::TakeFreeName(run.Plan, run.Job.HostDir, latestNamed_, server, name, problem))
        return false;
    sftp.HostFileName = name.HostFile;
    run.SentUnder = name.SentUnder;
    // ServerPath is filled only when a numbered name was taken; otherwise runServer_ is right
    // already.
    if (!name.ServerPath.empty()) {
        runServer_ = name.ServerPath;
        Status(name.Status);
    }
    return true;
}

std::string TTransferJob::SftpWithdrawChangedCopy(TSftpRun& run) {
    TSftpPlanServer server(run.Sftp);
    // The name comes from the client and not from the job, since SftpTakeFreeName may have changed
    // it. No status callback is passed.
    const TAfterUpload after{run.Plan, run.Sftp.LocalFileName, run.Sftp.HostFileName, abandoned_, nullptr};
    return RemoveChangedCopy(after, server);
}

std::string TTransferJob::SftpAfterUpload(TSftpRun& run) {
    TSftpPlanServer server(run.Sftp);
    const TAfterUpload after{run.Plan, run.Sftp.LocalFileName, run.Sftp.HostFileName, abandoned_,
                             [this](const std::string& text) { Status(text); }};
    return StepsAfterUpload(after, server);
}

// As over FTP: an upload's bar goes to the local file's size, a download's
// to the size the server gives, or a busy bar without one.
bool TTransferJob::SftpScaleProgress(TSftpRun& run) {
    Progress(OnProgressMin, 0);
    if (run.Upload) {
        const vcl::TFileStamp local = vcl::FileStamp(run.Sftp.LocalFileName);
        // A local file that is gone leaves the maximum unset but does not stop the run here.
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
    // A server that gives no size does not stop the download; a lost connection does.
    return run.Sftp.Connected();
}
