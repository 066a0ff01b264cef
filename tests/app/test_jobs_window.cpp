// The "Jobs" window: the jobs kept as files of their own with their last
// runs, opening one in a Cadensend of its own, "Save as job...", whose file
// the program then runs without windows, and starting and stopping a job's
// service through the user service manager's D-Bus API.
#include "PrivateSessionBus.h"
#include "ProgramRunFixture.h"

#include "historylog.h"
#include "jobsdialog.h"
#include "paasivu.h"
#include "tray.h"

#include "support/TestFtpServer.h"

#include <QAction>
#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDateTime>
#include <QProcess>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>

#include <sys/wait.h>

#ifndef CADENSEND_PATH
#error "CADENSEND_PATH must name the program"
#endif

using namespace apptest;

namespace {

// The tests' program keeps its files under dir_/bin. Job files are written to bin/jobs, mostly
// before Start, and the window is read through the global JobsDialog.
class JobsWindow : public ProgramRunFixture {
protected:
    // The program as a copy in a folder of its own keeps its files beside it.
    TFileLocations Beside() const { return ChooseFileLocations((dir_ / "bin").string(), LookUpIn({})); }

    void SetUp() override {
        ProgramRunFixture::SetUp();
        fs::create_directories(dir_ / "bin" / "jobs");
    }

    // Writes a run straight into the history file of the job, in the job's own state folder, so
    // that the window has runs to show without a transfer. The start is in seconds since the
    // epoch.
    void AddRun(const std::string& job, std::int64_t start, TRunResult result, const std::string& text) {
        TRunRecord record;
        record.Start = start;
        record.Upload = true;
        record.Host = "ftp.example.org";
        record.LocalFile = "/x/cam.jpg";
        record.ServerFile = "cam.jpg";
        record.Result = result;
        record.Text = text;
        std::string problem;
        ASSERT_TRUE(
            THistoryLog(JobFileLocations(Beside(), job).StateDir + "cadensend.log").Append(record, problem))
            << problem;
    }

    // The table as text, row by row, without the service column. What is left is name, last run,
    // result and message, so Rows()[1][2] is the second job's result. A cell without an item reads
    // "?" and cannot be taken for an empty one.
    static std::vector<std::vector<std::string>> Rows() {
        std::vector<std::vector<std::string>> rows;
        QTableWidget* table = JobsDialog->Table;
        for (int row = 0; row < table->rowCount(); ++row) {
            std::vector<std::string> cells;
            for (int column = 0; column < table->columnCount(); ++column)
                cells.push_back(table->item(row, column) ? vcl::ToStd(table->item(row, column)->text())
                                                         : "?");
            // The service's state depends on the machine's manager.
            cells.erase(cells.begin() + 3);
            rows.push_back(cells);
        }
        return rows;
    }

    // Compares the whole text, so an action whose text has an "&" in it is not found by the plain
    // word.
    static QAction* ActionIn(const QList<QAction*>& actions, const QString& text) {
        for (QAction* action : actions)
            if (action->text() == text)
                return action;
        return nullptr;
    }
};

// Each job file with a job's name is listed, with the newest run of its
// history or "never"; a file whose name is no job's name, and a folder, are
// not. The tray menu and the status area's context menu both open it.
TEST_F(JobsWindow, ListsEachJobWithItsLastRun) {
    WriteBytes(dir_ / "bin" / "jobs" / "cam-1.ini", "[Job]\nLocalFile=cam.jpg\n");
    WriteBytes(dir_ / "bin" / "jobs" / "site_2.x.ini", "[Job]\nLocalFile=index.html\n");
    WriteBytes(dir_ / "bin" / "jobs" / "bad name.ini", "[Job]\n");
    // Has the ending of a job file but is a folder.
    fs::create_directories(dir_ / "bin" / "jobs" / "dir.ini");
    // The newer run is the failed one, so showing the first record or the last success would be
    // noticed.
    AddRun("cam-1", 1700000000, TRunResult::Ok, "Upload completed.");
    AddRun("cam-1", 1700000600, TRunResult::Failed, "The server did not answer.");
    Start(Beside());

    ASSERT_NE(Tray->JobsAction, nullptr);
    EXPECT_EQ(Tray->JobsAction->text(), "Jobs");
    Tray->JobsAction->trigger();
    EXPECT_TRUE(JobsDialog->isVisible());
    // Formatted here in local time, so the expected text does not depend on the machine's time
    // zone.
    const std::string last =
        vcl::ToStd(QDateTime::fromSecsSinceEpoch(1700000600).toString("yyyy-MM-dd HH:mm:ss"));
    // From "site_2.x.ini" only the ending is dropped; the dot inside the name stays. A job without
    // a history has "never", "-" and an empty message.
    const std::vector<std::vector<std::string>> expected = {
        {"cam-1", last, "failed", "The server did not answer."}, {"site_2.x", "never", "-", ""}};
    EXPECT_EQ(Rows(), expected);
    EXPECT_FALSE(JobsDialog->OpenButton->isEnabled()) << "no job is selected";

    JobsDialog->close();
    QAction* fromStatus = ActionIn(Form1->Panel3->actions(), "Jobs");
    ASSERT_NE(fromStatus, nullptr);
    // Added while the window is closed, with the program still running.
    AddRun("site_2.x", 1700000700, TRunResult::Ok, "Upload completed.");
    fromStatus->trigger();
    EXPECT_TRUE(JobsDialog->isVisible());
    EXPECT_EQ(Rows()[1][2], "ok") << "the window reads the histories again when it opens";
}

// "&Open" starts the program on the selected job, apart from this one.
TEST_F(JobsWindow, OpensTheSelectedJobInAProgramOfItsOwn) {
    WriteBytes(dir_ / "bin" / "jobs" / "a.ini", "[Job]\n");
    WriteBytes(dir_ / "bin" / "jobs" / "b.ini", "[Job]\n");
    const fs::path program = dir_ / "program";
    // A script stands in for the program and writes down its arguments. It writes to args.part and
    // then renames it: a rename within one folder is atomic, so the wait for "args" cannot end on
    // a half-written file.
    WriteBytes(program, "#!/bin/sh\necho \"$@\" >\"" + (dir_ / "args.part").string() + "\"\nmv \"" +
                            (dir_ / "args.part").string() + "\" \"" + (dir_ / "args").string() + "\"\n");
    fs::permissions(program, fs::perms::owner_all);
    Start(Beside());
    JobsDialog->ShowJobs();
    JobsDialog->Program = QString::fromStdString(program.string());
    // Not the first row, so that opening whichever job comes first would be noticed.
    JobsDialog->Table->selectRow(1);
    ASSERT_TRUE(JobsDialog->OpenButton->isEnabled());
    JobsDialog->OpenButton->click();
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(dir_ / "args"); }));
    EXPECT_EQ(ReadBytes(dir_ / "args"), "--job b\n");

    // A program that cannot be started gives false and one box. That there is exactly one also
    // shows that the successful start above gave none.
    JobsDialog->Program = QString::fromStdString((dir_ / "missing").string());
    EXPECT_FALSE(JobsDialog->OpenJob("a"));
    ASSERT_EQ(BoxTexts().size(), 1u);
    EXPECT_NE(BoxTexts()[0].find("could not be opened"), std::string::npos) << BoxTexts()[0];
}

// A name that cannot be a job's is refused before anything is written; an
// existing job is replaced only when the user agrees.
TEST_F(JobsWindow, SaveAsJobRefusesBadNamesAndKeepsAnExistingJobUnlessAsked) {
    Start(Beside());
    // Besides the empty name these are the two dot folders, paths that would leave the jobs
    // folder, a space, and a name of 70 characters, which is too long.
    for (const std::string& bad : {std::string(""), std::string("."), std::string(".."), std::string("a/b"),
                                   std::string("../up"), std::string("a b"), std::string(70, 'x')}) {
        SCOPED_TRACE(bad);
        boxes_.clear();
        // Takes the place of the prompt for a name, which would otherwise wait for a user.
        JobsDialog->AskJobName = [bad] { return std::optional<std::string>(bad); };
        JobsDialog->SaveAsButton->click();
        ASSERT_EQ(BoxTexts().size(), 1u);
        EXPECT_NE(BoxTexts()[0].find("cannot be the name of a job"), std::string::npos) << BoxTexts()[0];
    }
    // None of the refused names left a file, not even an empty one.
    EXPECT_TRUE(fs::is_empty(dir_ / "bin" / "jobs"));
    EXPECT_FALSE(fs::exists(dir_ / "up.ini"));

    const std::string kept = "[Job]\nLocalFile=kept.txt\n";
    WriteBytes(dir_ / "bin" / "jobs" / "old.ini", kept);
    // Answers every question with no, and keeps it so that its text can be checked.
    vcl::SetQuestionPresenter([this](const vcl::TMessageRequest& box) {
        boxes_.push_back(box);
        return false;
    });
    boxes_.clear();
    EXPECT_FALSE(JobsDialog->SaveAsJobNamed("old"));
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{"The job old exists. Replace it with the present job?"});
    EXPECT_EQ(ReadBytes(dir_ / "bin" / "jobs" / "old.ini"), kept);

    vcl::SetQuestionPresenter([this](const vcl::TMessageRequest& box) {
        boxes_.push_back(box);
        return true;
    });
    // Changes the present job, so that the replaced file can be told from the kept one by its
    // LocalFile.
    Form1->LocalFile->setText("new.txt");
    EXPECT_TRUE(JobsDialog->SaveAsJobNamed("old"));
    EXPECT_NE(ReadBytes(dir_ / "bin" / "jobs" / "old.ini").find("LocalFile=new.txt"), std::string::npos);
}

// A fixture of its own, so that the FTP servers are tied to the one test that needs them. They are
// static and cleared when the suite ends.
class SavedJob : public JobsWindow {
protected:
    static void TearDownTestSuite() { servers_.Clear(); }
    static SharedTestFtpServers servers_;
};

SharedTestFtpServers SavedJob::servers_;

// The present job saved as "site" is one the program runs on its own as its
// service would, with its host and user from the job's file alone; the
// password, not kept, is given to it. The program's own job is left as it
// was, and the window then lists the job's run.
TEST_F(SavedJob, IsAJobTheProgramRunsWithoutWindows) {
    TestFtpServer* server = servers_.Get("vsftpd");
    ASSERT_NE(server, nullptr) << servers_.StartError("vsftpd");
    // The real program is copied next to the jobs folder, so that run as a process of its own it
    // finds the same files as the windows started here with Beside().
    fs::copy_file(CADENSEND_PATH, dir_ / "bin" / "cadensend");
    const fs::path local = dir_ / "local";
    fs::create_directories(local);
    WriteBytes(local / "page.html", "<p>saved as a job</p>");
    Start(Beside());
    Form1->HostTiedot_Nappi->click();
    Form2->HostName->setText(QString::fromStdString(server->Host() + ":" + std::to_string(server->Port())));
    Form2->UserName->setText(QString::fromStdString(server->User()));
    Form2->Password->setText(QString::fromStdString(server->Password()));
    Form2->Ok->click();
    Form1->LocalDir->setText(QString::fromStdString(local.string() + "/"));
    Form1->LocalFile->setText("page.html");
    Form1->HostFile->setText("saved.html");
    Settle();
    // Drops the boxes shown while the job was set up; the count below is of those from saving.
    boxes_.clear();

    JobsDialog->AskJobName = [] { return std::optional<std::string>("site"); };
    JobsDialog->ShowJobs();
    JobsDialog->SaveAsButton->click();
    ASSERT_EQ(BoxTexts().size(), 1u) << "no keyring runs here: a box says how the password is given";
    EXPECT_NE(BoxTexts()[0].find("Its password is not kept"), std::string::npos) << BoxTexts()[0];
    // The file must neither contain the password nor claim that one is remembered; the run below
    // gets it from elsewhere.
    const std::string job = ReadBytes(dir_ / "bin" / "jobs" / "site.ini");
    EXPECT_EQ(job.find(server->Password()), std::string::npos) << job;
    EXPECT_NE(job.find("RememberPassword=false"), std::string::npos) << job;
    // The open window lists the new job without being opened again.
    EXPECT_EQ(Rows().size(), 1u);
    // The windows are ended before the program runs as a separate process on the same files. With
    // hostname.dat gone, the host can no longer be taken from the program's own job.
    End();
    fs::remove(dir_ / "bin" / "hostname.dat");

    // The password file and the runtime folder are made readable to their owner alone; a runtime
    // folder open to others would not be used for the lock.
    const fs::path password = dir_ / "password";
    WriteBytes(password, server->Password() + "\n");
    fs::permissions(password, fs::perms::owner_read | fs::perms::owner_write);
    const fs::path runtime = dir_ / "run";
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
    // Without the display variables and the bus address the run can open no window and ask no
    // session service, much like a service started without a login. Its error output goes to a
    // file that is shown if the run fails.
    const std::string command =
        "env -u DISPLAY -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS XDG_RUNTIME_DIR='" + runtime.string() +
        "' '" + (dir_ / "bin" / "cadensend").string() + "' --headless --once --job site --password-file '" +
        password.string() + "' 2>'" + (dir_ / "err").string() + "'";
    // system() returns a wait status, not an exit code. WIFEXITED must hold before WEXITSTATUS
    // means anything, since a signal may have ended the shell.
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << ReadBytes(dir_ / "err");
    EXPECT_EQ(ReadBytes(server->Root() / "saved.html"), "<p>saved as a job</p>");

    // The history was written by the other process, so a new start must read it from the disk.
    Start(Beside());
    JobsDialog->ShowJobs();
    ASSERT_EQ(Rows().size(), 1u);
    EXPECT_EQ(Rows()[0][0], "site");
    EXPECT_EQ(Rows()[0][2], "ok");
}

// One unit as Manager.ListUnitsByPatterns lists it.
struct ListedUnit {
    QString name, description, load, active, sub, following;
    QDBusObjectPath path;
    uint job = 0;
    QString jobType;
    QDBusObjectPath jobPath;
};

// Qt derives the type's D-Bus signature from what this operator writes. The order and types must
// stay as they are, or even an empty list of units would be sent with a signature the caller does
// not expect.
QDBusArgument& operator<<(QDBusArgument& out, const ListedUnit& unit) {
    out.beginStructure();
    out << unit.name << unit.description << unit.load << unit.active << unit.sub << unit.following
        << unit.path << unit.job << unit.jobType << unit.jobPath;
    out.endStructure();
    return out;
}

// Reads in the same order as the writing operator. Registering the type needs both, although the
// recorder only sends.
const QDBusArgument& operator>>(const QDBusArgument& in, ListedUnit& unit) {
    in.beginStructure();
    in >> unit.name >> unit.description >> unit.load >> unit.active >> unit.sub >> unit.following >>
        unit.path >> unit.job >> unit.jobType >> unit.jobPath;
    in.endStructure();
    return in;
}

} // namespace

// The macro specialises a template of Qt's and must stand in the global namespace, which is why
// the unnamed one is closed before it and opened again after it.
Q_DECLARE_METATYPE(ListedUnit)

namespace {

// The user service manager's name and Manager.StartUnit/StopUnit, recorded
// and answered as a test says, and the units' states, none of them loaded:
// systemd's own user instance cannot run in the tests' containers.
class ServiceManagerRecorder : public QDBusVirtualObject {
public:
    // The types are registered before any reply can carry them. The object comes before the name,
    // so that whoever sees the name on the bus finds the object already there.
    bool Serve(QDBusConnection connection) {
        qDBusRegisterMetaType<ListedUnit>();
        qDBusRegisterMetaType<QList<ListedUnit>>();
        return connection.registerVirtualObject("/org/freedesktop/systemd1", this) &&
               connection.registerService("org.freedesktop.systemd1");
    }

    // One entry for each recorded call: interface, method, then the arguments as text.
    std::vector<std::vector<QString>> calls;
    QString refusal; // an error's text, or empty to answer with a job

    // Questions about the units' states get an empty list and are not recorded, so the window may
    // ask as often as it likes without changing the count the test waits for. Returning true tells
    // Qt that the message has been answered.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.member() == "ListUnitsByPatterns") {
            connection.send(message.createReply(QVariant::fromValue(QList<ListedUnit>())));
            return true;
        }
        std::vector<QString> call = {message.interface(), message.member()};
        for (const QVariant& arg : message.arguments())
            call.push_back(arg.toString());
        calls.push_back(call);
        // The call is recorded before the answer is chosen, so refused calls count too and the
        // first accepted one gets the path ending in job/1.
        if (!refusal.isEmpty())
            connection.send(message.createErrorReply("org.freedesktop.systemd1.NoSuchUnit", refusal));
        else
            connection.send(message.createReply(QVariant::fromValue(
                QDBusObjectPath(QString("/org/freedesktop/systemd1/job/%1").arg(calls.size())))));
        return true;
    }

    QString introspect(const QString&) const override { return {}; }
};

// Without a user manager on the bus the buttons are greyed and say why;
// with one, each asks it to start or stop the selected job's unit with the
// mode "replace", and a refusal is told.
TEST_F(JobsWindow, StartsAndStopsAJobsServiceThroughTheUserManager) {
    // A bus of the test's own, so that the machine's real service manager is neither asked nor
    // told to start anything.
    PrivateSessionBus bus;
    ASSERT_TRUE(bus.Running());
    WriteBytes(dir_ / "bin" / "jobs" / "cam-1.ini", "[Job]\n");
    WriteBytes(dir_ / "bin" / "jobs" / "site.ini", "[Job]\n");
    Start(Beside());
    JobsDialog->UseServiceManager(bus.Connect());
    JobsDialog->ShowJobs();
    JobsDialog->Table->selectRow(0);
    // The answer about the manager comes later through the event loop; the reason on the button is
    // the sign that it has come.
    ASSERT_TRUE(WaitUntil([] { return !JobsDialog->StartButton->toolTip().isEmpty(); }));
    for (QPushButton* button : {JobsDialog->StartButton, JobsDialog->StopButton}) {
        EXPECT_FALSE(button->isEnabled());
        EXPECT_EQ(vcl::ToStd(button->toolTip()), TJobsDialog::kNoManager);
    }
    EXPECT_EQ(Rows().size(), 2u);
    // Read from the table directly, because Rows() leaves this column out.
    EXPECT_EQ(vcl::ToStd(JobsDialog->Table->item(0, 3)->text()), "unknown");

    ServiceManagerRecorder manager;
    ASSERT_TRUE(manager.Serve(bus.Connect()));
    // The manager has only now come to the bus, so the window is made to ask again.
    JobsDialog->Reload();
    EXPECT_EQ(JobsDialog->SelectedJob(), "cam-1") << "the selection outlives a reload";
    ASSERT_TRUE(WaitUntil([] { return JobsDialog->StartButton->isEnabled(); }));
    EXPECT_EQ(vcl::ToStd(JobsDialog->Table->item(0, 3)->text()), "inactive") << "a unit not loaded";
    EXPECT_EQ(vcl::ToStd(JobsDialog->StartButton->toolTip()), "");
    JobsDialog->StartButton->click();
    ASSERT_TRUE(WaitUntil([&] { return manager.calls.size() == 1; }));
    // The second row is "site", so a start and a stop go to different units and a mix-up would
    // show.
    JobsDialog->Table->selectRow(1);
    JobsDialog->StopButton->click();
    ASSERT_TRUE(WaitUntil([&] { return manager.calls.size() == 2; }));
    const std::vector<std::vector<QString>> expected = {
        {"org.freedesktop.systemd1.Manager", "StartUnit", "cadensend@cam-1.service", "replace"},
        {"org.freedesktop.systemd1.Manager", "StopUnit", "cadensend@site.service", "replace"}};
    EXPECT_EQ(manager.calls, expected);
    // A call is recorded before its reply is sent. The test lets things settle first, so that a
    // box raised by a reply would be there to be seen.
    Settle();
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{});

    // Read when the next call comes in. The row of "site" is still selected, so its unit is the
    // one refused.
    manager.refusal = "Unit cadensend@site.service not found.";
    JobsDialog->StartButton->click();
    ASSERT_TRUE(WaitUntil([&] { return !boxes_.empty(); }));
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{"The service cadensend@site.service could not be started: "
                                                   "Unit cadensend@site.service not found."});

    // No connection of this name was made, so the object is not connected to any bus. The button
    // is off at once, while its reason may come a little later.
    JobsDialog->UseServiceManager(QDBusConnection(QString("no bus")));
    JobsDialog->Reload();
    EXPECT_FALSE(JobsDialog->StartButton->isEnabled()) << "no bus at all";
    EXPECT_TRUE(
        WaitUntil([] { return vcl::ToStd(JobsDialog->StartButton->toolTip()) == TJobsDialog::kNoManager; }));
}

// A manager of another process that answers only when the test lets it: the
// window is shown and handles events while the states are asked, which
// show as "…" until the answer comes; one that does not answer in time
// leaves them "unknown" and the buttons greyed with the reason.
class HeldServiceManager {
public:
    // The script gets the folder first and then the units as name=state. The folder is the means
    // of talking to it: the test looks there for "asked" and puts "release" there.
    HeldServiceManager(const PrivateSessionBus& bus, const fs::path& folder, const QStringList& units)
        : folder_(folder) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The child gets the private bus as its session bus; everything else in its environment is
        // the test's.
        environment.insert("DBUS_SESSION_BUS_ADDRESS", bus.Address());
        process_.setProcessEnvironment(environment);
        // Runs in the child before the script starts. It has the kernel kill the script if the
        // test dies without reaching the destructor, so that no manager is left behind.
        process_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        process_.start("/usr/bin/python3",
                       QStringList{QString::fromStdString(std::string(CADENSEND_SOURCE_DIR) +
                                                          "/tests/app/data/held_service_manager.py"),
                                   QString::fromStdString(folder.string())} +
                           units);
    }
    // Waits after the kill so that the process is gone before its folder and bus are taken down.
    ~HeldServiceManager() {
        process_.kill();
        process_.waitForFinished(30000);
    }
    HeldServiceManager(const HeldServiceManager&) = delete;
    HeldServiceManager& operator=(const HeldServiceManager&) = delete;

    bool Asked() const { return fs::exists(folder_ / "asked"); }
    void Release() const { WriteBytes(folder_ / "release", ""); }
    // The release goes first: a question coming between the two removals is then held and not
    // answered. Without removing "asked", Asked() would be true from the earlier question.
    void Hold() const {
        fs::remove(folder_ / "release");
        fs::remove(folder_ / "asked");
    }

private:
    fs::path folder_;
    QProcess process_;
};

// The column that Rows() leaves out. The text is turned into UTF-8, which the comparison with
// kAsking below relies on.
std::vector<std::string> ServiceColumn() {
    std::vector<std::string> states;
    for (int row = 0; row < JobsDialog->Table->rowCount(); ++row)
        states.push_back(JobsDialog->Table->item(row, 3)->text().toStdString());
    return states;
}

TEST_F(JobsWindow, AsksTheServicesStatesWithoutWaitingForTheAnswer) {
    PrivateSessionBus bus;
    ASSERT_TRUE(bus.Running());
    WriteBytes(dir_ / "bin" / "jobs" / "cam-1.ini", "[Job]\n");
    WriteBytes(dir_ / "bin" / "jobs" / "site.ini", "[Job]\n");
    const fs::path folder = dir_ / "manager";
    fs::create_directories(folder);
    // One unit has a job here, one has none, and the job "site" has no unit in the list. The three
    // show how the answer is matched to the rows.
    HeldServiceManager held(bus, folder,
                            {"cadensend@cam-1.service=active", "cadensend@other.service=failed"});
    // The script needs time to take its name on the bus. If the window asked before that, it would
    // find no manager instead of a slow one.
    QDBusConnection watcher = bus.Connect();
    ASSERT_TRUE(WaitUntil([&] {
        return watcher.interface()->isServiceRegistered("org.freedesktop.systemd1").value();
    })) << "the manager did not come";
    Start(Beside());
    JobsDialog->UseServiceManager(bus.Connect());
    JobsDialog->ShowJobs();
    EXPECT_TRUE(JobsDialog->isVisible());
    const std::string asking = QString::fromUtf8(TJobsDialog::kAsking).toStdString();
    // Checked straight after ShowJobs, so showing the window did not wait for the states.
    EXPECT_EQ(ServiceColumn(), (std::vector<std::string>{asking, asking}));
    ASSERT_TRUE(WaitUntil([&] { return held.Asked(); }));
    // A timer of zero runs from the event loop. That it fires while the question is still open
    // shows that the window does not block on the call.
    bool handled = false;
    QTimer::singleShot(0, JobsDialog, [&] { handled = true; });
    ASSERT_TRUE(WaitUntil([&] { return handled; }));
    EXPECT_EQ(ServiceColumn(), (std::vector<std::string>{asking, asking})) << "still asking";
    JobsDialog->Table->selectRow(0);
    EXPECT_FALSE(JobsDialog->StartButton->isEnabled()) << "until the manager has answered";

    // Now the answer may come: "active" is as listed, the unlisted "site" becomes "inactive", and
    // "other" adds no row.
    held.Release();
    ASSERT_TRUE(WaitUntil([] { return JobsDialog->StartButton->isEnabled(); }));
    EXPECT_EQ(ServiceColumn(), (std::vector<std::string>{"active", "inactive"}));

    // The manager stays on the bus but no longer answers. The limit is shortened to 300 ms before
    // Reload, since the question asked there is the one that must run out of time.
    held.Hold();
    JobsDialog->UnitStateTimeoutMs = 300;
    JobsDialog->Reload();
    ASSERT_TRUE(WaitUntil([] { return !JobsDialog->StartButton->toolTip().isEmpty(); }));
    // The earlier "active" and "inactive" are not kept after an unanswered question.
    EXPECT_EQ(ServiceColumn(), (std::vector<std::string>{"unknown", "unknown"}));
    EXPECT_FALSE(JobsDialog->StartButton->isEnabled());
    // A reason different from kNoManager: the name is on the bus, but no answer came in time.
    EXPECT_EQ(vcl::ToStd(JobsDialog->StartButton->toolTip()), TJobsDialog::kManagerSilent);
}

} // namespace
