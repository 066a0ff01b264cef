// The run without windows in this process: the job built from the settings,
// the host file and the command line, run once on an application that shows
// nothing, with no widget created, and the remembered job and host kept as
// the windows keep them.
#include "ProgramRunFixture.h"

#include "support/FakeFtpServer.h"
#include "support/FtpScripts.h"

#include "headlessstart.h"
#include "historylog.h"
#include "hostfile.h"

#include <QApplication>

using namespace apptest;

namespace {

using WithoutWindows = ProgramRunFixture;

TEST_F(WithoutWindows, RunsTheJobOnceWithNoWidgetAndKeepsTheRememberedJob) {
    using namespace ftptest;
    const std::string payload = "headless version\r\n";
    WriteBytes(dir_ / "f.txt", payload);
    // The server accepts just this conversation, so the job below has to be set up to match it: an
    // active data connection, a plain STOR under the final name, and QUIT straight after the
    // upload.
    FakeFtpServer server(
        Join({LoginScriptFeatRefused("anna", "from-a-file"),
              {Expect("TYPE I"), Send("200 ok\r\n")},
              PortOk(),
              {Expect("STOR f.txt"), ConnectData(), Send("150 go\r\n"), ReceiveDataUntilClose(),
               Send("226 done\r\n"), Expect("QUIT"), Send("221 bye\r\n"), WaitForClientClose()}}));
    server.Start();

    const TFileLocations locations = Installed();
    TJobSettings remembered;
    remembered.LocalDir = dir_.string() + "/";
    remembered.LocalFile = "f.txt";
    remembered.HostFile = "f.txt";
    // These four settings keep the client to the script: no passive mode, no TLS, no temporary
    // name with a rename, and no check of the uploaded file before QUIT.
    remembered.Passive = false;
    remembered.Encryption = TEncryption::Off;
    remembered.AtomicUpload = false;
    remembered.Verify = TVerification::Off;
    remembered.Interval = "7";
    const fs::path settings = dir_ / "job.ini";
    TSettingsFile(settings.string()).Write(remembered);
    UseFileLocations(locations);
    // The command line gives no user, so "anna" in the login the server expects can only come from
    // this file.
    WriteHostFile("old.example.org", "anna");

    TRunOptions run;
    run.Headless = true;
    run.Once = true;
    run.SettingsFile = settings.string();
    run.Password = "from-a-file";
    // The port is known only once the server is listening, so the host is put together after
    // Start.
    run.Job.HostName = "127.0.0.1:" + std::to_string(server.Port());
    run.Job.Interval = "30";
    // The count is taken before the run and compared afterwards, since the test program may
    // already have widgets of its own.
    const auto widgets = QApplication::allWidgets().size();
    EXPECT_EQ(RunWithoutWindows(locations, run), 0);
    EXPECT_EQ(QApplication::allWidgets().size(), widgets) << "no widget was created";
    EXPECT_EQ(Form1, nullptr);
    // The script has to be finished before the received data is compared.
    ASSERT_TRUE(server.Finish()) << ErrorsOf(server);
    EXPECT_EQ(server.DataReceived(), payload);

    UseFileLocations(locations);
    const std::string history = ReadBytes(HistoryFilePath());
    EXPECT_NE(history.find("127.0.0.1:" + std::to_string(server.Port())), std::string::npos) << history;
    EXPECT_EQ(TSettingsFile(settings.string()).Read().Job, remembered)
        << "the command line's fields are not kept";
    std::string host;
    std::string user;
    // Drops the host that applies to this run only; otherwise ReadHostFile could answer with it
    // instead of what the file holds.
    SetRunOnlyHost({}, {});
    ASSERT_TRUE(ReadHostFile(host, user));
    EXPECT_EQ(host, "old.example.org");
}

} // namespace
