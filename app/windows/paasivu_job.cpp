// The transfer job in the window: the fields the windows show copied into the
// job, the field checks and the run, and what the job reports shown.
#include "paasivu.h"

#include "FtpClient.h"
#include "datamodule.h"
#include "hosttiedot.h"
#include "jobwindows.h"
#include "shownname.h"
#include "vcl/Controls.h"
#include "vcl/MessageBox.h"
#include "vcl/ProgressBar64.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

namespace {

std::string Text(const QLineEdit* edit) {
    return vcl::ToStd(edit->text());
}

} // namespace

void TForm1::Upload_NOW_ButtonClick(QObject*) {
    TransferNow(true);
}

void TForm1::Check_Fields(int Code) {
    JobWithFields().CheckFields(Code);
}

void TForm1::UPLOAD_NOW(const std::string& Direction) {
    if (job_.JobRunning() || (Direction != "upload" && Direction != "download"))
        return;
    JobWithFields().RunNow(Direction == "upload");
}

TScheduledJob& TForm1::JobWithFields() {
    job_.SetFields(FieldsFromWindows());
    return job_;
}

TJobFields TForm1::FieldsFromWindows() const {
    TJobFields fields;
    fields.Settings = JobFromWindows(TJobSettings{});
    fields.Login = {Text(Form2->HostName), Text(Form2->UserName), Text(Form2->Password), Form2->Passphrase};
    return fields;
}

// The checks may name the download's local file and end the local
// directory with its separator.
void TForm1::ShowFields(const TJobFields& fields) {
    const QString dir = vcl::FromStd(fields.Settings.LocalDir);
    const QString file = vcl::FromStd(fields.Settings.LocalFile);
    if (LocalDir->text() != dir)
        LocalDir->setText(dir);
    if (LocalFile->text() != file)
        LocalFile->setText(file);
}

TLogin TForm1::ShowHostInformation() {
    HostTiedot_NappiClick(this);
    return {Text(Form2->HostName), Text(Form2->UserName), Text(Form2->Password)};
}

// The window shows what the job reports; what a run learns of its server is
// kept by the host dialog, which has it written at once.
void TForm1::ConnectJob() {
    job_.OnStatus = [this](const std::string& text) { SetStatus(text); };
    job_.OnNextUpload = [this](const std::string& text) { vcl::SetCaption(Next_Upload, vcl::FromStd(text)); };
    job_.OnFieldsChanged = [this](const TJobFields& fields) { ShowFields(fields); };
    job_.OnHostInformation = [this] { return ShowHostInformation(); };
    job_.OnMissingFile = [](const std::string& path) {
        vcl::ShowMessage("File does not exist!\n" + ShownName(path));
    };
    job_.OnProgressPosition = [this](std::int64_t position) { ProgressBar->SetPosition(position); };
    job_.OnProgressMin = [this](std::int64_t min) { ProgressBar->SetMin(min); };
    job_.OnProgressMax = [this](std::int64_t max) { ProgressBar->SetMax(max); };
    job_.OnProgressBusy = [this](bool busy) { ProgressBar->SetBusy(busy); };
    job_.OnStateChanged = [this] { EnableControls(); };
    job_.Transfer().OnServerFactsChanged = [this](const TJobSettings& job) { KeepServerFacts(job); };
}

void TForm1::ConnectData(TData& data) {
    job_.UseTransport(*data.FTP);
    job_.UseSftp(*data.SFTP);
    job_.UseClock({data.Ajastin, data.Ajastin_Jaljella, &Timer_Running, &Elapsed_Time});
    history_.Follow(job_, *data.FTP, data.SFTP);
}

// A control that cannot act is greyed: "&Start" while the schedule or a job
// runs, "S&top" while neither does, and during a job whatever would start
// another or change the one that runs.
void TForm1::EnableControls() {
    const bool running = job_.JobRunning();
    const bool scheduled = job_.Scheduled();
    Start->setEnabled(!scheduled && !running);
    Stop->setEnabled(scheduled || running);
    QWidget* const jobControls[] = {Upload_NOW_Button,
                                    HostTiedot_Nappi,
                                    Upload,
                                    Download,
                                    TimeBetweenUploads,
                                    Second,
                                    Minute,
                                    Hour,
                                    Muuttunut,
                                    LocalDir,
                                    LocalFile,
                                    ChooseFile_Button,
                                    HostDir,
                                    HostFile,
                                    Options_Button};
    for (QWidget* control : jobControls)
        control->setEnabled(!running);
}

void TForm1::KeepServerFacts(const TJobSettings& job) {
    Form2->TlsOffered = job.TlsOffered;
    Form2->LeftOvers = job.LeftOvers;
    Form2->ServerFactsChanged();
}
