/*
 * Runs the job with no window by keeping in fields_ what the windows would otherwise hold. Load
 * fills them from the settings file, the command line and the keyring, and JobWithFields copies
 * them into the scheduled job before it acts. Callbacks from the job bring changes back into
 * fields_, and Write stores them, with the remembered values in place of those given for this run
 * only. Load comes before the job is used, and Finish comes last.
 */
#include "headlessjob.h"

#include "SshKeyFile.h"
#include "fieldchecks.h"
#include "hostfile.h"
#include "keyring.h"
#include "shownname.h"
#include "vcl/ErrorBox.h"
#include "vcl/IoError.h"
#include "vcl/MessageBox.h"

#include <QTimer>

#include <iostream>
#include <utility>

namespace {

// Finish waits at most this long, 10 seconds, for the keyring.
constexpr int kKeyringWaitAtEndMs = 10000;

} // namespace

THeadlessJob::THeadlessJob(const TRunOptions& run, std::string settingsPath)
    : kept_(std::move(settingsPath)), overrides_(run.Job), password_(run.Password),
      passphrase_(run.Passphrase) {
    tick_.SetInterval(1000);
    // Each tick goes through JobWithFields, so a password the keyring delivered after the start
    // reaches the job by the next round. The countdown needs no fields and uses job_ directly.
    tick_.OnTimer = [this](QObject*) { JobWithFields().Tick(); };
    countdown_.SetInterval(1000);
    countdown_.OnTimer = [this](QObject*) { job_.CountdownTick(); };
    SetUpClient();
    ConnectJob();
}

// As the data module sets up the window's client.
void THeadlessJob::SetUpClient() {
    ftp_.Timeout = 15;
    ftp_.MultiThreaded = false;
    ftp_.Port = "ftp";
    ftp_.DisplayFlag = false;
    ftp_.DisplayFileFlag = false;
    ftp_.SetBinary(true);
    ftp_.SetShareMode(ftpShareExclusive);
    sftp_.Timeout = 15;
    sftp_.MultiThreaded = false;
}

void THeadlessJob::ConnectJob() {
    job_.UseTransport(ftp_);
    job_.UseSftp(sftp_);
    // The job is given pointers to this object's own timers, flag and counter, so it shares them
    // rather than keeping its own.
    job_.UseClock({&tick_, &countdown_, &scheduled_, &elapsed_});
    history_.Follow(job_, ftp_, &sftp_);
    job_.OnStatus = [this](const std::string& text) { Status(text); };
    // Only the local folder and file are taken over; other differences in the job's copy do not
    // reach fields_.
    job_.OnFieldsChanged = [this](const TJobFields& fields) {
        fields_.Settings.LocalDir = fields.Settings.LocalDir;
        fields_.Settings.LocalFile = fields.Settings.LocalFile;
        Changed();
    };
    // The host file is read again at this moment, and the login returned carries the password and
    // passphrase as they stand now.
    job_.OnHostInformation = [this] {
        ReadHost();
        return fields_.Login;
    };
    job_.OnMissingFile = [](const std::string& path) {
        vcl::ShowMessage("File does not exist!\n" + ShownName(path));
    };
    // A temporary file to delete must be on record before its upload
    // begins, in case the program is killed.
    job_.Transfer().OnServerFactsChanged = [this](const TJobSettings& job) {
        fields_.Settings.TlsOffered = job.TlsOffered;
        fields_.Settings.LeftOvers = job.LeftOvers;
        // Written at once. Changed would put the write off to the event loop, which may be too
        // late for the record.
        Save();
    };
}

void THeadlessJob::Load() {
    const TSettingsRead read = kept_.Read();
    fields_.Settings = read.Job;
    // Laid over the remembered values before anything below reads them; Write later undoes this
    // for the file.
    ApplyOverrides(overrides_, fields_.Settings);
    // No control shows the low-speed rule: the client keeps it for every run.
    ftp_.SpeedLimit = fields_.Settings.SpeedLimit;
    ftp_.SpeedTime = fields_.Settings.SpeedTime;
    // A password given for the run wins over the keyring's: it is not asked.
    if (read.Job.RememberPassword && password_.empty() && keyring::Unavailable().empty())
        FillPasswordFromKeyring();
    if (!password_.empty())
        fields_.Login.Password = password_;
    // Set first, so that the keyring is asked only when the command line gave no passphrase. The
    // key file it is asked about is the one in effect after the overrides.
    fields_.Login.Passphrase = passphrase_;
    if (passphrase_.empty())
        FillPassphraseFromKeyring();
    const std::string problem = DescribeSettingsProblem(kept_.Path(), read);
    // Put off until the event loop runs; the text is captured by value because the local is gone
    // by then.
    if (!problem.empty())
        QTimer::singleShot(0, this, [problem] { vcl::ShowErrorMessage(problem); });
}

// The password of the saved host and user, unless one was given by the
// time the keyring answers.
void THeadlessJob::FillPasswordFromKeyring() {
    std::string host;
    std::string user;
    try {
        // An unreadable file, or one lacking either name, means there is no entry to look up, so
        // the keyring is left alone.
        if (!ReadHostFile(host, user) || host.empty() || user.empty())
            return;
    } catch (const vcl::EInOutError&) {
        return;
    }
    // Host and user are captured by value, so the callback does not depend on this function's
    // locals.
    keyring::FetchPassword(this, host, user,
                           [this, host, user](keyring::TFetchResult result, const std::string& password,
                                              const std::string& error) {
                               // Tested again when the answer comes: a password set in the
                               // meantime is kept, and the keyring's is dropped without a message.
                               if (result == keyring::TFetchResult::Found && fields_.Login.Password.empty())
                                   fields_.Login.Password = password;
                               else if (result == keyring::TFetchResult::Failed)
                                   Status("The keyring gave no password for " + user + "@" + host + ": " +
                                          error);
                           });
}

// Only for a sealed key: the keyring is not woken for a job without one.
void THeadlessJob::FillPassphraseFromKeyring() {
    const TJobSettings& job = fields_.Settings;
    // The tests run left to right, so the key file is examined only for an SFTP job that names
    // one.
    if (job.Protocol != TProtocol::Sftp || job.IdentityFile.empty() ||
        !KeyFileNeedsPassphrase(job.IdentityFile) || !keyring::Unavailable().empty())
        return;
    const std::string keyFile = job.IdentityFile;
    keyring::FetchPassphrase(this, keyFile,
                             [this, keyFile](keyring::TFetchResult result, const std::string& passphrase,
                                             const std::string& error) {
                                 if (result == keyring::TFetchResult::Found &&
                                     fields_.Login.Passphrase.empty())
                                     fields_.Login.Passphrase = passphrase;
                                 else if (result == keyring::TFetchResult::Failed)
                                     Status("The keyring gave no passphrase for " + keyFile + ": " + error);
                             });
}

bool THeadlessJob::NeedsPassword() const {
    return !LogsInWithoutPassword(fields_.Settings);
}

void THeadlessJob::ReadHost() {
    std::string host;
    std::string user;
    // When nothing could be read, the host and user already in fields_ stay.
    if (!ReadHostFile(host, user))
        return;
    fields_.Login.HostName = host;
    fields_.Login.UserName = user;
}

TScheduledJob& THeadlessJob::JobWithFields() {
    job_.SetFields(fields_);
    return job_;
}

// The job is written before the wait, so a silent keyring cannot hold up the settings. Both
// failures go to standard error only.
void THeadlessJob::Finish() {
    std::string failure;
    if (!Write(failure))
        std::cerr << "cadensend: " << failure << "\n";
    if (!keyring::WaitForKeyring(kKeyringWaitAtEndMs))
        std::cerr << "cadensend: the keyring did not answer; a password change may not have been kept.\n";
}

// A burst of changes is written once, from the event loop.
void THeadlessJob::Changed() {
    // exchange raises the flag and returns its old value: of three changes in a row, the first
    // schedules the write and the other two return here.
    if (std::exchange(saveScheduled_, true))
        return;
    QTimer::singleShot(0, this, [this] { Save(); });
}

void THeadlessJob::Save() {
    std::string failure;
    // The flag is raised only when a write fails, since && stops at a success. Later failures in
    // the same run are then not shown again.
    if (!Write(failure) && !std::exchange(saveFailureReported_, true))
        vcl::ShowErrorMessage(failure);
}

// The low-speed rule is never changed by the run; the command line's fields
// keep the remembered values.
bool THeadlessJob::Write(std::string& failure) {
    // Lowered before writing, so that a change made after this point schedules a write of its own.
    saveScheduled_ = false;
    // A copy, because the run itself must go on with the command line's values in fields_.
    TJobSettings job = fields_.Settings;
    job.SpeedLimit = kept_.Saved().SpeedLimit;
    job.SpeedTime = kept_.Saved().SpeedTime;
    KeepRemembered(overrides_, kept_.Saved(), job);
    return kept_.Write(job, failure);
}

void THeadlessJob::Status(const std::string& text) {
    // Calling an empty std::function throws, so without a listener the text is dropped.
    if (OnStatus)
        OnStatus(text);
}
