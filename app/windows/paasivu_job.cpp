// The transfer job in the window: the field checks, the arming of the
// schedule, and the run (transferjob.h) on the fields the windows show.
#include "paasivu.h"

#include "FtpClient.h"
#include "FtpHostAddress.h"
#include "datamodule.h"
#include "hosttiedot.h"
#include "jobwindows.h"
#include "vcl/Controls.h"
#include "vcl/ProgressBar64.h"
#include "vcl/Timer.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QRadioButton>

namespace {

std::string Text(const QLineEdit* edit) {
    return vcl::ToStd(edit->text());
}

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
    SetStatus(job_.LastFailure().empty() ? "Timer activated."
                                         : "Timer activated. Last run failed: " + job_.LastFailure());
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
    job_.ForgetSuccess();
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
    if (job_.Running() || (Direction != "upload" && Direction != "download"))
        return;
    TJobSettings job = JobFromWindows(TJobSettings{});
    const TLogin login{Text(Form2->HostName), Text(Form2->UserName), Text(Form2->Password)};
    job_.Run(*Data->FTP, job, login, Direction == "upload");
}

// The window shows what the job reports; what a run learns of its server is
// kept by the host dialog, which has it written at once.
void TForm1::ConnectJob() {
    job_.OnStatus = [this](const std::string& text) { SetStatus(text); };
    job_.OnProgressPosition = [this](std::int64_t position) { ProgressBar->SetPosition(position); };
    job_.OnProgressMin = [this](std::int64_t min) { ProgressBar->SetMin(min); };
    job_.OnProgressMax = [this](std::int64_t max) { ProgressBar->SetMax(max); };
    job_.OnProgressBusy = [this](bool busy) { ProgressBar->SetBusy(busy); };
    job_.OnServerFactsChanged = [this](const TJobSettings& job) { KeepServerFacts(job); };
    job_.OnRunBegin = [this](bool upload) { BeginRunRecord(upload); };
    job_.OnTransferStarting = [this] { runs_.TransferStarting(); };
    job_.OnRunEnd = [this](bool moved, const std::string& status) { EndRunRecord(moved, status); };
}

void TForm1::KeepServerFacts(const TJobSettings& job) {
    Form2->TlsOffered = job.TlsOffered;
    Form2->LeftOvers = job.LeftOvers;
    Form2->ServerFactsChanged();
}
