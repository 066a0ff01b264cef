// The timed schedule: "&Start" and "S&top", the interval, and the local-file
// check that records the file's age for the change detection.
#include "paasivu.h"

#include "datamodule.h"
#include "vcl/Controls.h"
#include "vcl/ExeDirectory.h"
#include "vcl/FileAge.h"
#include "vcl/MessageBox.h"
#include "vcl/ProgressBar64.h"
#include "vcl/ReadWriteFile.h"
#include "vcl/SocketPump.h"
#include "vcl/StrToInt.h"
#include "vcl/TextFile.h"
#include "vcl/Timer.h"

#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>

// Says that a schedule is wanted, not that a timer is ticking: StartClick sets it before the
// checks, and StopClick or a failed check clears it.
bool Timer_Running = false;
std::int32_t Elapsed_Time = 0;

namespace {

// The name is appended without a separator, so the folder has to end in one. The record's readers
// and writers below all use this path.
std::string StateFilePath() {
    return vcl::ExeDirectory() + "cadensend.dat";
}

} // namespace

void TForm1::StartClick(QObject*) {
    Get_Hostname();
    // Must be set before Check_Fields, which arms the timers only when it finds the flag set and
    // clears it when a field is missing. Code 2 starts no transfer.
    Timer_Running = true;
    Check_Fields(2);
    Data->Ajastin->SetInterval(IntervalFromFields());
    LocalFileExit(this);
}

// 32-bit products that wrap without an error, as the interval is unsigned.
std::uint32_t TForm1::IntervalFromFields() const {
    // Stays 0 when none of the three units is chosen.
    std::uint32_t interval = 0;
    const auto number = static_cast<std::uint32_t>(vcl::StrToInt(vcl::ToStd(TimeBetweenUploads->text())));
    if (Second->isChecked())
        interval = number * 1000u;
    if (Minute->isChecked())
        interval = number * 1000u * 60u;
    // One hour is 3,600,000 ms, so 1193 hours still fit in 32 bits, while 1194 come to
    // 4,298,400,000 and wrap to 3,432,704 ms, about 57 minutes.
    if (Hour->isChecked())
        interval = number * 1000u * 60u * 60u;
    return interval;
}

void TForm1::StopClick(QObject*) {
    Data->Ajastin->SetEnabled(false);
    Data->Ajastin_Jaljella->SetEnabled(false);
    vcl::SetCaption(Next_Upload, "No timer active.");
    SetStatus("Timer stopped");
    Timer_Running = false;
}

// Joins the two fields as they stand; LocalFileExit is what puts the missing '/' after the folder.
std::string TForm1::LocalPath() const {
    return vcl::ToStd(LocalDir->text()) + vcl::ToStd(LocalFile->text());
}

void TForm1::RecordAge(std::int32_t age) {
    vcl::TTextFileWriter state(StateFilePath());
    state.WriteLine(std::to_string(age));
    state.Close();
}

// Reads back the single decimal line that RecordAge and LocalFileExit write; the three must keep
// to one format.
std::int32_t TForm1::RecordedAge() {
    vcl::TTextFileReader file(StateFilePath());
    const std::int32_t age = file.ReadInteger();
    file.SkipLine();
    file.Close();
    return age;
}

void TForm1::LocalFileExit(QObject*) {
    // With either field empty nothing is touched, neither the recorded age nor the progress range.
    if (LocalDir->text().isEmpty() || LocalFile->text().isEmpty())
        return;
    if (!LocalDir->text().endsWith('/'))
        LocalDir->setText(LocalDir->text() + '/');
    const std::string path = LocalPath();
    const std::int32_t age = vcl::FileAge(path);
    // -1 marks a missing file. Returning here, before the state file is opened for writing, leaves
    // the earlier record as it was.
    if (age == -1) {
        vcl::ShowMessage("File does not exist!");
        SetStatus("File does not exist!");
        vcl::ProcessMessages();
        return;
    }
    vcl::TTextFileWriter state(StateFilePath());
    vcl::TReadWriteFile local(path);
    state.WriteLine(std::to_string(age));
    ProgressBar->SetMin(0);
    // The file's size becomes the end of the progress range.
    ProgressBar->SetMax(local.Size());
    state.Close();
    local.Close();
}
