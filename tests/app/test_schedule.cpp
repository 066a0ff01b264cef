// The timed schedule: "&Start" and "S&top", the interval, the countdown and
// the local-file check with its state file.
#include "AppFixture.h"

#include <QApplication>
#include <QFocusEvent>

#include "vcl/FileAge.h"

#include <fcntl.h>
#include <sys/stat.h>

using namespace apptest;

namespace {

class Schedule : public AppFixture {
protected:
    // All checks pass; the local file exists.
    void FillValidFields() {
        WriteBytes(exeDir_ / "local.txt", "0123456789");
        FillFields("127.0.0.1", "user", "pw", exeDir_, "local.txt", "remote.txt");
    }
    void SetInterval(const char* number, QRadioButton* unit) {
        Form1->TimeBetweenUploads->setText(number);
        unit->setChecked(true);
    }
};

TEST_F(Schedule, StartArmsBothTimersWithTheIntervalAndStopEndsIt) {
    FillValidFields();
    Form1->Start->click();
    EXPECT_EQ(Status(), "Timer activated.");
    EXPECT_TRUE(Timer_Running);
    EXPECT_TRUE(Data->Ajastin->GetEnabled());
    EXPECT_TRUE(Data->Ajastin_Jaljella->GetEnabled());
    EXPECT_EQ(Data->Ajastin->GetInterval(), 600000u);
    EXPECT_EQ(Elapsed_Time, 0);

    Data->Ajastin_JaljellaTimer(Data->Ajastin_Jaljella);
    EXPECT_EQ(Countdown(), "599 s");
    EXPECT_EQ(Elapsed_Time, 1000);
    Data->Ajastin_JaljellaTimer(Data->Ajastin_Jaljella);
    EXPECT_EQ(Countdown(), "598 s");

    Form1->Stop->click();
    EXPECT_EQ(Status(), "Timer stopped");
    EXPECT_EQ(Countdown(), "No timer active.");
    EXPECT_FALSE(Timer_Running);
    EXPECT_FALSE(Data->Ajastin->GetEnabled());
    EXPECT_FALSE(Data->Ajastin_Jaljella->GetEnabled());
}

TEST_F(Schedule, StartWithAFailedCheckLeavesTheScheduleOff) {
    Form1->Start->click();
    EXPECT_EQ(Status(), "No host name given!");
    EXPECT_FALSE(Timer_Running);
    EXPECT_FALSE(Data->Ajastin->GetEnabled());
    EXPECT_FALSE(Data->Ajastin_Jaljella->GetEnabled());
    EXPECT_EQ(Countdown(), "No timer active.");
}

TEST_F(Schedule, IntervalZeroNeverTransfersAndCountsIntoNegativeSeconds) {
    FillValidFields();
    SetInterval("0", Form1->Second);
    Form1->Start->click();
    EXPECT_EQ(Data->Ajastin->GetInterval(), 0u);
    Data->Ajastin_JaljellaTimer(Data->Ajastin_Jaljella);
    EXPECT_EQ(Countdown(), "-1 s");
    Data->Ajastin_JaljellaTimer(Data->Ajastin_Jaljella);
    EXPECT_EQ(Countdown(), "-2 s");
    EXPECT_EQ(Data->Ajastin->RunningPieceMs(), 0u);
}

struct IntervalCase {
    const char* number;
    char unit;
    std::uint32_t interval;
    const char* firstCountdown;
};

TEST_F(Schedule, IntervalsAre32BitProductsThatWrap) {
    const IntervalCase cases[] = {
        {"10", 'm', 600000u, "599 s"},
        {"1", 's', 1000u, "0 s"},
        {" 5", 's', 5000u, "4 s"},
        {"$10", 's', 16000u, "15 s"},
        {"2", 'h', 7200000u, "7199 s"},
        {"-1", 's', 4294966296u, "-2 s"},
        {"597", 'h', 2149200000u, "-2145768 s"},
        {"1194", 'h', 3432704u, "3431 s"},
        {"2147483647", 's', 4294966296u, "-2 s"},
    };
    FillValidFields();
    for (const IntervalCase& c : cases) {
        SCOPED_TRACE(std::string(c.number) + c.unit);
        SetInterval(c.number, c.unit == 's' ? Form1->Second : c.unit == 'm' ? Form1->Minute : Form1->Hour);
        Form1->Start->click();
        EXPECT_TRUE(boxes_.empty());
        EXPECT_EQ(Data->Ajastin->GetInterval(), c.interval);
        Data->Ajastin_JaljellaTimer(Data->Ajastin_Jaljella);
        EXPECT_EQ(Countdown(), c.firstCountdown);
    }
}

TEST_F(Schedule, ABadIntervalGivesTheConversionErrorWithTheTimersAlreadyRunning) {
    FillValidFields();
    SetInterval("1x", Form1->Second);
    Form1->Start->click();
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{"'1x' is not a valid integer value."});
    EXPECT_TRUE(Timer_Running);
    EXPECT_TRUE(Data->Ajastin->GetEnabled());
    EXPECT_EQ(Data->Ajastin->GetInterval(), 1000u);
    EXPECT_FALSE(fs::exists(exeDir_ / "cadensend.dat")) << "the rest of the handler is skipped";
}

TEST_F(Schedule, StartAgainKeepsTheRunningPeriodButRestartsTheCountdown) {
    FillValidFields();
    Form1->Start->click();
    const auto periods = Data->Ajastin->PeriodsStarted();
    Data->Ajastin_JaljellaTimer(Data->Ajastin_Jaljella);
    Form1->Start->click();
    EXPECT_EQ(Elapsed_Time, 0);
    EXPECT_EQ(Data->Ajastin->PeriodsStarted(), periods);
}

TEST_F(Schedule, LocalFileCheckAppendsTheSeparatorAndRecordsTheAge) {
    WriteBytes(exeDir_ / "page.html", std::string(777, 'p'));
    Form1->LocalDir->setText(QString::fromStdString(exeDir_.string()));
    Form1->LocalFile->setText("page.html");
    Form1->LocalFileExit(Form1->LocalFile);
    EXPECT_EQ(vcl::ToStd(Form1->LocalDir->text()), exeDir_.string() + "/");
    const std::string age = std::to_string(vcl::FileAge((exeDir_ / "page.html").string()));
    EXPECT_EQ(ReadBytes(exeDir_ / "cadensend.dat"), age + "\r\n");
    EXPECT_EQ(Form1->ProgressBar->GetMin(), 0);
    EXPECT_EQ(Form1->ProgressBar->GetMax(), 777);
    EXPECT_EQ(TForm1::RecordedAge(), std::stoi(age));

    // A second check adds no second separator; an empty file gives a 0 range.
    WriteBytes(exeDir_ / "empty", "");
    Form1->LocalFile->setText("empty");
    Form1->LocalFileExit(Form1->LocalFile);
    EXPECT_EQ(vcl::ToStd(Form1->LocalDir->text()), exeDir_.string() + "/");
    EXPECT_EQ(Form1->ProgressBar->GetMax(), 0);
    EXPECT_TRUE(boxes_.empty());
}

TEST_F(Schedule, LeavingTheLocalFileFieldRunsTheCheck) {
    WriteBytes(exeDir_ / "f.txt", "abc");
    Form1->LocalDir->setText(QString::fromStdString(exeDir_.string()));
    Form1->LocalFile->setText("f.txt");
    QFocusEvent focusOut(QEvent::FocusOut, Qt::TabFocusReason);
    QApplication::sendEvent(Form1->LocalFile, &focusOut);
    EXPECT_EQ(Form1->ProgressBar->GetMax(), 3);
    EXPECT_TRUE(fs::exists(exeDir_ / "cadensend.dat"));
}

TEST_F(Schedule, AMissingLocalFileIsReportedAndTheRecordKept) {
    WriteBytes(exeDir_ / "cadensend.dat", "12345\r\n");
    fs::create_directories(exeDir_ / "adir");
    for (const char* name : {"missing.txt", "adir"}) {
        SCOPED_TRACE(name);
        boxes_.clear();
        Form1->LocalDir->setText(QString::fromStdString(exeDir_.string()));
        Form1->LocalFile->setText(name);
        Form1->LocalFileExit(Form1->LocalFile);
        EXPECT_EQ(BoxTexts(), std::vector<std::string>{"File does not exist!"});
        EXPECT_EQ(boxes_[0].Kind, vcl::TMessageKind::Plain);
        EXPECT_EQ(Status(), "File does not exist!");
        EXPECT_EQ(ReadBytes(exeDir_ / "cadensend.dat"), "12345\r\n");
    }
}

TEST_F(Schedule, AStateFileThatCannotBeCreatedGivesTheIoErrorBox) {
    fs::create_directories(exeDir_ / "cadensend.dat");
    WriteBytes(exeDir_ / "f.txt", "abc");
    Form1->LocalDir->setText(QString::fromStdString(exeDir_.string()));
    Form1->LocalFile->setText("f.txt");
    QFocusEvent focusOut(QEvent::FocusOut, Qt::MouseFocusReason);
    QApplication::sendEvent(Form1->LocalFile, &focusOut);
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{"File access denied."});
    EXPECT_EQ(Form1->ProgressBar->GetMax(), 0) << "the check ends at the failing step";
}

TEST_F(Schedule, AnUnchangedFileSkipsTheRun) {
    FillValidFields();
    Form1->Muuttunut->setChecked(true);
    Form1->Start->click();
    // The password is cleared: a run that was made would stop at its check.
    Form2->Password->clear();
    Data->AjastinTimer(Data->Ajastin);
    EXPECT_EQ(Status(), "Timer activated.");
    EXPECT_EQ(Countdown(), "File not changed!");
    EXPECT_TRUE(Timer_Running);
    EXPECT_TRUE(Data->Ajastin->GetEnabled());
    EXPECT_TRUE(Data->Ajastin_Jaljella->GetEnabled());
    EXPECT_FALSE(Form2->isVisible());

    // A changed age makes the run, which here stops at the missing password.
    struct timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (exeDir_ / "local.txt").c_str(), times, 0), 0);
    Data->AjastinTimer(Data->Ajastin);
    EXPECT_EQ(Status(), "No password given!");
    EXPECT_FALSE(Timer_Running);
    EXPECT_EQ(TForm1::RecordedAge(), vcl::FileAge((exeDir_ / "local.txt").string()));
}

TEST_F(Schedule, AMissingStateFileInATickStopsTheScheduleWithTheErrorBox) {
    FillValidFields();
    SetInterval("1", Form1->Second);
    Form1->Muuttunut->setChecked(true);
    Form1->Start->click();
    fs::remove(exeDir_ / "cadensend.dat");
    ASSERT_TRUE(WaitUntil([this] { return !boxes_.empty(); }));
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{"File not found."});
    EXPECT_TRUE(Timer_Running);
    EXPECT_FALSE(Data->Ajastin->GetEnabled());
    EXPECT_FALSE(Data->Ajastin_Jaljella->GetEnabled());
    EXPECT_EQ(Countdown(), "Now!");
}

TEST_F(Schedule, ARealOneSecondScheduleCountsDownAndTicks) {
    FillValidFields();
    SetInterval("2", Form1->Second);
    Form1->Muuttunut->setChecked(true);
    Form1->Start->click();
    ASSERT_TRUE(WaitUntil([] { return Countdown() == "1 s"; }));
    ASSERT_TRUE(WaitUntil([] { return Countdown() == "File not changed!"; }));
    EXPECT_EQ(Status(), "Timer activated.");
    EXPECT_TRUE(boxes_.empty());
}

} // namespace
