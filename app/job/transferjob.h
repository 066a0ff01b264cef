// What one run of the transfer job does, without a window: the login with the
// job's encryption and trusted certificate, the left-overs of earlier atomic
// uploads, the move of the one file (in active mode once when the server
// refuses passive mode), and the status texts. It reports through callbacks;
// the window shows them, and a run without windows writes them out.
#pragma once

#include "changerecord.h"
#include "jobsettings.h"
#include "publishplan.h"
#include "rejectedcertificate.h"
#include "rejectedhostkey.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

class TFtpClient;
class TSftpClient;

// What a local-file check does with the change detection's record.
enum class TRecordRule {
    KeepForSameFile, // the record of this file stays; another file's is replaced by the present stamp
    Keep,            // the record stays (a run that moved nothing)
    Take,            // the given stamp becomes the record (a run that moved the file)
};

// What the job's settings never hold: the host as typed (":port" possible),
// the user and the password.
struct TLogin {
    std::string HostName;
    std::string UserName;
    std::string Password;
    // The passphrase of the job's key file (SFTP), when it has one.
    std::string Passphrase = {};
};

class TTransferJob {
public:
    // One run from "Connecting..." to its last status and the log-out. A run
    // while one runs does nothing. `job` is the job as it is now; what the run
    // learns of the server goes into its TlsOffered and LeftOvers.
    // An upload with an active plan (publishplan.h) goes into the folders it
    // makes, names what it sends in its status, and keeps the last files and
    // the fixed copy once the file is on the server; a failure of those is
    // told in the run's last status, and the run still moved its file.
    void Run(TFtpClient& ftp, TJobSettings& job, const TLogin& login, bool upload,
             const TPublishPlan& plan = TPublishPlan{});

    // The same run over SFTP: the host key judged before anything of the
    // user's is sent, then the login, the folder, the put or the get, and
    // an upload's plan as over FTP.
    void RunOverSftp(TSftpClient& sftp, TJobSettings& job, const TLogin& login, bool upload,
                     const TPublishPlan& plan = TPublishPlan{});

    // "S&top" or closing the window gives up the running job.
    void Abandon();

    bool Running() const { return running_; }
    // The local and the server file of the running or the last run, as the
    // run used them.
    const std::string& RunLocalPath() const { return runLocal_; }
    const std::string& RunServerPath() const { return runServer_; }
    bool Abandoned() const { return abandoned_; }
    // The last run moved its file.
    bool Succeeded() const { return succeeded_; }
    void ForgetSuccess() { succeeded_ = false; }
    bool Uploaded() const { return uploaded_; }
    // The last run logged in without TLS after the server refused it.
    bool InPlainText() const { return inPlainText_; }
    // The status a failed run ended with; empty once a run has succeeded.
    const std::string& LastFailure() const { return failure_; }
    const std::optional<TRejectedCertificate>& RejectedCertificate() const { return rejected_; }
    void ForgetRejectedCertificate() { rejected_.reset(); }
    const std::optional<TRejectedHostKey>& RejectedHostKey() const { return rejectedHostKey_; }
    void ForgetRejectedHostKey() { rejectedHostKey_.reset(); }
    // The running or the last run went over SFTP.
    bool OverSftp() const { return overSftp_; }

    // The change detection's record of the local file by the rule (Take
    // records `taken`, or the present stamp when null). A state file that
    // cannot be written does not stop the job: the record goes on in memory,
    // and the status says so once.
    void Record(TRecordRule rule, const std::string& path, const vcl::TFileStamp& present,
                const vcl::TFileStamp* taken);
    // Whether the local file is still the version recorded for it.
    bool Unchanged(const std::string& path, const vcl::TFileStamp& present) {
        return changes_.Unchanged(path, present);
    }
    // The file the record belongs to; empty without one or in a record of an
    // earlier version.
    std::string RecordedPath() { return changes_.RecordedPath(); }

    std::function<void(const std::string&)> OnStatus;
    std::function<void(std::int64_t)> OnProgressPosition;
    std::function<void(std::int64_t)> OnProgressMin;
    std::function<void(std::int64_t)> OnProgressMax;
    std::function<void(bool)> OnProgressBusy;
    // TlsOffered or LeftOvers of the run's job changed; they are to be kept.
    std::function<void(const TJobSettings&)> OnServerFactsChanged;
    std::function<void(bool upload)> OnRunBegin;
    // The put or the get begins: from here the client's byte count is the run's.
    std::function<void()> OnTransferStarting;
    // After the run's last status; Abandoned() tells a run given up.
    std::function<void(bool moved, const std::string& status)> OnRunEnd;

private:
    struct TRun {
        TFtpClient& Ftp;
        TJobSettings& Job;
        const TLogin& Login;
        bool Upload;
        const TPublishPlan& Plan;
        std::string SentUnder = {}; // the sentence when a taken name made the upload take another
    };

    void Connect(TRun& run);
    void LoginFailed(TRun& run, bool tlsExpected, const std::string& host, const std::string& error);
    void Transfer(TRun& run);
    bool MoveInActiveMode(TRun& run);
    bool Move(TRun& run);
    bool StoreAtomically(TRun& run);
    bool EnterServerFolder(TRun& run, std::string& problem);
    bool TakeFreeName(TRun& run, std::string& problem);
    std::string AfterUpload(TRun& run);
    std::string WithdrawChangedCopy(TRun& run);
    bool ScaleProgress(TRun& run);
    std::string CompletedText(bool upload, bool activeMode) const;
    void LearnFromLogin(TRun& run);
    void RemoveLeftOvers(TRun& run);
    void CertificateRefused(TRun& run, const std::string& hostName);
    struct TSftpRun {
        TSftpClient& Sftp;
        TJobSettings& Job;
        const TLogin& Login;
        bool Upload;
        const TPublishPlan& Plan;
        std::string SentUnder = {};
    };
    void PrepareSftp(TSftpRun& run, const std::string& host, const std::string& port);
    void SftpLoginFailed(TSftpRun& run);
    void SftpTransfer(TSftpRun& run);
    bool SftpEnterServerFolder(TSftpRun& run, std::string& problem);
    bool SftpTakeFreeName(TSftpRun& run, std::string& problem);
    std::string SftpAfterUpload(TSftpRun& run);
    std::string SftpWithdrawChangedCopy(TSftpRun& run);
    bool SftpScaleProgress(TSftpRun& run);

    void EndRun(bool moved, const std::string& status);
    // An upload of something that is no regular file ends here, before the
    // run connects.
    bool SourceRefused(bool upload);
    void Status(const std::string& text);
    void Progress(const std::function<void(std::int64_t)>& report, std::int64_t value);
    void FactsChanged(const TRun& run);

    bool running_ = false;
    bool abandoned_ = false;
    bool succeeded_ = false;
    bool uploaded_ = false;
    bool inPlainText_ = false;
    // The running job's server, "USER@HOST" (serverfacts.h).
    std::string server_;
    std::string runLocal_;
    std::string runServer_;
    std::string latestNamed_; // TPublishPlan::TimeKey
    std::string failure_;
    std::optional<TRejectedCertificate> rejected_;
    std::optional<TRejectedHostKey> rejectedHostKey_;
    bool overSftp_ = false;
    TChangeRecord changes_;
};
