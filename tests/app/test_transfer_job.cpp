// The transfer job's run without a window: the texts it reports, how it ends,
// and what it leaves for the next run, against a scripted server.
#include "AppFixture.h"

#include "support/FakeFtpServer.h"
#include "support/FtpScripts.h"

#include "transferjob.h"

using namespace apptest;
using ftptest::Expect;
using ftptest::Send;

namespace {

struct JobRow {
    const char* name;
    std::vector<ftptest::Step> script;
    bool parsableHost;
    std::vector<std::string> statuses;
    bool moved;
};

std::vector<ftptest::Step> Upload() {
    using namespace ftptest;
    return Join({LoginScriptFeatRefused(),
                 {Expect("TYPE I"), Send("200 ok\r\n")},
                 PortOk(),
                 {Expect("STOR f.txt"), ConnectData(), Send("150 go\r\n"), ReceiveDataUntilClose(),
                  Send("226 done\r\n"), Expect("QUIT"), Send("221 bye\r\n"), WaitForClientClose()}});
}

std::vector<ftptest::Step> LoginRefused() {
    using namespace ftptest;
    return {Send("220 hi\r\n"),
            Expect("USER user"),
            Send("331 pw\r\n"),
            Expect("PASS secret"),
            Send("530 Login incorrect.\r\n"),
            Expect("QUIT"),
            Send("221 bye\r\n"),
            WaitForClientClose()};
}

class TransferJobRun : public AppFixture {};

TEST_F(TransferJobRun, ReportsItsTextsAndItsEndThroughItsCallbacksAlone) {
    const JobRow rows[] = {
        {"Uploaded", Upload(), true, {"Connecting...", "Uploading...", "Upload completed."}, true},
        {"LoginRefused",
         LoginRefused(),
         true,
         {"Connecting...", "User name or password incorrect. Upload aborted."},
         false},
        {"HostInvalid", {}, false, {"Connecting...", "Hostname invalid! Upload aborted."}, false},
    };
    WriteBytes(exeDir_ / "f.txt", "one version\r\n");
    const QString windowStatus = Form1->StatusBar->text();
    for (const JobRow& row : rows) {
        ftptest::FakeFtpServer server(row.script);
        server.Start();
        TJobSettings job;
        job.LocalDir = exeDir_.string() + "/";
        job.LocalFile = "f.txt";
        job.HostFile = "f.txt";
        job.Passive = false;
        job.Encryption = TEncryption::Off;
        job.AtomicUpload = false;
        job.Verify = TVerification::Off;
        const TLogin login{row.parsableHost ? "127.0.0.1:" + std::to_string(server.Port()) : "host name",
                           "user", "secret"};
        TTransferJob transfer;
        std::vector<std::string> statuses;
        int ends = 0;
        bool moved = !row.moved;
        transfer.OnStatus = [&](const std::string& text) { statuses.push_back(text); };
        transfer.OnRunEnd = [&](bool runMoved, const std::string&) {
            ++ends;
            moved = runMoved;
        };
        transfer.Run(*Data->FTP, job, login, true);

        EXPECT_EQ(statuses, row.statuses) << row.name << ": " << ftptest::ErrorsOf(server);
        EXPECT_EQ(ends, 1) << row.name;
        EXPECT_EQ(moved, row.moved) << row.name;
        EXPECT_EQ(transfer.Succeeded(), row.moved) << row.name;
        EXPECT_EQ(transfer.LastFailure(), row.moved ? "" : row.statuses.back()) << row.name;
        EXPECT_FALSE(transfer.Running()) << row.name;
    }
    EXPECT_EQ(Form1->StatusBar->text(), windowStatus) << "the window is not told";
}

} // namespace
