// The tray: its state, its menu's actions triggered as a user's click would,
// hiding the main window instead of ending the program, and the desktop
// notifications of a scheduled job that fails and works again.
#include "AppFixture.h"
#include "ProgramRunFixture.h"

#include "support/FakeFtpServer.h"
#include "support/FtpScripts.h"

#include "failurenotices.h"
#include "historywindow.h"
#include "tray.h"

#include <QAction>
#include <QMenu>
#include <QSystemTrayIcon>

using namespace apptest;
using ftptest::Expect;
using ftptest::Send;

namespace {

TEST(TrayState, ATransferOutranksAFailureAndAFailureTheSchedule) {
    const struct {
        bool transferring, scheduled, failed;
        TTrayState state;
    } cases[] = {
        {false, false, false, TTrayState::Idle},         {false, true, false, TTrayState::Scheduled},
        {false, false, true, TTrayState::LastRunFailed}, {false, true, true, TTrayState::LastRunFailed},
        {true, false, false, TTrayState::Transferring},  {true, true, true, TTrayState::Transferring},
    };
    // A failing row prints its three flags as digits, so 011 is a scheduled job whose last run
    // failed.
    for (const auto& c : cases)
        EXPECT_EQ(TrayStateOf(c.transferring, c.scheduled, c.failed), c.state)
            << c.transferring << c.scheduled << c.failed;
}

// Each row: the runs in order, as result and whether a schedule ran, and the
// notices they bring.
struct NoticeRow {
    const char* name;
    std::vector<std::pair<TRunResult, bool>> runs;
    // One entry for each run, with TNotice::None for a run that brings nothing, so a notice given
    // too early or too late fails the row as a missing one does.
    std::vector<TNotice> notices;
};

TEST(FailureNotices, OncePerStreakOfFailuresAndOnceWhenTheJobWorksAgain) {
    constexpr auto ok = TRunResult::Ok;
    constexpr auto failed = TRunResult::Failed;
    constexpr auto abandoned = TRunResult::Abandoned;
    constexpr auto none = TNotice::None;
    constexpr auto fails = TNotice::Failed;
    constexpr auto works = TNotice::WorksAgain;
    // In the last row the first failure gives Failed, the abandoned run leaves that streak open,
    // the next failure therefore gives None, and the success gives WorksAgain. Had the abandoned
    // run ended the streak, the fourth entry would be Failed again.
    const NoticeRow rows[] = {
        {"QuietWhileAllGoesWell", {{ok, true}, {ok, true}}, {none, none}},
        {"AStreakIsToldOnce", {{failed, true}, {failed, true}, {failed, true}}, {fails, none, none}},
        {"ThenOnceWhenItWorks",
         {{failed, true}, {failed, true}, {ok, true}, {ok, true}},
         {fails, none, works, none}},
        {"ANewStreakIsToldAgain", {{failed, true}, {ok, true}, {failed, true}}, {fails, works, fails}},
        {"ARunTheUserStartedFailsInTheWindowOnly", {{failed, false}, {ok, false}}, {none, none}},
        {"AManualSuccessEndsAStreak", {{failed, true}, {ok, false}}, {fails, works}},
        {"AManualFailureInAStreakAddsNothing",
         {{failed, true}, {failed, false}, {failed, true}},
         {fails, none, none}},
        {"AnAbandonedRunNeitherEndsNorStartsOne",
         {{abandoned, true}, {failed, true}, {abandoned, true}, {failed, true}, {ok, true}},
         {none, fails, none, none, works}},
    };
    for (const NoticeRow& row : rows) {
        // A new object for each row, because it carries the streak from one run to the next. The
        // row AStreakIsToldOnce ends while still failing; with a shared object the first failure
        // of the row after it would give None.
        TFailureNotices notices;
        std::vector<TNotice> got;
        for (const auto& [result, scheduled] : row.runs)
            got.push_back(notices.After(result, scheduled));
        EXPECT_EQ(got, row.notices) << row.name;
    }
}

// Both the content of the local file and what the server must have received after an upload.
const std::string kPayload = "status page\r\n";

// One whole session in active mode, from login to the client's close: the server connects to the
// port the client named before it answers 150. The script serves a single upload, so each test
// that uploads makes a server of its own.
std::vector<ftptest::Step> GoodUpload() {
    using namespace ftptest;
    return Join({LoginScriptFeatRefused(),
                 {Expect("TYPE I"), Send("200 ok\r\n")},
                 PortOk(),
                 {Expect("STOR f.txt"), ConnectData(), Send("150 go\r\n"), ReceiveDataUntilClose(),
                  Send("226 done\r\n"), Expect("QUIT"), Send("221 bye\r\n"), WaitForClientClose()}});
}

class TrayTest : public AppFixture {
protected:
    void SetUp() override {
        AppFixture::SetUp();
        WriteBytes(exeDir_ / "f.txt", kPayload);
        FillFields("127.0.0.1", "user", "secret", exeDir_, "f.txt", "f.txt");
        // A schedule that never ticks by itself: the tests tick it.
        Form1->TimeBetweenUploads->setText("1");
        Form1->Hour->setChecked(true);
        // Notices are collected in order instead of reaching the desktop. The handler belongs to
        // this one TTray, so a tray made later needs it set again.
        Tray->ShowNotice = [this](TNotice notice, const std::string& text) {
            notices_.emplace_back(notice, text);
        };
    }

    // A tray made as on a desktop that offers one, or one that does not.
    void UseTray(bool available) {
        // Whatever was set on the old tray goes with it. ShowNotice is set again here; a test must
        // set KeepInTray and OnInTrayNoticeGiven after this call, not before it.
        delete Tray;
        Tray = new TTray(available);
        Tray->ShowNotice = [this](TNotice notice, const std::string& text) {
            notices_.emplace_back(notice, text);
        };
    }

    static void RefuseConnections() {
        Data->FTP->Port = std::to_string(ftptest::FakeFtpServer::UnusedLoopbackPort());
    }

    std::vector<std::pair<TNotice, std::string>> notices_;
};

TEST_F(TrayTest, TheMenuOffersTheMainWindowsActionsWithoutATray) {
    std::vector<std::string> texts;
    // Separators become "-", so the comparison covers the grouping and the order of the entries as
    // well as their texts.
    for (const QAction* action : Tray->Menu->actions())
        texts.push_back(action->isSeparator() ? "-" : vcl::ToStd(action->text()));
    EXPECT_EQ(texts,
              (std::vector<std::string>{"Show", "Transfer now", "Start", "Stop", "History...", "Jobs", "-",
                                        "Keep running in the tray when the window is closed", "-", "Quit"}));
    EXPECT_FALSE(Tray->IconShown()) << "no icon from a run without a display";
    EXPECT_TRUE(Tray->KeepInTray->isCheckable());
    EXPECT_FALSE(Tray->KeepInTray->isChecked()) << "off by default";

    // Timer_Running and the timer's own enabled state are checked side by side, after Start and
    // again after Stop, since the two must change together.
    Tray->StartAction->trigger();
    EXPECT_TRUE(Timer_Running);
    EXPECT_TRUE(Data->Ajastin->GetEnabled());
    EXPECT_EQ(Status(), "Timer activated.");

    Tray->StopAction->trigger();
    EXPECT_FALSE(Timer_Running);
    EXPECT_FALSE(Data->Ajastin->GetEnabled());
    EXPECT_EQ(Status(), "Timer stopped");
    EXPECT_EQ(Countdown(), "No timer active.");

    ftptest::FakeFtpServer server(GoodUpload());
    server.Start();
    Data->FTP->Port = std::to_string(server.Port());
    // The trigger returns only when the upload is over, which is why the status can be checked on
    // the next line without waiting.
    Tray->TransferNowAction->trigger();
    EXPECT_EQ(Status(), "Upload completed.");
    ASSERT_TRUE(server.Finish()) << ftptest::ErrorsOf(server);
    EXPECT_EQ(server.DataReceived(), kPayload);

    Tray->HistoryAction->trigger();
    EXPECT_TRUE(HistoryWindow->isVisible());

    // The window has not been shown up to here, so the transfer, the schedule and the history were
    // all reached from the menu alone.
    EXPECT_FALSE(Form1->isVisible());
    Tray->ShowAction->trigger();
    EXPECT_TRUE(Form1->isVisible());
    // Qt counts a minimized window as visible, so isVisible() could not tell whether Show restored
    // it; isMinimized() can.
    Form1->showMinimized();
    Tray->ShowAction->trigger();
    EXPECT_FALSE(Form1->isMinimized());

    Tray->QuitAction->trigger();
    EXPECT_FALSE(Form1->isVisible());
    EXPECT_TRUE(vcl::ApplicationTerminated()) << "Quit ends the program as closing the window does";
}

TEST_F(TrayTest, QuitDuringAJobAsksFirstAndNoKeepsEverything) {
    // The server never answers PASS. The job is thus still waiting for a reply when Quit is
    // triggered, and the last step is met only when the client closes the connection.
    ftptest::FakeFtpServer server({Send("220 hi\r\n"), Expect("USER user"), Send("331 pw\r\n"),
                                   Expect("PASS secret"), ftptest::WaitForClientClose()});
    server.Start();
    Data->FTP->Port = std::to_string(server.Port());
    Form1->show();
    bool asked = false;
    Data->FTP->OnCommand = [&](TObject*, std::string& command) {
        // The password is the last command the script expects; asked keeps the two quits from
        // being queued a second time.
        if (command != "PASS secret" || asked)
            return;
        asked = true;
        // Queued rather than called here, so Quit comes from the event loop once OnCommand has
        // returned, as a click would, while the job started by the button below is still running.
        QTimer::singleShot(0, [&] {
            // The answer the next message box gets: first No, after which the window and the
            // program must still be there, then Yes, which stops the transfer and quits.
            answerYes_ = false;
            Tray->QuitAction->trigger();
            EXPECT_TRUE(Form1->isVisible());
            EXPECT_FALSE(vcl::ApplicationTerminated());
            answerYes_ = true;
            Tray->QuitAction->trigger();
        });
    };
    Form1->Upload_NOW_Button->click();
    EXPECT_TRUE(asked);
    // The same question twice, once for each Quit: a No is not remembered.
    EXPECT_EQ(BoxTexts(), (std::vector<std::string>{"A transfer is running. Stop it and quit?",
                                                    "A transfer is running. Stop it and quit?"}));
    EXPECT_TRUE(vcl::ApplicationTerminated());
    EXPECT_FALSE(Form1->isVisible());
    EXPECT_TRUE(server.Finish());
}

TEST_F(TrayTest, TheStateAndTooltipFollowTheJob) {
    Tray->Refresh();
    EXPECT_EQ(Tray->State(), TTrayState::Idle);
    EXPECT_EQ(vcl::ToStd(Tray->ToolTip()), "Cadensend: idle");

    Form1->Start->click();
    Tray->Refresh();
    EXPECT_EQ(Tray->State(), TTrayState::Scheduled);
    EXPECT_EQ(vcl::ToStd(Tray->ToolTip()), "Cadensend: scheduled\nTimer activated.");

    ftptest::FakeFtpServer server(GoodUpload());
    server.Start();
    Data->FTP->Port = std::to_string(server.Port());
    std::vector<TTrayState> during;
    Data->FTP->OnCommand = [&](TObject*, std::string& command) {
        // True only for a command that begins with STOR, the point where a transfer is surely
        // under way. The exact comparison below also shows that there was just one such command.
        if (command.rfind("STOR", 0) == 0) {
            Tray->Refresh();
            during.push_back(Tray->State());
        }
    };
    Form1->Upload_NOW_Button->click();
    ASSERT_TRUE(server.Finish()) << ftptest::ErrorsOf(server);
    EXPECT_EQ(during, std::vector<TTrayState>{TTrayState::Transferring});
    // No Refresh() comes before this check or the one after the failed run, so the end of a run
    // must update the tray by itself.
    EXPECT_EQ(Tray->State(), TTrayState::Scheduled) << "refreshed when the run ended";
    // The handler refers to a local vector, so it is taken off before that goes out of scope.
    Data->FTP->OnCommand = nullptr;

    RefuseConnections();
    // Calling the timer's handler stands in for a tick, and returns when the run is over.
    Data->AjastinTimer(Data->Ajastin);
    EXPECT_EQ(Tray->State(), TTrayState::LastRunFailed);
    Tray->Refresh();
    EXPECT_EQ(vcl::ToStd(Tray->ToolTip()), "Cadensend: the last run failed\n" + Status());
    // With the schedule stopped and nothing running the state would be Idle, were it not for the
    // failure still on record.
    Form1->Stop->click();
    Tray->Refresh();
    EXPECT_EQ(Tray->State(), TTrayState::LastRunFailed) << "until a run succeeds";
}

TEST_F(TrayTest, AFailingScheduleIsNotifiedOnceAndAgainWhenItWorks) {
    Form1->Start->click();
    ASSERT_TRUE(Timer_Running);
    RefuseConnections();
    Data->AjastinTimer(Data->Ajastin);
    // The second failure belongs to the same streak, so the count below stays at one.
    Data->AjastinTimer(Data->Ajastin);
    const std::string refused = "Connection failed: Connection refused. Upload aborted.";
    // Asserted rather than expected, because the next line reads the first element.
    ASSERT_EQ(notices_.size(), 1u);
    EXPECT_EQ(notices_[0], std::make_pair(TNotice::Failed, refused));

    ftptest::FakeFtpServer server(GoodUpload());
    server.Start();
    Data->FTP->Port = std::to_string(server.Port());
    Data->AjastinTimer(Data->Ajastin);
    ASSERT_TRUE(server.Finish()) << ftptest::ErrorsOf(server);
    ASSERT_EQ(notices_.size(), 2u);
    EXPECT_EQ(notices_[1], std::make_pair(TNotice::WorksAgain, std::string("Upload completed.")));
    Form1->Stop->click();
}

// Closing the main window: hidden to the tray with the option and a tray to
// come back by, whether or not a schedule runs; otherwise the program ends.
// The first close to the tray says so, once.
struct CloseRow {
    bool keepInTray;
    bool scheduleRunning;
    bool trayAvailable;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// CloseRow.
void PrintTo(const CloseRow& row, std::ostream* out) {
    *out << "keep " << row.keepInTray << ", scheduled " << row.scheduleRunning << ", tray "
         << row.trayAvailable;
}

class HideToTray : public TrayTest, public ::testing::WithParamInterface<CloseRow> {};

TEST_P(HideToTray, WithTheOptionAndATray) {
    const CloseRow row = GetParam();
    // Comes first, since it replaces the tray that the following lines set up.
    UseTray(row.trayAvailable);
    EXPECT_EQ(Tray->IconShown(), row.trayAvailable);
    Tray->KeepInTray->setChecked(row.keepInTray);
    int noticeGiven = 0;
    Tray->OnInTrayNoticeGiven = [&] { ++noticeGiven; };
    if (row.scheduleRunning)
        Form1->Start->click();
    ASSERT_EQ(Timer_Running, row.scheduleRunning);
    Form1->show();

    // QWidget::close() returns false when the window refuses the close event, so false here means
    // that the close was turned into hiding.
    const bool closed = Form1->close();
    // The schedule has no part in this: {true, false, true} hides the window, while {true, true,
    // false} ends the program because no icon would bring the window back.
    const bool hidden = row.keepInTray && row.trayAvailable;
    EXPECT_FALSE(Form1->isVisible());
    EXPECT_EQ(closed, !hidden);
    EXPECT_EQ(vcl::ApplicationTerminated(), !hidden);
    EXPECT_EQ(Timer_Running, row.scheduleRunning) << "the schedule goes on, or ends with the program";
    const auto inTray = std::make_pair(TNotice::InTray, std::string());
    // Hiding brings exactly one notice, with an empty text; ending the program brings none.
    EXPECT_EQ(notices_, hidden ? decltype(notices_){inTray} : decltype(notices_){});
    EXPECT_EQ(noticeGiven, hidden ? 1 : 0);
    EXPECT_EQ(Tray->InTrayNoticeGiven(), hidden);
    if (hidden) {
        EXPECT_FALSE(QGuiApplication::quitOnLastWindowClosed()) << "closing another window must not end it";
        Tray->ShowAction->trigger();
        EXPECT_TRUE(Form1->isVisible());
        EXPECT_FALSE(Form1->close()) << "hidden again";
        EXPECT_FALSE(Form1->isVisible());
        EXPECT_EQ(notices_.size(), 1u) << "the notice is given once";
        EXPECT_EQ(noticeGiven, 1);
        Tray->ShowAction->trigger();
        Tray->QuitAction->trigger();
        EXPECT_FALSE(Form1->isVisible());
        EXPECT_TRUE(vcl::ApplicationTerminated()) << "Quit ends it even then";
        // The setting belongs to the whole application, so it is put back to Qt's default for the
        // tests that follow in the same process.
        QGuiApplication::setQuitOnLastWindowClosed(true);
    }
    // In the scheduled rows the timer is still running here, even after the program was told to
    // end.
    Form1->Stop->click();
}

INSTANTIATE_TEST_SUITE_P(Rows, HideToTray,
                         ::testing::Values(CloseRow{false, false, false}, CloseRow{false, false, true},
                                           CloseRow{false, true, false}, CloseRow{false, true, true},
                                           CloseRow{true, false, false}, CloseRow{true, false, true},
                                           CloseRow{true, true, false}, CloseRow{true, true, true}),
                         [](const ::testing::TestParamInfo<CloseRow>& info) {
                             // The three flags give each of the eight rows a name of its own, as
                             // GoogleTest requires: {true, false, true} becomes KeepIdleTray.
                             return std::string(info.param.keepInTray ? "Keep" : "NoKeep") +
                                    (info.param.scheduleRunning ? "Scheduled" : "Idle") +
                                    (info.param.trayAvailable ? "Tray" : "NoTray");
                         });

class KeepInTrayRemembered : public ProgramRunFixture {};

TEST_F(KeepInTrayRemembered, TheChoiceIsWrittenAndComesBack) {
    const TFileLocations locations = Installed();
    Start(locations);
    EXPECT_FALSE(Tray->KeepInTray->isChecked());
    // trigger() flips the option and emits triggered as a click does; setChecked() would emit only
    // toggled.
    Tray->KeepInTray->trigger();
    Settle();
    const fs::path settings = home_ / ".config" / "cadensend" / "cadensend.ini";
    // Read while the program still runs, so the choice must reach the file before the end.
    // InTrayNoticeGiven is false because no window has been closed to the tray yet.
    EXPECT_NE(ReadBytes(settings).find("[Window]\nInTrayNoticeGiven=false\nKeepInTray=true"),
              std::string::npos)
        << ReadBytes(settings);
    // The first run ends before the second starts, so the choice can only come back from what was
    // stored.
    End();
    Start(locations);
    EXPECT_TRUE(Tray->KeepInTray->isChecked());
}

} // namespace
