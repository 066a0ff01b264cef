// The timed schedule: "&Start" and "S&top", the interval, and the local-file
// check that records the file's stamp for the change detection.
#include "paasivu.h"

#include "FtpClient.h"
#include "datamodule.h"
#include "vcl/Controls.h"
#include "vcl/MessageBox.h"
#include "vcl/ProgressBar64.h"
#include "vcl/SocketPump.h"
#include "vcl/Timer.h"

#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>

bool Timer_Running = false;
std::int32_t Elapsed_Time = 0;

// An interval the timer cannot run starts nothing, and a schedule that was
// running stops: the user asked for another interval than the one it has.
void TForm1::StartClick(QObject*) {
    Get_Hostname();
    const TInterval interval = IntervalFromFields();
    if (!interval.Valid) {
        StopSchedule();
        vcl::SetCaption(Next_Upload, "No timer active.");
        SetStatus(interval.Problem);
        return;
    }
    Timer_Running = true;
    Check_Fields(tcArmOnly);
    Data->Ajastin->SetInterval(interval.Ms);
    LocalFileExit(this);
}

TInterval TForm1::IntervalFromFields() const {
    TIntervalUnit unit = TIntervalUnit::Minute;
    if (Second->isChecked())
        unit = TIntervalUnit::Second;
    if (Hour->isChecked())
        unit = TIntervalUnit::Hour;
    return IntervalFrom(vcl::ToStd(TimeBetweenUploads->text()), unit);
}

// A job that is running is given up as well: the download keeps the old local
// file, and the server sees an upload broken off (an atomic upload's
// temporary file deleted, when the server still answers).
void TForm1::StopClick(QObject*) {
    Data->Ajastin->SetEnabled(false);
    Data->Ajastin_Jaljella->SetEnabled(false);
    vcl::SetCaption(Next_Upload, "No timer active.");
    SetStatus("Timer stopped");
    Timer_Running = false;
    if (job_.Running()) {
        job_.Abandon();
        Data->FTP->AbandonRequest();
    }
}

std::string TForm1::LocalPath() const {
    return vcl::ToStd(LocalDir->text()) + vcl::ToStd(LocalFile->text());
}

void TForm1::LocalFileExit(QObject*) {
    RunLocalFileCheck(TRecordRule::KeepForSameFile);
}

void TForm1::RunLocalFileCheck(TRecordRule rule, const vcl::TFileStamp* taken) {
    if (LocalDir->text().isEmpty() || LocalFile->text().isEmpty())
        return;
    if (!LocalDir->text().endsWith('/'))
        LocalDir->setText(LocalDir->text() + '/');
    const std::string path = LocalPath();
    const vcl::TFileStamp present = vcl::FileStamp(path);
    // A download's target need not exist yet; it has no stamp to record.
    if (!present.Exists) {
        if (!Download->isChecked())
            ReportMissingFile(path);
        return;
    }
    job_.Record(rule, path, present, taken);
    ProgressBar->SetMin(0);
    ProgressBar->SetMax(present.Size);
}

// A missing file is no version that was moved: a download fetches it again.
bool TForm1::LocalFileUnchanged(const vcl::TFileStamp& present) {
    return present.Exists && job_.Unchanged(LocalPath(), present);
}

// While an earlier box is still open, the status line alone says it.
void TForm1::ReportMissingFile(const std::string& path) {
    vcl::ShowMessage("File does not exist!\n" + path);
    SetStatus("File does not exist!");
    vcl::ProcessMessages();
}

// The stamp taken before an upload is the version it sent, even when the
// file was written again while it ran; that later version is sent next time.
void TForm1::RecordAfterTimedRun(const vcl::TFileStamp& beforeRun) {
    if (!job_.Succeeded())
        RunLocalFileCheck(TRecordRule::Keep);
    else if (job_.Uploaded())
        RunLocalFileCheck(TRecordRule::Take, &beforeRun);
    else
        RunLocalFileCheck(TRecordRule::Take);
}
