// The transfer job: the field checks, the arming of the schedule and the
// blocking FTP calls that move the one file, with their status texts.
#include "paasivu.h"

#include "FtpClient.h"
#include "FtpHostAddress.h"
#include "certificatetrust.h"
#include "datamodule.h"
#include "hosttiedot.h"
#include "jobtexts.h"
#include "serverfacts.h"
#include "vcl/Controls.h"
#include "vcl/FileAge.h"
#include "vcl/ProgressBar64.h"
#include "vcl/Timer.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QRadioButton>

#include <cctype>

namespace {

constexpr const char* kLoginIncorrect = "530 Login incorrect.";

std::string Text(const QLineEdit* edit) {
    return vcl::ToStd(edit->text());
}

std::string Aborted(bool upload) {
    return upload ? "Upload aborted." : "Download aborted.";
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

std::string Abandoned(bool upload) {
    return upload ? "Timer stopped. Upload abandoned." : "Timer stopped. Download abandoned.";
}

// Ends the job's claim on the client when the job returns, however it returns.
class TJobGuard {
public:
    explicit TJobGuard(bool& running) : running_(running) { running_ = true; }
    ~TJobGuard() { running_ = false; }
    TJobGuard(const TJobGuard&) = delete;
    TJobGuard& operator=(const TJobGuard&) = delete;

private:
    bool& running_;
};

// A port typed with the host name serves this job only; the client's own
// setting comes back when the job ends.
class TPortForJob {
public:
    TPortForJob(TFtpClient* ftp, const std::string& port) : ftp_(ftp), saved_(ftp->Port) {
        if (!port.empty())
            ftp_->Port = port;
    }
    ~TPortForJob() { ftp_->Port = saved_; }
    TPortForJob(const TPortForJob&) = delete;
    TPortForJob& operator=(const TPortForJob&) = delete;

private:
    TFtpClient* ftp_;
    std::string saved_;
};

// The busy bar of a transfer of unknown length stops with the transfer.
class TBusyBarGuard {
public:
    explicit TBusyBarGuard(vcl::TProgressBar64* bar) : bar_(bar) {}
    ~TBusyBarGuard() { bar_->SetBusy(false); }
    TBusyBarGuard(const TBusyBarGuard&) = delete;
    TBusyBarGuard& operator=(const TBusyBarGuard&) = delete;

private:
    vcl::TProgressBar64* bar_;
};

} // namespace

void TForm1::Upload_NOW_ButtonClick(QObject*) {
    TransferNow(true);
}

void TForm1::TransferInChosenDirection() {
    Check_Fields(Upload->isChecked() ? tcUpload : tcDownload);
}

void TForm1::StopSchedule() {
    Data->Ajastin->SetEnabled(false);
    Data->Ajastin_Jaljella->SetEnabled(false);
    Timer_Running = false;
}

void TForm1::ArmSchedule() {
    SetStatus(lastRunFailure_.empty() ? "Timer activated."
                                      : "Timer activated. Last run failed: " + lastRunFailure_);
    RestartTimers();
}

void TForm1::RestartTimers() {
    Data->Ajastin_Jaljella->SetEnabled(true);
    Elapsed_Time = 0;
    Data->Ajastin->SetEnabled(true);
}

void TForm1::FailCheck(const char* status, bool showHostInformation, int& code) {
    SetStatus(status);
    StopSchedule();
    code = tcNone;
    if (showHostInformation)
        HostTiedot_NappiClick(this);
}

// Every check runs, so the status ends with the last failure; the host file
// is checked with the window's own fields, before the ones of the dialog.
void TForm1::Check_Fields(int Code) {
    lastRunSucceeded_ = false;
    if (Download->isChecked() && LocalFile->text().isEmpty())
        LocalFile->setText(HostFile->text());
    if (LocalFile->text().isEmpty())
        FailCheck("No file chosen to upload!", false, Code);
    if (HostFile->text().isEmpty())
        FailCheck("No host file given!", false, Code);
    if (Form2->Password->text().isEmpty())
        FailCheck("No password given!", true, Code);
    if (Form2->UserName->text().isEmpty())
        FailCheck("No user name given!", true, Code);
    THostAddress address;
    if (Form2->HostName->text().isEmpty())
        FailCheck("No host name given!", true, Code);
    else if (!ParseHostAddress(Text(Form2->HostName), address))
        FailCheck("Hostname invalid!", true, Code);
    if (Code == tcUpload)
        UPLOAD_NOW("upload");
    if (Timer_Running)
        ArmSchedule();
    if (Code == tcDownload)
        UPLOAD_NOW("download");
    ProgressBar->SetPosition(0);
}

void TForm1::UPLOAD_NOW(const std::string& Direction) {
    if (jobRunning_ || (Direction != "upload" && Direction != "download"))
        return;
    TJobGuard guard(jobRunning_);
    abandoned_ = false;
    const bool upload = Direction == "upload";
    TFtpClient* ftp = Data->FTP;
    BeginRunRecord(upload);

    ProgressBar->SetPosition(0);
    SetStatus("Connecting...");
    THostAddress address;
    if (!ParseHostAddress(Text(Form2->HostName), address)) {
        EndRun(false, "Hostname invalid! " + Aborted(upload));
        return;
    }
    const TPortForJob port(ftp, address.Port);
    ftp->LocalFileName = LocalPath();
    ftp->HostName = address.Host;
    ftp->HostDirName = Text(HostDir);
    ftp->HostFileName = Text(HostFile);
    ftp->PassWord = Text(Form2->Password);
    ftp->UserName = Text(Form2->UserName);
    ftp->Passive = Form2->Passive->isChecked();
    runServer_ = ServerKey(ftp->UserName, Text(Form2->HostName));
    const TEncryption encryption = Form2->Encryption();
    // "If available" is "required" for a server that has offered TLS: one
    // that seems to have stopped may be a man in the middle removing it.
    const bool tlsExpected = encryption == TEncryption::Optional && Form2->TlsOffered.count(runServer_) > 0;
    ftp->TlsMode = TlsModeOf(encryption);
    ftp->TlsOfferedBefore = tlsExpected;
    ftp->TlsPinnedSha256 = NewestTrustedFingerprint(Form2->TrustedFingerprints, Text(Form2->HostName));
    ftp->AtomicUpload = upload && Form2->AtomicUpload->isChecked();
    ftp->AskFeatures = true;
    ftp->Verify = VerifyOf(Form2->Verify);
    lastRunInPlainText_ = false;
    if (encryption == TEncryption::Off && ForgetTlsOffered(Form2->TlsOffered, runServer_))
        Form2->ServerFactsChanged();

    if (!ftp->ControlOpen())
        ftp->Login();
    LearnFromLogin();
    const std::string loginError = ftp->GetErrorMessage();
    if (abandoned_ || !loginError.empty()) {
        if (abandoned_)
            EndRun(false, Abandoned(upload));
        else if (tlsExpected && ftp->TlsRefused())
            EndRun(false, std::string(kTlsWithdrawnText) + " " + Aborted(upload));
        else if (ftp->GetSocketError() == ftpErrorHostNotFound)
            EndRun(false, "Hostname invalid! " + Aborted(upload));
        else if (ftp->GetSocketError() == ftpErrorCertificateRejected)
            CertificateRefused(address.Host, upload);
        else if (loginError == kLoginIncorrect)
            EndRun(false, "User name or password incorrect. " + Aborted(upload));
        else
            EndRun(false,
                   "Connection failed: " +
                       DescribeFtpFailure(loginError, ftp->GetSocketError(), ftp->Timeout, ftp->PassWord) +
                       " " + Aborted(upload));
        ftp->Logout();
        return;
    }
    RemoveLeftOvers();
    RunTransfer(upload);
}

// Into the server directory (none when it is empty), to the binary type, then
// the put or the get; the first failing call ends the run with its reason.
void TForm1::RunTransfer(bool upload) {
    TFtpClient* ftp = Data->FTP;
    SetStatus(upload ? "Uploading..." : "Downloading...");
    const TBusyBarGuard busy(ProgressBar);
    bool ok = ftp->HostDirName.empty() || ftp->ChangeDir();
    ok = ok && !abandoned_ && ftp->ChangeType();
    ok = ok && !abandoned_ && ScaleProgressBar(upload);
    ok = ok && !abandoned_ && Move(upload);
    bool active = false;
    if (!ok && !abandoned_ && ftp->Passive && ftp->PassiveRefused() && ftp->ControlOpen()) {
        active = true;
        ok = MoveInActiveMode(upload);
    }
    lastRunUploaded_ = upload;
    if (abandoned_)
        EndRun(false, Abandoned(upload));
    else if (ok)
        EndRun(true, CompletedText(upload, active) + VerificationSentence(ftp->GetVerification()));
    else
        EndRun(false, std::string(upload ? "Upload failed" : "Download failed") +
                          (active ? " in active mode (the server refused passive mode): " : ": ") +
                          DescribeFtpFailure(ftp->GetErrorMessage(), ftp->GetSocketError(), ftp->Timeout,
                                             ftp->PassWord));
    ftp->Logout();
}

// A server that refuses both EPSV and PASV may still connect back: this run
// tries active mode on the same connection, and the next run passive again.
// A passive data connection that failed (425) is not tried again this way.
bool TForm1::MoveInActiveMode(bool upload) {
    TFtpClient* ftp = Data->FTP;
    SetStatus(upload ? "The server refused passive mode. Uploading in active mode..."
                     : "The server refused passive mode. Downloading in active mode...");
    ftp->Passive = false;
    return !abandoned_ && Move(upload);
}

bool TForm1::Move(bool upload) {
    runs_.TransferStarting();
    if (!upload)
        return Data->FTP->Fetch();
    return Data->FTP->AtomicUpload ? StoreAtomically() : Data->FTP->Store();
}

std::string TForm1::CompletedText(bool upload, bool activeMode) const {
    TCompletedText text;
    text.Upload = upload;
    text.ActiveMode = activeMode;
    if (lastRunInPlainText_)
        text.Notes.emplace_back(kNotEncryptedNote);
    return text.Text();
}

// An upload's bar goes to the size of the file as it is now; a download's to
// the size the server gives, or a busy bar when it gives none. False when
// asking for the size cost the connection (a server that fell silent).
bool TForm1::ScaleProgressBar(bool upload) {
    ProgressBar->SetMin(0);
    if (upload) {
        const vcl::TFileStamp local = vcl::FileStamp(LocalPath());
        if (local.Exists)
            ProgressBar->SetMax(local.Size);
        return true;
    }
    if (Data->FTP->Size()) {
        ProgressBar->SetMax(Data->FTP->GetSizeReply());
        return true;
    }
    ProgressBar->SetBusy(true);
    return Data->FTP->ControlOpen();
}

// A run the user gave up is neither a success nor a failure to report later.
void TForm1::EndRun(bool moved, const std::string& status) {
    SetStatus(status);
    lastRunSucceeded_ = moved;
    if (moved)
        lastRunFailure_.clear();
    else if (!abandoned_)
        lastRunFailure_ = status;
    EndRunRecord(moved, status);
}
