// The transfer job: the field checks, the arming of the schedule and the
// synchronous FTP calls that move the one file, with their status texts.
#include "paasivu.h"

#include "FtpClient.h"
#include "datamodule.h"
#include "hosttiedot.h"
#include "vcl/Controls.h"
#include "vcl/ProgressBar64.h"
#include "vcl/Timer.h"

#include <QLineEdit>
#include <QRadioButton>

namespace {

// UPLOAD_NOW compares these two texts with the client's whole error message, final period
// included. A reply that differs by one character gets the general "Connection failed" text
// instead.
constexpr const char* kHostNotFound = "500 Host not found (Winsock error #11001)";
constexpr const char* kLoginIncorrect = "530 Login incorrect.";

std::string Text(const QLineEdit* edit) {
    return vcl::ToStd(edit->text());
}

// "500 Connection refused (Winsock error #10061)" reads "Connection refused".
std::string WithoutSocketErrorCode(const std::string& text) {
    // Cuts at the marker, so the error number and its closing bracket go too. Text without the
    // marker passes through uncut.
    const std::string marker = " (Winsock error #";
    const std::size_t at = text.find(marker);
    std::string plain = at == std::string::npos ? text : text.substr(0, at);
    // rfind from position 0 can match only at the very start, so a "500 " further into the text
    // stays.
    if (plain.rfind("500 ", 0) == 0)
        plain.erase(0, 4);
    return plain;
}

// Masks each occurrence of the password, since a server's reply may repeat what was sent to it. An
// empty password returns early, because find would match it at every position.
std::string WithoutPassword(std::string text, const std::string& password) {
    if (password.empty())
        return text;
    // The search resumes 3 characters on, just past the "***" put in. Without that step a password
    // of "*" would be found again in its own mask and the loop would not end.
    for (std::size_t at = text.find(password); at != std::string::npos; at = text.find(password, at + 3))
        text.replace(at, password.size(), "***");
    return text;
}

// Ends the job's claim on the client when the job returns, however it returns.
class TJobGuard {
public:
    // Set UPLOAD_NOW's flag only after testing it: the guard raises it unconditionally and does
    // not remember its former value.
    explicit TJobGuard(bool& running) : running_(running) { running_ = true; }
    ~TJobGuard() { running_ = false; }
    // A copy would lower the flag when it is destroyed, while the first guard's job still runs.
    TJobGuard(const TJobGuard&) = delete;
    TJobGuard& operator=(const TJobGuard&) = delete;

private:
    // The caller's own flag, held by reference; it has to outlive the guard.
    bool& running_;
};

} // namespace

// Turns the client's error message into the end of a status sentence. With a timeout of 15, "426
// Timeout" becomes "no answer from the server within 15 seconds."; "500 Connection refused
// (Winsock error #10061)" becomes "Connection refused."
std::string DescribeFtpFailure(const std::string& errorMessage, int timeoutSeconds,
                               const std::string& password) {
    std::string text;
    if (errorMessage.empty())
        text = "the FTP client could not start the request";
    else if (errorMessage == "426 Timeout")
        text = "no answer from the server within " + std::to_string(timeoutSeconds) +
               (timeoutSeconds == 1 ? " second" : " seconds");
    else if (errorMessage.find(" (Winsock error #") != std::string::npos)
        text = WithoutSocketErrorCode(errorMessage);
    else
        text = errorMessage;
    // Masking comes after the case is chosen, so a password that happens to occur in "426 Timeout"
    // or in the marker cannot upset the comparisons above.
    text = WithoutPassword(text, password);
    // A reply that already ends in a period keeps just the one. The empty test must come first, as
    // back() on an empty string is undefined.
    if (text.empty() || text.back() != '.')
        text += '.';
    return text;
}

void TForm1::Upload_NOW_ButtonClick(QObject*) {
    // A click that arrives while a job is running is dropped before any field is read or changed.
    if (jobRunning_)
        return;
    Get_Hostname();
    if (Upload->isChecked())
        Check_Fields(3);
    if (Download->isChecked())
        Check_Fields(1);
}

// Clearing Timer_Running matters as much as stopping the two timers: Check_Fields tests it
// afterwards and would otherwise arm the schedule again.
void TForm1::StopSchedule() {
    Data->Ajastin->SetEnabled(false);
    Data->Ajastin_Jaljella->SetEnabled(false);
    Timer_Running = false;
}

// Check_Fields calls this each time it passes with Timer_Running set, so the elapsed count starts
// again from 0 at every round.
void TForm1::ArmSchedule() {
    SetStatus("Timer activated.");
    Data->Ajastin_Jaljella->SetEnabled(true);
    Elapsed_Time = 0;
    Data->Ajastin->SetEnabled(true);
}

// Code picks what follows the checks: 3 uploads, 1 downloads, and StartClick's 2 only arms the
// schedule. A failed check sets it to 0, which matches no transfer, but does not return, so the
// later checks still run.
void TForm1::Check_Fields(int Code) {
    lastJobFailed_ = false;
    // A download without a local name takes the server file's name. This has to precede the empty
    // test below, which would otherwise stop the job.
    if (Download->isChecked() && LocalFile->text().isEmpty())
        LocalFile->setText(HostFile->text());
    if (LocalFile->text().isEmpty()) {
        SetStatus("No file chosen to upload!");
        StopSchedule();
        Code = 0;
    }
    if (Form2->Password->text().isEmpty()) {
        SetStatus("No password given!");
        StopSchedule();
        Code = 0;
        HostTiedot_NappiClick(this);
    }
    if (Form2->UserName->text().isEmpty()) {
        SetStatus("No user name given!");
        StopSchedule();
        Code = 0;
        HostTiedot_NappiClick(this);
    }
    if (Form2->HostName->text().isEmpty()) {
        SetStatus("No host name given!");
        StopSchedule();
        Code = 0;
        HostTiedot_NappiClick(this);
    }
    // An upload runs before the schedule is armed, so Elapsed_Time starts at 0 after the transfer;
    // a download runs once the schedule is already armed. UPLOAD_NOW does not touch Timer_Running,
    // so a failed upload still leads to arming.
    if (Code == 3)
        UPLOAD_NOW("upload");
    if (Timer_Running)
        ArmSchedule();
    if (Code == 1)
        UPLOAD_NOW("download");
    ProgressBar->SetPosition(0);
}

void TForm1::UPLOAD_NOW(const std::string& Direction) {
    if (jobRunning_)
        return;
    TJobGuard guard(jobRunning_);
    // Failure is assumed from the start, so the early return below needs no line of its own for
    // it. Only a transfer that succeeds in RunTransfer clears the flag.
    lastJobFailed_ = true;
    TFtpClient* ftp = Data->FTP;

    ProgressBar->SetPosition(0);
    SetStatus("Connecting...");
    // The client works from its own copies of the fields, and DescribeFtpFailure later masks the
    // password found in this one, so they must be filled before the login.
    ftp->LocalFileName = LocalPath();
    ftp->HostName = Text(Form2->HostName);
    ftp->HostDirName = Text(HostDir);
    ftp->HostFileName = Text(HostFile);
    ftp->PassWord = Text(Form2->Password);
    ftp->UserName = Text(Form2->UserName);

    // A control connection that is still open is used as it is, without a second login.
    if (!ftp->ControlOpen())
        ftp->Login();
    // The outcome is judged by the message alone: empty means logged in.
    const std::string loginError = ftp->GetErrorMessage();
    if (!loginError.empty()) {
        if (loginError == kHostNotFound)
            SetStatus("Hostname invalid! Upload aborted.");
        else if (loginError == kLoginIncorrect)
            SetStatus("User name or password incorrect. Upload aborted.");
        else
            SetStatus("Connection failed: " + DescribeFtpFailure(loginError, ftp->Timeout, ftp->PassWord) +
                      " Upload aborted.");
        ftp->Logout();
        return;
    }
    if (Direction == "upload" || Direction == "download")
        RunTransfer(Direction);
}

// Into the server directory (none when it is empty), to the binary type, then
// the put or the get; the first failing call ends the run with its reason.
void TForm1::RunTransfer(const std::string& direction) {
    TFtpClient* ftp = Data->FTP;
    const bool upload = direction == "upload";
    SetStatus(upload ? "Uploading..." : "Downloading...");
    // Each step runs only while ok is still true, so after a failure the client's message is that
    // of the call that failed.
    bool ok = ftp->HostDirName.empty() || ftp->ChangeDir();
    ok = ok && ftp->ChangeType();
    ok = ok && (upload ? ftp->Store() : ftp->Fetch());
    lastJobFailed_ = !ok;
    if (ok)
        SetStatus(upload ? "Upload completed." : "Download completed.");
    else
        SetStatus(std::string(upload ? "Upload failed: " : "Download failed: ") +
                  DescribeFtpFailure(ftp->GetErrorMessage(), ftp->Timeout, ftp->PassWord));
    // Reached after success and failure alike, and after the failure text was built from the
    // client's message.
    ftp->Logout();
}
