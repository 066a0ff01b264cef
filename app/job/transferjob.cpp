#include "transferjob.h"

#include "FtpClient.h"
#include "FtpHostAddress.h"
#include "certificatetrust.h"
#include "ftpplanserver.h"
#include "jobtexts.h"
#include "keeplast.h"
#include "localsource.h"
#include "publishsteps.h"
#include "serverfacts.h"
#include "serverfolders.h"
#include "shownname.h"
#include "takenname.h"
#include "vcl/FileAge.h"

#include <cctype>

namespace {

constexpr const char* kLoginIncorrect = "530 Login incorrect.";

std::string Aborted(bool upload) {
    return upload ? "Upload aborted." : "Download aborted.";
}

std::string AbandonedText(bool upload) {
    return upload ? "Timer stopped. Upload abandoned." : "Timer stopped. Download abandoned.";
}

TFtpTlsMode TlsModeOf(TEncryption encryption) {
    switch (encryption) {
    case TEncryption::Required:
        return ftpTlsRequired;
    case TEncryption::Optional:
        return ftpTlsOptional;
    case TEncryption::Implicit:
        return ftpTlsImplicit;
    case TEncryption::Off:
        break;
    }
    return ftpTlsOff;
}

TFtpVerify VerifyOf(TVerification verification) {
    switch (verification) {
    case TVerification::Hash:
        return ftpVerifyHash;
    case TVerification::Size:
        return ftpVerifySize;
    case TVerification::Off:
        break;
    }
    return ftpVerifyOff;
}

// " Verified by size." after the designed text; nothing when nothing was
// to be checked.
std::string VerificationSentence(const std::string& verification) {
    if (verification.empty())
        return "";
    std::string sentence = verification;
    sentence[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(sentence[0])));
    return " " + sentence + ".";
}

// Ends the job's claim on the client when the run returns, however it returns.
class TJobGuard {
public:
    explicit TJobGuard(bool& running) : running_(running) { running_ = true; }
    ~TJobGuard() { running_ = false; }
    TJobGuard(const TJobGuard&) = delete;
    TJobGuard& operator=(const TJobGuard&) = delete;

private:
    bool& running_;
};

// A port typed with the host name serves this run only; the client's own
// setting comes back when the run ends.
class TPortForJob {
public:
    TPortForJob(TFtpClient& ftp, const std::string& port) : ftp_(ftp), saved_(ftp.Port) {
        if (!port.empty())
            ftp_.Port = port;
    }
    ~TPortForJob() { ftp_.Port = saved_; }
    TPortForJob(const TPortForJob&) = delete;
    TPortForJob& operator=(const TPortForJob&) = delete;

private:
    TFtpClient& ftp_;
    std::string saved_;
};

// The busy bar of a transfer of unknown length stops with the transfer.
class TBusyGuard {
public:
    explicit TBusyGuard(const std::function<void(bool)>& busy) : busy_(busy) {}
    ~TBusyGuard() {
        if (busy_)
            busy_(false);
    }
    TBusyGuard(const TBusyGuard&) = delete;
    TBusyGuard& operator=(const TBusyGuard&) = delete;

private:
    const std::function<void(bool)>& busy_;
};

} // namespace

void TTransferJob::Run(TFtpClient& ftp, TJobSettings& job, const TLogin& login, bool upload,
                       const TPublishPlan& plan) {
    if (running_)
        return;
    const TJobGuard guard(running_);
    abandoned_ = false;
    overSftp_ = false;
    const TPublishPlan none;
    TRun run{ftp, job, login, upload, upload ? plan : none};
    runLocal_ = job.LocalDir + job.LocalFile;
    runServer_ = ServerFileOf(job.HostDir, job.HostFile);
    if (OnRunBegin)
        OnRunBegin(upload);
    Progress(OnProgressPosition, 0);
    if (SourceRefused(upload))
        return;
    Status("Connecting...");
    THostAddress address;
    if (!ParseHostAddress(login.HostName, address)) {
        EndRun(false, "Hostname invalid! " + Aborted(upload));
        return;
    }
    const TPortForJob port(ftp, address.Port);
    ftp.LocalFileName = job.LocalDir + job.LocalFile;
    ftp.HostName = address.Host;
    ftp.HostDirName = job.HostDir;
    ftp.HostFileName = job.HostFile;
    ftp.PassWord = login.Password;
    ftp.UserName = login.UserName;
    ftp.Passive = job.Passive;
    server_ = ServerKey(ftp.UserName, login.HostName);
    // "If available" is "required" for a server that has offered TLS: one
    // that seems to have stopped may be a man in the middle removing it.
    const bool tlsExpected = job.Encryption == TEncryption::Optional && job.TlsOffered.count(server_) > 0;
    ftp.TlsMode = TlsModeOf(job.Encryption);
    ftp.TlsOfferedBefore = tlsExpected;
    ftp.TlsPinnedSha256 = TrustedFingerprint(job.TrustedFingerprints, login.HostName);
    ftp.AtomicUpload = upload && job.AtomicUpload;
    ftp.AskFeatures = true;
    ftp.Verify = VerifyOf(job.Verify);
    inPlainText_ = false;
    if (job.Encryption == TEncryption::Off && ForgetTlsOffered(job.TlsOffered, server_))
        FactsChanged(run);

    if (!ftp.ControlOpen())
        ftp.Login();
    LearnFromLogin(run);
    const std::string loginError = ftp.GetErrorMessage();
    if (abandoned_ || !loginError.empty()) {
        LoginFailed(run, tlsExpected, address.Host, loginError);
        ftp.Logout();
        return;
    }
    RemoveLeftOvers(run);
    Transfer(run);
}

bool TTransferJob::SourceRefused(bool upload) {
    const std::string refusal = upload ? LocalSourceRefusal(runLocal_) : "";
    if (refusal.empty())
        return false;
    EndRun(false, "Upload failed: " + refusal + ". Nothing was sent.");
    return true;
}

void TTransferJob::Abandon() {
    if (running_)
        abandoned_ = true;
}

void TTransferJob::LoginFailed(TRun& run, bool tlsExpected, const std::string& host,
                               const std::string& error) {
    TFtpClient& ftp = run.Ftp;
    if (abandoned_)
        EndRun(false, AbandonedText(run.Upload));
    else if (tlsExpected && ftp.TlsRefused())
        EndRun(false, std::string(kTlsWithdrawnText) + " " + Aborted(run.Upload));
    else if (ftp.GetSocketError() == ftpErrorHostNotFound)
        EndRun(false, "Hostname invalid! " + Aborted(run.Upload));
    else if (ftp.GetSocketError() == ftpErrorCertificateRejected)
        CertificateRefused(run, host);
    else if (error == kLoginIncorrect)
        EndRun(false, "User name or password incorrect. " + Aborted(run.Upload));
    else
        EndRun(false, "Connection failed: " +
                          DescribeFtpFailure(error, ftp.GetSocketError(), ftp.Timeout, ftp.PassWord) + " " +
                          Aborted(run.Upload));
}

// Into the server directory (none when it is empty), to the binary type, then
// the put or the get; the first failing call ends the run with its reason.
void TTransferJob::Transfer(TRun& run) {
    TFtpClient& ftp = run.Ftp;
    const bool upload = run.Upload;
    Status(!upload           ? "Downloading..."
           : run.Plan.Active ? "Uploading " + PlannedNames(run.Job, run.Plan) + "..."
                             : "Uploading...");
    const TBusyGuard busy(OnProgressBusy);
    std::string folderProblem;
    bool ok = EnterServerFolder(run, folderProblem);
    ok = ok && !abandoned_ && ftp.ChangeType();
    ok = ok && !abandoned_ && TakeFreeName(run, folderProblem);
    ok = ok && !abandoned_ && ScaleProgress(run);
    ok = ok && !abandoned_ && Move(run);
    bool active = false;
    if (!ok && !abandoned_ && ftp.Passive && ftp.PassiveRefused() && ftp.ControlOpen()) {
        active = true;
        ok = MoveInActiveMode(run);
    }
    uploaded_ = upload;
    if (abandoned_) {
        EndRun(false, AbandonedText(upload));
    } else if (ok && upload && ChangedSinceChosen(run.Plan, ftp.LocalFileName)) {
        EndRun(false, WithdrawChangedCopy(run));
    } else if (ok) {
        const std::string verification = VerificationSentence(ftp.GetVerification());
        const std::string notes = AfterUpload(run);
        EndRun(true, CompletedText(upload, active) + verification + run.SentUnder + notes);
    } else if (!folderProblem.empty()) {
        EndRun(false, "Upload failed: " + folderProblem);
    } else
        EndRun(false, std::string(upload ? "Upload failed" : "Download failed") +
                          (active ? " in active mode (the server refused passive mode): " : ": ") +
                          DescribeFtpFailure(ftp.GetErrorMessage(), ftp.GetSocketError(), ftp.Timeout,
                                             ftp.PassWord));
    ftp.Logout();
}

bool TTransferJob::EnterServerFolder(TRun& run, std::string& problem) {
    TFtpClient& ftp = run.Ftp;
    if (!run.Plan.MakeFolders)
        return ftp.HostDirName.empty() || ftp.ChangeDir();
    return EnterFolders(ftp, ftp.HostDirName, problem);
}

bool TTransferJob::TakeFreeName(TRun& run, std::string& problem) {
    if (!run.Upload || !run.Plan.TimeNamed)
        return true;
    TFtpClient& ftp = run.Ftp;
    TFtpPlanServer server(ftp, [this, &run] { return StoreAtomically(run); });
    TFreeName name{ftp.HostFileName};
    if (!::TakeFreeName(run.Plan, run.Job.HostDir, latestNamed_, server, name, problem))
        return false;
    ftp.HostFileName = name.HostFile;
    run.SentUnder = name.SentUnder;
    if (!name.ServerPath.empty()) {
        runServer_ = name.ServerPath;
        Status(name.Status);
    }
    return true;
}

std::string TTransferJob::WithdrawChangedCopy(TRun& run) {
    TFtpPlanServer server(run.Ftp, [this, &run] { return StoreAtomically(run); });
    const TAfterUpload after{run.Plan, run.Ftp.LocalFileName, run.Ftp.HostFileName, abandoned_, nullptr};
    return RemoveChangedCopy(after, server);
}

// What follows an upload of a plan, in the sentences added to its end.
std::string TTransferJob::AfterUpload(TRun& run) {
    TFtpPlanServer server(run.Ftp, [this, &run] { return StoreAtomically(run); });
    const TAfterUpload after{run.Plan, run.Ftp.LocalFileName, run.Ftp.HostFileName, abandoned_,
                             [this](const std::string& text) { Status(text); }};
    return StepsAfterUpload(after, server);
}

// A server that refuses both EPSV and PASV may still connect back: this run
// tries active mode on the same connection, and the next run passive again.
// A passive data connection that failed (425) is not tried again this way.
bool TTransferJob::MoveInActiveMode(TRun& run) {
    Status(run.Upload ? "The server refused passive mode. Uploading in active mode..."
                      : "The server refused passive mode. Downloading in active mode...");
    run.Ftp.Passive = false;
    return !abandoned_ && Move(run);
}

bool TTransferJob::Move(TRun& run) {
    if (OnTransferStarting)
        OnTransferStarting();
    if (!run.Upload)
        return run.Ftp.Fetch();
    return run.Ftp.AtomicUpload ? StoreAtomically(run) : run.Ftp.Store();
}

std::string TTransferJob::CompletedText(bool upload, bool activeMode) const {
    TCompletedText text;
    text.Upload = upload;
    text.ActiveMode = activeMode;
    if (inPlainText_)
        text.Notes.emplace_back(kNotEncryptedNote);
    return text.Text();
}

// An upload's bar goes to the size of the file as it is now; a download's to
// the size the server gives, or a busy bar when it gives none. False when
// asking for the size cost the connection (a server that fell silent).
bool TTransferJob::ScaleProgress(TRun& run) {
    Progress(OnProgressMin, 0);
    if (run.Upload) {
        const vcl::TFileStamp local = vcl::FileStamp(run.Job.LocalDir + run.Job.LocalFile);
        if (local.Exists)
            Progress(OnProgressMax, local.Size);
        return true;
    }
    if (run.Ftp.Size()) {
        Progress(OnProgressMax, run.Ftp.GetSizeReply());
        return true;
    }
    if (OnProgressBusy)
        OnProgressBusy(true);
    return run.Ftp.ControlOpen();
}

void TTransferJob::LearnFromLogin(TRun& run) {
    inPlainText_ = run.Ftp.PlainTextFallback();
    if (run.Ftp.ControlTlsActive() && NoteTlsOffered(run.Job.TlsOffered, server_))
        FactsChanged(run);
}

// Right after the login, from the login's folder, where the paths start. A
// file found gone (550) is as good as deleted; any other refusal keeps it on
// record for the next run, and the job goes on either way.
void TTransferJob::RemoveLeftOvers(TRun& run) {
    const auto found = run.Job.LeftOvers.find(server_);
    if (found == run.Job.LeftOvers.end())
        return;
    TFtpClient& ftp = run.Ftp;
    const std::vector<std::string> paths = found->second;
    const std::string hostFile = ftp.HostFileName;
    bool changed = false;
    for (const std::string& path : paths) {
        if (abandoned_ || !ftp.ControlOpen())
            break;
        if (IsTemporaryPath(path, ftp.AtomicSuffix)) {
            ftp.HostFileName = path;
            if (!ftp.Delete() && ftp.GetReplyCode() != 550)
                continue;
        }
        changed = RemoveLeftOver(run.Job.LeftOvers, server_, path) || changed;
    }
    ftp.HostFileName = hostFile;
    if (changed)
        FactsChanged(run);
}

// The temporary file is on record before its upload begins, so that a run
// that never ends (a kill, a power cut) still has it deleted by the next one.
// Once the server file was deleted to rename over it, the temporary file holds
// the only copy of the new version and is not deleted.
bool TTransferJob::StoreAtomically(TRun& run) {
    TFtpClient& ftp = run.Ftp;
    const std::string temp = ftp.AtomicTempName();
    const std::string path = temp.front() == '/' ? temp : ServerFileOf(ftp.HostDirName, temp);
    if (AddLeftOver(run.Job.LeftOvers, server_, path))
        FactsChanged(run);
    const bool ok = ftp.Store();
    if ((!ftp.AtomicTempMayRemain() || ftp.AtomicTargetDeleted()) &&
        RemoveLeftOver(run.Job.LeftOvers, server_, path))
        FactsChanged(run);
    return ok;
}

void TTransferJob::CertificateRefused(TRun& run, const std::string& hostName) {
    TFtpClient& ftp = run.Ftp;
    TRejectedCertificate rejected;
    rejected.Server = run.Login.HostName;
    rejected.HostName = hostName;
    rejected.Certificate = ftp.GetServerCertificate();
    rejected.Changed = !ftp.TlsPinnedSha256.empty();
    const std::string reason =
        DescribeFtpFailure(ftp.GetErrorMessage(), ftp.GetSocketError(), ftp.Timeout, ftp.PassWord);
    EndRun(false, std::string(rejected.Changed ? kCertificateChangedText : "") +
                      (rejected.Changed ? " " : "") + reason +
                      (run.Upload ? " Upload aborted." : " Download aborted."));
    if (rejected.Certificate.Present && !rejected.Certificate.Sha256Fingerprint.empty())
        rejected_ = rejected;
}

void TTransferJob::Record(TRecordRule rule, const std::string& path, const vcl::TFileStamp& present,
                          const vcl::TFileStamp* taken) {
    switch (rule) {
    case TRecordRule::KeepForSameFile:
        changes_.KeepOrTake(path, present);
        break;
    case TRecordRule::Keep:
        changes_.Keep();
        break;
    case TRecordRule::Take:
        changes_.Take(path, taken != nullptr ? *taken : present);
        break;
    }
    const std::string problem = changes_.TakeProblem();
    if (!problem.empty())
        Status(problem);
}

// A run the user gave up is neither a success nor a failure to report later.
void TTransferJob::EndRun(bool moved, const std::string& status) {
    Status(status);
    succeeded_ = moved;
    if (moved)
        failure_.clear();
    else if (!abandoned_)
        failure_ = status;
    if (OnRunEnd)
        OnRunEnd(moved, status);
}

void TTransferJob::Status(const std::string& text) {
    if (OnStatus)
        OnStatus(text);
}

void TTransferJob::Progress(const std::function<void(std::int64_t)>& report, std::int64_t value) {
    if (report)
        report(value);
}

void TTransferJob::FactsChanged(const TRun& run) {
    if (OnServerFactsChanged)
        OnServerFactsChanged(run.Job);
}
