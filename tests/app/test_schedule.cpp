// The timed schedule: "&Start" and "S&top", the interval, the countdown and
// the local-file check with its state file.
#include "AppFixture.h"
#include "UnprivilegedFiles.h"

#include "support/FakeFtpServer.h"

#include <QApplication>
#include <QFocusEvent>

#include "statefile.h"
#include "vcl/FileAge.h"

#include <algorithm>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <sys/stat.h>
#include <utility>

using namespace apptest;

namespace {

// Drives the main form's timed schedule through its widgets and checks the status line, the
// countdown, the two timers and the state file cadensend.dat. A typical test fills the fields,
// sets an interval and clicks Start, which records the local file and arms both timers. Ajastin
// then runs the period, while Ajastin_Jaljella adds 1000 to Elapsed_Time at each step and shows
// what is left. Some tests call these handlers by hand to avoid waiting, others let the event loop
// fire them. The form, Data and the timer globals are shared state, so Start has to come before a
// handler is called.
class Schedule : public AppFixture {
protected:
    // All checks pass; the local file exists.
    void FillValidFields() {
        // The file is written before the fields name it, because Start runs the local-file check
        // and a missing file would stop it.
        WriteBytes(exeDir_ / "local.txt", "0123456789");
        FillFields("127.0.0.1", "user", "pw", exeDir_, "local.txt", "remote.txt");
    }
    // The number is passed as text so that cases such as "1a" or "" reach the form as typed. This
    // changes the widgets only; the timer takes the new interval when Start is clicked.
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
    // No interval is set here, so the defaults apply: 10 minutes x 60 x 1000 = 600000 ms.
    EXPECT_EQ(Data->Ajastin->GetInterval(), 600000u);
    EXPECT_EQ(Elapsed_Time, 0);

    // Calling the handler directly takes one step without a second passing: (600000 - 1000) / 1000
    // gives "599 s", and the next call gives "598 s".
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

// The interval is the expected period in milliseconds. The countdown is the text after one step,
// so it is one second less than the period: 16000 ms gives "15 s".
struct IntervalCase {
    const char* number;
    char unit;
    std::uint32_t interval;
    const char* firstCountdown;
};

// Every letter other than 's' and 'm' selects hours, so a mistyped unit in a table shows up only
// as a wrong interval.
QRadioButton* UnitButton(char unit) {
    return unit == 's' ? Form1->Second : unit == 'm' ? Form1->Minute : Form1->Hour;
}

// Up to the longest period the timer holds, 2^32-1 ms, with a countdown
// that stays positive all the way.
TEST_F(Schedule, IntervalsRunUpToTheLongestTheTimerHolds) {
    const IntervalCase cases[] = {
        {"10", 'm', 600000u, "599 s"},
        {"1", 's', 1000u, "0 s"},
        {" 5", 's', 5000u, "4 s"},
        {"$10", 's', 16000u, "15 s"},
        {"2", 'h', 7200000u, "7199 s"},
        {"597", 'h', 2149200000u, "2149199 s"},
        {"600", 'h', 2160000000u, "2159999 s"},
        {"1193", 'h', 4294800000u, "4294799 s"},
        {"71582", 'm', 4294920000u, "4294919 s"},
        {"4294967", 's', 4294967000u, "4294966 s"},
    };
    FillValidFields();
    for (const IntervalCase& c : cases) {
        SCOPED_TRACE(std::string(c.number) + c.unit);
        SetInterval(c.number, UnitButton(c.unit));
        // The handler itself: the button is greyed while the schedule runs.
        Form1->StartClick(Form1->Start);
        EXPECT_TRUE(boxes_.empty());
        EXPECT_EQ(Status(), "Timer activated.");
        EXPECT_TRUE(Data->Ajastin->GetEnabled());
        EXPECT_EQ(Data->Ajastin->GetInterval(), c.interval);
        Data->Ajastin_JaljellaTimer(Data->Ajastin_Jaljella);
        EXPECT_EQ(Countdown(), c.firstCountdown);
    }
}

// The whole status text is compared because the allowed range depends on the unit. The upper limit
// is 4294967295 ms divided by the unit and rounded down: 4294967295 / 60000 gives 71582 minutes.
struct BadIntervalCase {
    const char* number;
    char unit;
    const char* status;
};

// An interval the timer cannot run starts nothing, also when a schedule was
// running: both timers off, the flag clear, no record taken, and the status
// says what is wrong and what is allowed.
TEST_F(Schedule, AnIntervalTheTimerCannotRunStartsNothing) {
    const BadIntervalCase cases[] = {
        {"1a", 's', "Interval '1a' is not a whole number (allowed: 1 to 4294967 seconds)."},
        {"", 'm', "Interval '' is not a whole number (allowed: 1 to 71582 minutes)."},
        {"1.5", 'h', "Interval '1.5' is not a whole number (allowed: 1 to 1193 hours)."},
        {"0", 's', "Interval '0' is too short (allowed: 1 to 4294967 seconds)."},
        {"-5", 's', "Interval '-5' is too short (allowed: 1 to 4294967 seconds)."},
        {"$FFFFFFFF", 'm', "Interval '$FFFFFFFF' is too short (allowed: 1 to 71582 minutes)."},
        {"1194", 'h', "Interval '1194' is too long (allowed: 1 to 1193 hours)."},
        {"71583", 'm', "Interval '71583' is too long (allowed: 1 to 71582 minutes)."},
        {"4294968", 's', "Interval '4294968' is too long (allowed: 1 to 4294967 seconds)."},
        {"2147483647", 's', "Interval '2147483647' is too long (allowed: 1 to 4294967 seconds)."},
    };
    FillValidFields();
    for (const BadIntervalCase& c : cases) {
        SCOPED_TRACE(std::string(c.number) + c.unit);
        SetInterval("3", Form1->Second);
        Form1->Start->click();
        ASSERT_TRUE(Timer_Running);
        fs::remove(exeDir_ / "cadensend.dat");
        Data->Ajastin_JaljellaTimer(Data->Ajastin_Jaljella);

        SetInterval(c.number, UnitButton(c.unit));
        Form1->StartClick(Form1->Start); // the button is greyed while the schedule runs
        EXPECT_EQ(Status(), c.status);
        EXPECT_TRUE(boxes_.empty());
        EXPECT_FALSE(Timer_Running);
        EXPECT_FALSE(Data->Ajastin->GetEnabled());
        EXPECT_FALSE(Data->Ajastin_Jaljella->GetEnabled());
        EXPECT_EQ(Countdown(), "No timer active.");
        EXPECT_EQ(Data->Ajastin->GetInterval(), 3000u) << "the interval is not touched";
        EXPECT_FALSE(fs::exists(exeDir_ / "cadensend.dat")) << "nothing is recorded";
    }
}

TEST_F(Schedule, StartAgainKeepsTheRunningPeriodButRestartsTheCountdown) {
    FillValidFields();
    Form1->Start->click();
    const auto periods = Data->Ajastin->PeriodsStarted();
    Data->Ajastin_JaljellaTimer(Data->Ajastin_Jaljella);
    Form1->StartClick(Form1->Start); // the button is greyed while the schedule runs
    EXPECT_EQ(Elapsed_Time, 0);
    EXPECT_EQ(Data->Ajastin->PeriodsStarted(), periods);
}

TEST_F(Schedule, LocalFileCheckAppendsTheSeparatorAndRecordsTheAge) {
    WriteBytes(exeDir_ / "page.html", std::string(777, 'p'));
    Form1->LocalDir->setText(QString::fromStdString(exeDir_.string()));
    Form1->LocalFile->setText("page.html");
    Form1->LocalFileExit(Form1->LocalFile);
    EXPECT_EQ(vcl::ToStd(Form1->LocalDir->text()), exeDir_.string() + "/");
    // The packed age alone on the first line, as an older reader takes it;
    // the time in nanoseconds and the size on the second; the file on the third.
    const vcl::TFileStamp stamp = vcl::FileStamp((exeDir_ / "page.html").string());
    struct stat info {};
    ASSERT_EQ(::stat((exeDir_ / "page.html").c_str(), &info), 0);
    const std::string age = std::to_string(vcl::FileAge((exeDir_ / "page.html").string()));
    EXPECT_EQ(stamp.ModifiedNs, info.st_mtim.tv_sec * 1000000000LL + info.st_mtim.tv_nsec);
    EXPECT_EQ(ReadBytes(exeDir_ / "cadensend.dat"), age + "\r\n" + std::to_string(stamp.ModifiedNs) +
                                                        " 777\r\n" + (exeDir_ / "page.html").string() +
                                                        "\r\n");
    EXPECT_EQ(Form1->ProgressBar->GetMin(), 0);
    EXPECT_EQ(Form1->ProgressBar->GetMax(), 777);
    EXPECT_EQ(ReadStateFile().Stamp.Age, std::stoi(age));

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
    // Sending the event directly needs no visible window or real focus change. sendEvent returns
    // after the handler has run, so the results can be checked at once.
    QFocusEvent focusOut(QEvent::FocusOut, Qt::TabFocusReason);
    QApplication::sendEvent(Form1->LocalFile, &focusOut);
    EXPECT_EQ(Form1->ProgressBar->GetMax(), 3);
    EXPECT_TRUE(fs::exists(exeDir_ / "cadensend.dat"));
}

TEST_F(Schedule, AMissingLocalFileIsReportedAndTheRecordKept) {
    // A check that succeeds writes two lines, so this single line would not survive a rewrite
    // unnoticed.
    WriteBytes(exeDir_ / "cadensend.dat", "12345\r\n");
    fs::create_directories(exeDir_ / "adir");
    // A folder of the given name counts as a missing file too.
    for (const char* name : {"missing.txt", "adir"}) {
        SCOPED_TRACE(name);
        boxes_.clear();
        Form1->LocalDir->setText(QString::fromStdString(exeDir_.string()));
        Form1->LocalFile->setText(name);
        Form1->LocalFileExit(Form1->LocalFile);
        EXPECT_EQ(BoxTexts(), std::vector<std::string>{"File does not exist!\n" + (exeDir_ / name).string()});
        EXPECT_EQ(boxes_[0].Kind, vcl::TMessageKind::Plain);
        EXPECT_EQ(Status(), "File does not exist!");
        EXPECT_EQ(ReadBytes(exeDir_ / "cadensend.dat"), "12345\r\n");
    }
}

// A state file that cannot be written stops nothing: the check goes on, the
// status says once what cannot be written, and the record is kept in memory.
TEST_F(Schedule, AStateFileThatCannotBeWrittenIsSaidOnceAndTheRecordKeptInMemory) {
    const fs::path state = exeDir_ / "cadensend.dat";
    const std::string cannot =
        "Cannot write " + state.string() + ": Is a directory; the file's stamp is kept in memory.";
    WriteBytes(exeDir_ / "f.txt", "abc");
    Form1->LocalDir->setText(QString::fromStdString(exeDir_.string()));
    Form1->LocalFile->setText("f.txt");
    Form1->LocalFileExit(Form1->LocalFile);
    const std::string recorded = ReadBytes(state);
    fs::remove(state);
    fs::create_directories(state);
    WriteBytes(exeDir_ / "f.txt", "abcdef");
    QFocusEvent focusOut(QEvent::FocusOut, Qt::MouseFocusReason);
    QApplication::sendEvent(Form1->LocalFile, &focusOut);
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{});
    EXPECT_EQ(Status(), cannot);
    EXPECT_EQ(Form1->ProgressBar->GetMax(), 6) << "the check goes on";
    Form1->SetStatus("");
    Form1->LocalFileExit(Form1->LocalFile);
    EXPECT_EQ(Status(), "") << "said once";
    for (const auto& entry : fs::directory_iterator(exeDir_))
        EXPECT_NE(entry.path().filename().string()[0], '.') << "temporary file left: " << entry.path();

    // Once the file can be written again, the record held comes back into it,
    // and the next failure is said again.
    fs::remove(state);
    Form1->LocalFileExit(Form1->LocalFile);
    EXPECT_EQ(ReadBytes(state), recorded);
    fs::remove(state);
    fs::create_directories(state);
    Form1->LocalFileExit(Form1->LocalFile);
    EXPECT_EQ(Status(), cannot);
}

// Without write permission on the state folder (as an unprivileged user:
// root ignores the mode bits) the schedule goes on with the record in
// memory: the unchanged file is not sent, the changed one is.
TEST_F(Schedule, AStateFolderTheUserMayNotWriteDoesNotStopTheSchedule) {
    FillValidFields();
    fs::permissions(exeDir_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
    Form1->Muuttunut->setChecked(true);
    std::vector<std::string> texts;
    Form1->OnStatus = [&texts](const std::string& text) { texts.push_back(text); };
    {
        const TUnprivilegedFiles asNobody;
        Form1->Start->click();
        Data->AjastinTimer(Data->Ajastin);
        EXPECT_EQ(Countdown(), "File not changed!");
        Data->AjastinTimer(Data->Ajastin);
        EXPECT_EQ(Countdown(), "File not changed!");
    }
    struct timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (exeDir_ / "local.txt").c_str(), times, 0), 0);
    // The password is cleared: the run that is made stops at its check.
    Form2->Password->clear();
    {
        const TUnprivilegedFiles asNobody;
        Data->AjastinTimer(Data->Ajastin);
    }
    Form1->OnStatus = nullptr;
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{});
    const std::string cannot = "Cannot write " + (exeDir_ / "cadensend.dat").string() +
                               ": Permission denied; the file's stamp is kept in memory.";
    EXPECT_EQ(std::count(texts.begin(), texts.end(), cannot), 1) << "said once";
    EXPECT_EQ(Status(), "No password given!") << "the changed file is sent";
    EXPECT_FALSE(fs::exists(exeDir_ / "cadensend.dat"));
}

struct RecordAtStartRow {
    const char* name;
    // The state file the program finds at its start; none when null.
    std::function<std::optional<std::string>(const vcl::TFileStamp& present, const std::string& path)> file;
    bool plantLink;
    bool sentAtFirstTick;
};

std::string StateLines(const vcl::TFileStamp& stamp) {
    return std::to_string(stamp.Age) + "\r\n" + std::to_string(stamp.ModifiedNs) + " " +
           std::to_string(stamp.Size) + "\r\n";
}

vcl::TFileStamp Older(vcl::TFileStamp stamp) {
    stamp.ModifiedNs -= 1000000000;
    return stamp;
}

// A start with a record of the same file keeps it, so that a version written
// while the program was not running is sent at the first tick; without a
// record of the file the present version counts as sent. A record that
// cannot be read, or one of an earlier version that cannot tell the version
// apart, makes one run rather than lose a version.
TEST_F(Schedule, TheRecordFoundAtTheStartDecidesTheFirstTick) {
    using Stamp = const vcl::TFileStamp&;
    using Path = const std::string&;
    const RecordAtStartRow rows[] = {
        {"no state file", [](Stamp, Path) { return std::optional<std::string>(); }, false, false},
        {"this file, the version present", [](Stamp s, Path p) { return StateLines(s) + p + "\r\n"; }, false,
         false},
        {"this file, an older version", [](Stamp s, Path p) { return StateLines(Older(s)) + p + "\r\n"; },
         false, true},
        {"another file", [](Stamp s, Path p) { return StateLines(Older(s)) + p + ".other\r\n"; }, false,
         false},
        {"earlier version, the version present", [](Stamp s, Path) { return StateLines(s); }, false, false},
        {"earlier version, an older version", [](Stamp s, Path) { return StateLines(Older(s)); }, false,
         true},
        {"earlier version, one line", [](Stamp s, Path) { return std::to_string(s.Age) + "\r\n"; }, false,
         true},
        {"empty", [](Stamp, Path) { return ""; }, false, true},
        {"damaged", [](Stamp, Path) { return "garbage\r\n"; }, false, true},
        {"a planted link", [](Stamp s, Path p) { return StateLines(s) + p + "\r\n"; }, true, true},
    };
    const fs::path state = exeDir_ / "cadensend.dat";
    const fs::path target = exeDir_.string() + "-target";
    bool first = true;
    for (const RecordAtStartRow& row : rows) {
        SCOPED_TRACE(row.name);
        if (!std::exchange(first, false)) {
            DestroyApplicationObjects();
            CreateApplicationObjects();
        }
        FillValidFields();
        const std::string path = (exeDir_ / "local.txt").string();
        const struct timespec times[2] = {{0, UTIME_OMIT}, {1600000000, 123}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
        const vcl::TFileStamp present = vcl::FileStamp(path);
        fs::remove(state);
        fs::remove(target);
        const std::optional<std::string> content = row.file(present, path);
        if (content && row.plantLink) {
            WriteBytes(target, *content);
            fs::create_symlink(target, state);
        } else if (content) {
            WriteBytes(state, *content);
        }

        Form1->Muuttunut->setChecked(true);
        Form1->Start->click();
        // The password is cleared: a run that is made stops at its check.
        Form2->Password->clear();
        Data->AjastinTimer(Data->Ajastin);
        if (row.sentAtFirstTick) {
            EXPECT_EQ(Status(), "No password given!");
        } else {
            EXPECT_EQ(Countdown(), "File not changed!");
            EXPECT_EQ(ReadBytes(state), StateLines(present) + path + "\r\n");
        }
        if (row.plantLink) {
            EXPECT_EQ(ReadBytes(target), *content) << "the link's target is not touched";
            fs::remove(target);
        }
        EXPECT_EQ(BoxTexts(), std::vector<std::string>{});
        boxes_.clear();
        Form1->Stop->click();
    }
}

TEST_F(Schedule, AnUnchangedFileSkipsTheRun) {
    FillValidFields();
    Form1->Muuttunut->setChecked(true);
    // Start records the file's present time and size, which is what the tick below compares with.
    Form1->Start->click();
    // The password is cleared: a run that was made would stop at its check.
    Form2->Password->clear();
    Data->AjastinTimer(Data->Ajastin);
    // A skipped run is told in the countdown only; the status line and both timers stay as Start
    // left them.
    EXPECT_EQ(Status(), "Timer activated.");
    EXPECT_EQ(Countdown(), "File not changed!");
    EXPECT_TRUE(Timer_Running);
    EXPECT_TRUE(Data->Ajastin->GetEnabled());
    EXPECT_TRUE(Data->Ajastin_Jaljella->GetEnabled());
    EXPECT_FALSE(Form2->isVisible());

    // A changed age makes the run, which here stops at the missing password;
    // the version was not sent, so it is not recorded as sent.
    const std::string recorded = ReadBytes(exeDir_ / "cadensend.dat");
    // UTIME_OMIT leaves the access time alone, and the modification time goes back to 10^9 seconds
    // after the epoch. The size stays 10 bytes and the time is older than the recorded one, so any
    // difference counts as a change, not just a newer file.
    struct timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (exeDir_ / "local.txt").c_str(), times, 0), 0);
    Data->AjastinTimer(Data->Ajastin);
    EXPECT_EQ(Status(), "No password given!");
    EXPECT_FALSE(Timer_Running);
    EXPECT_EQ(ReadBytes(exeDir_ / "cadensend.dat"), recorded);
}

// An idle tick keeps the record it found: the state file is not written again
// (a new file would come by a rename, with an inode of its own).
TEST_F(Schedule, IdleTicksLeaveTheStateFileAsItIs) {
    FillValidFields();
    Form1->Muuttunut->setChecked(true);
    Form1->Start->click();
    Form2->Password->clear();
    Data->AjastinTimer(Data->Ajastin);
    ASSERT_EQ(Countdown(), "File not changed!");
    struct stat before {};
    ASSERT_EQ(::stat((exeDir_ / "cadensend.dat").c_str(), &before), 0);
    for (int tick = 0; tick < 3; ++tick) {
        Data->AjastinTimer(Data->Ajastin);
        ASSERT_EQ(Countdown(), "File not changed!");
    }
    struct stat after {};
    ASSERT_EQ(::stat((exeDir_ / "cadensend.dat").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
}

// The record lives in memory for the run: a state file removed while the
// schedule runs changes nothing, and the next check writes it again.
TEST_F(Schedule, AStateFileRemovedWhileTheScheduleRunsIsWrittenAgain) {
    FillValidFields();
    SetInterval("1", Form1->Second);
    Form1->Muuttunut->setChecked(true);
    Form1->Start->click();
    const std::string recorded = ReadBytes(exeDir_ / "cadensend.dat");
    fs::remove(exeDir_ / "cadensend.dat");
    ASSERT_TRUE(WaitUntil([] { return Countdown() == "File not changed!"; }));
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{});
    EXPECT_TRUE(Timer_Running);
    EXPECT_TRUE(Data->Ajastin->GetEnabled());
    EXPECT_EQ(ReadBytes(exeDir_ / "cadensend.dat"), recorded);
}

// A failure at every tick opens one box at a time: while the user leaves a
// box open, the ticks that fail say so in the status line only.
TEST_F(Schedule, AFailureAtEveryTickOpensOneBoxAtATime) {
    FillValidFields();
    // Nothing listens on this port, so a run that got as far as connecting would find no server.
    Data->FTP->Port = std::to_string(ftptest::FakeFtpServer::UnusedLoopbackPort());
    SetInterval("1", Form1->Second);
    Form1->Muuttunut->setChecked(true);
    Form1->Start->click();
    ASSERT_TRUE(boxes_.empty());
    // The file goes only after Start, whose own check needs it; from here each tick fails.
    fs::remove(exeDir_ / "local.txt");

    int ticks = 0;
    auto tick = Data->Ajastin->OnTimer;
    // The wrapper counts before it calls the earlier handler, so a tick is counted even while that
    // handler waits inside an open box.
    Data->Ajastin->OnTimer = [&](QObject* sender) {
        ++ticks;
        tick(sender);
    };
    int open = 0;
    int mostOpen = 0;
    std::string statusWhileOpen;
    // The count of open boxes rises before the wait and falls after it, so a second box opened
    // during the wait would make mostOpen 2.
    vcl::SetMessageBoxPresenter([&](const vcl::TMessageRequest& box) {
        boxes_.push_back(box);
        mostOpen = std::max(mostOpen, ++open);
        if (boxes_.size() == 1) {
            // The user leaves the first box open for three more ticks.
            const int until = ticks + 3;
            EXPECT_TRUE(WaitUntil([&] { return ticks >= until; }));
            statusWhileOpen = Status();
        }
        --open;
    });
    // Tick 1 opens the first box, which waits until tick 4. Ticks 2 to 4 change the status only,
    // and tick 5 opens the second box, which gives exactly two.
    ASSERT_TRUE(WaitUntil([&] { return ticks >= 5; }));
    // The timer and box callbacks hold references to this test's local variables, so the ticks
    // have to end before it returns.
    Form1->Stop->click();

    const std::string box = "File does not exist!\n" + (exeDir_ / "local.txt").string();
    EXPECT_EQ(mostOpen, 1);
    EXPECT_EQ(BoxTexts(), (std::vector<std::string>{box, box})) << "one box, then one after it was closed";
    EXPECT_EQ(statusWhileOpen, "File does not exist!");
}

TEST_F(Schedule, ARealOneSecondScheduleCountsDownAndTicks) {
    FillValidFields();
    // Two seconds leave room for one countdown step, "1 s", before the tick replaces it with "File
    // not changed!". The two waits below must keep that order.
    SetInterval("2", Form1->Second);
    Form1->Muuttunut->setChecked(true);
    Form1->Start->click();
    ASSERT_TRUE(WaitUntil([] { return Countdown() == "1 s"; }));
    ASSERT_TRUE(WaitUntil([] { return Countdown() == "File not changed!"; }));
    EXPECT_EQ(Status(), "Timer activated.");
    EXPECT_TRUE(boxes_.empty());
}

} // namespace
