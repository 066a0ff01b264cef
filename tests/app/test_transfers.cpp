// Jobs through the windows against FTP servers on loopback: a real vsftpd for
// what a user meets, a scripted server for the corners a real one avoids.
#include "AppFixture.h"

#include "support/FakeFtpServer.h"
#include "support/TestFiles.h"
#include "support/VsftpdServer.h"

#include <QTimer>

#include <fcntl.h>
#include <random>
#include <sys/stat.h>

using namespace apptest;

namespace {

// Random bytes that begin with every byte value once.
std::string RandomBytes(std::size_t size, unsigned seed) {
    std::string bytes = testfiles::RandomBytes(size, seed);
    for (int i = 0; i < 256 && static_cast<std::size_t>(i) < size; ++i)
        bytes[static_cast<std::size_t>(i)] = static_cast<char>(i);
    return bytes;
}

std::size_t CountOf(const std::string& text, const std::string& what) {
    std::size_t count = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++count;
    return count;
}

// True when the text occurs in no file under the directory.
bool NoFileContains(const fs::path& dir, const std::string& text) {
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        if (entry.is_regular_file() && ReadBytes(entry.path()).find(text) != std::string::npos) {
            ADD_FAILURE() << entry.path() << " holds the text";
            return false;
        }
    }
    return true;
}

TEST(FtpFailureText, KeepsTheServersTextAndPutsTheClientsOwnInWords) {
    const struct {
        const char* error;
        int timeout;
        const char* text;
    } cases[] = {
        {"550 Permission denied.", 15, "550 Permission denied."},
        {"550 No such file", 15, "550 No such file."},
        {"426 Timeout", 15, "no answer from the server within 15 seconds."},
        {"426 Timeout", 1, "no answer from the server within 1 second."},
        {"500 Connection refused (Winsock error #10061)", 15, "Connection refused."},
        {"530 User hunter2 unknown", 15, "530 User *** unknown."},
        {"", 15, "the FTP client could not start the request."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DescribeFtpFailure(c.error, c.timeout, "hunter2"), c.text) << c.error;
}

class VsftpdJobs : public AppFixture {
protected:
    static void SetUpTestSuite() {
        server_ = new VsftpdServer;
        if (!server_->Start(&startError_)) {
            delete server_;
            server_ = nullptr;
        }
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }

    void SetUp() override {
        ASSERT_NE(server_, nullptr) << startError_;
        AppFixture::SetUp();
        local_ = exeDir_ / "local";
        fs::create_directories(local_);
        Data->FTP->Port = std::to_string(server_->Port());
        Data->FTP->Timeout = 60; // a hang guard on a loaded machine
    }

    void Fill(const std::string& localFile, const std::string& hostFile) {
        FillFields(server_->Host(), server_->User(), server_->Password(), local_, localFile, hostFile);
    }

    static std::string ServerLog() { return ReadBytes(server_->Root().parent_path() / "vsftpd.log"); }

    static void TransferNow() { Form1->Upload_NOW_Button->click(); }

    static VsftpdServer* server_;
    static std::string startError_;
    fs::path local_;
};

VsftpdServer* VsftpdJobs::server_ = nullptr;
std::string VsftpdJobs::startError_;

TEST_F(VsftpdJobs, FilesGoUpAndComeBackByteForByteInBinaryType) {
    const std::pair<std::string, std::string> files[] = {
        {"lines.txt", "dos\r\nunix\nmixed\r\n\r\n\n\rlast"},
        {"picture.bin", RandomBytes((8 << 20) + 17, 5)},
    };
    // A zero-delay timer set at the first progress event can only run while
    // the transfer keeps Qt's events flowing.
    std::vector<std::int64_t> positions;
    std::string seenDuringTransfer;
    auto progress = Data->FTP->OnProgress;
    Data->FTP->OnProgress = [&](TObject* sender, std::int64_t count, bool& abort) {
        progress(sender, count, abort);
        if (positions.empty())
            QTimer::singleShot(0, [&] { seenDuringTransfer = Status(); });
        positions.push_back(Form1->ProgressBar->GetPosition());
    };
    for (const auto& [name, bytes] : files) {
        SCOPED_TRACE(name);
        WriteBytes(local_ / name, bytes);
        Form1->Upload->setChecked(true);
        Fill(name, name);
        Form1->LocalFileExit(Form1->LocalFile);
        positions.clear();
        TransferNow();
        if (bytes.size() > (1u << 20)) {
            EXPECT_EQ(seenDuringTransfer, "Uploading...");
        }
        EXPECT_EQ(Status(), "Upload completed.");
        EXPECT_TRUE(ReadBytes(server_->Root() / name) == bytes) << "server copy differs";
        ASSERT_FALSE(positions.empty());
        EXPECT_EQ(positions.back(), static_cast<std::int64_t>(bytes.size()));
        EXPECT_EQ(Form1->ProgressBar->GetPosition(), 0) << "back at 0 when the job returns";

        Form1->Download->setChecked(true);
        Form1->LocalFile->setText(QString::fromStdString("back-" + name));
        positions.clear();
        TransferNow();
        if (bytes.size() > (1u << 20)) {
            EXPECT_EQ(seenDuringTransfer, "Downloading...");
        }
        EXPECT_EQ(Status(), "Download completed.");
        EXPECT_TRUE(ReadBytes(local_ / ("back-" + name)) == bytes) << "downloaded copy differs";
    }
    const std::string log = ServerLog();
    EXPECT_EQ(CountOf(log, "\"TYPE I\""), 4u);
    EXPECT_EQ(CountOf(log, "\"CWD"), 0u) << "an empty server directory sends no CWD";
    EXPECT_FALSE(Data->FTP->ControlOpen());
}

TEST_F(VsftpdJobs, ADownloadWithoutALocalNameTakesTheServerFileName) {
    WriteBytes(server_->Root() / "report.txt", "report\r\n");
    Fill("", "report.txt");
    Form1->Download->setChecked(true);
    TransferNow();
    EXPECT_EQ(Status(), "Download completed.");
    EXPECT_EQ(Form1->LocalFile->text(), "report.txt");
    EXPECT_EQ(ReadBytes(local_ / "report.txt"), "report\r\n");
}

TEST_F(VsftpdJobs, TheServerDirectoryIsUsedAndAMissingOneFailsTheJob) {
    fs::create_directories(server_->Root() / "incoming");
    fs::permissions(server_->Root() / "incoming", fs::perms::all);
    WriteBytes(local_ / "page.html", "<html></html>\r\n");
    Fill("page.html", "page.html");
    Form1->HostDir->setText("incoming");
    TransferNow();
    EXPECT_EQ(Status(), "Upload completed.");
    EXPECT_EQ(ReadBytes(server_->Root() / "incoming" / "page.html"), "<html></html>\r\n");

    Form1->HostDir->setText("no-such-dir");
    TransferNow();
    EXPECT_EQ(Status(), "Upload failed: 550 Failed to change directory.");
    EXPECT_FALSE(fs::exists(server_->Root() / "page.html")) << "stored outside the server directory";
}

TEST_F(VsftpdJobs, ARefusedTransferIsReportedWithTheServersReason) {
    Fill("absent.txt", "absent.txt");
    Form1->Download->setChecked(true);
    TransferNow();
    EXPECT_EQ(Status(), "Download failed: 550 Failed to open file.");
}

TEST_F(VsftpdJobs, AWrongPasswordIsRecognised) {
    WriteBytes(local_ / "f.txt", "x");
    Fill("f.txt", "f.txt");
    Form2->Password->setText(QString::fromStdString(server_->Password() + "x"));
    TransferNow();
    EXPECT_EQ(Status(), "User name or password incorrect. Upload aborted.");
    EXPECT_FALSE(fs::exists(server_->Root() / "f.txt"));
}

TEST_F(VsftpdJobs, AnUnknownHostIsRecognisedInBothDirections) {
    WriteBytes(local_ / "f.txt", "x");
    Fill("f.txt", "f.txt");
    Form2->HostName->setText("foo..bar");
    for (QRadioButton* direction : {Form1->Upload, Form1->Download}) {
        direction->setChecked(true);
        TransferNow();
        EXPECT_EQ(Status(), "Hostname invalid! Upload aborted.");
    }
}

TEST_F(VsftpdJobs, ARefusedConnectionSaysWhy) {
    WriteBytes(local_ / "f.txt", "x");
    Fill("f.txt", "f.txt");
    Data->FTP->Port = std::to_string(ftptest::FakeFtpServer::UnusedLoopbackPort());
    TransferNow();
    EXPECT_EQ(Status(), "Connection failed: Connection refused. Upload aborted.");
}

// Start with change detection at one-second intervals: the first tick finds
// the file as recorded, the second a new age, the third the age the second
// recorded. Exactly one upload, with the new content.
TEST_F(VsftpdJobs, ATimedUploadRunsOnlyWhenTheFileChanged) {
    const fs::path file = local_ / "cam.jpg";
    WriteBytes(file, "first");
    Fill("cam.jpg", "cam.jpg");
    Form2->Ok->click();
    Form1->TimeBetweenUploads->setText("1");
    Form1->Second->setChecked(true);
    Form1->Muuttunut->setChecked(true);
    int ticks = 0;
    auto tick = Data->Ajastin->OnTimer;
    Data->Ajastin->OnTimer = [&](QObject* sender) {
        ++ticks;
        tick(sender);
    };
    Form1->Start->click();
    ASSERT_EQ(Status(), "Timer activated.");

    ASSERT_TRUE(WaitUntil([&] { return ticks >= 1; }));
    ASSERT_EQ(ticks, 1);
    EXPECT_EQ(Countdown(), "File not changed!");
    WriteBytes(file, "second");
    const struct timespec times[2] = {{0, UTIME_OMIT}, {1500000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    ASSERT_TRUE(WaitUntil([&] { return ticks >= 2; }));
    EXPECT_EQ(Status(), "Timer activated.");
    ASSERT_TRUE(WaitUntil([&] { return ticks >= 3; }));
    EXPECT_EQ(Countdown(), "File not changed!");
    Form1->Stop->click();

    EXPECT_EQ(CountOf(ServerLog(), "\"STOR cam.jpg\""), 1u);
    EXPECT_EQ(ReadBytes(server_->Root() / "cam.jpg"), "second");
    EXPECT_TRUE(boxes_.empty());
    EXPECT_TRUE(NoFileContains(exeDir_, server_->Password()));
    EXPECT_EQ(ReadBytes(exeDir_ / "hostname.dat"), server_->Host() + "\r\n" + server_->User() + "\r\n");
}

// A timed run that fails must not count the change as sent: the next tick
// tries the same version again instead of finding the file "not changed".
TEST_F(VsftpdJobs, AFailedTimedRunIsTriedAgainAtTheNextTick) {
    const std::size_t storedBefore = CountOf(ServerLog(), "\"STOR cam.jpg\"");
    const fs::path file = local_ / "cam.jpg";
    WriteBytes(file, "first");
    Fill("cam.jpg", "cam.jpg");
    Form1->HostDir->setText("later");
    Form2->Ok->click();
    Form1->TimeBetweenUploads->setText("1");
    Form1->Second->setChecked(true);
    Form1->Muuttunut->setChecked(true);
    int ticks = 0;
    std::vector<std::string> afterTick;
    auto tick = Data->Ajastin->OnTimer;
    Data->Ajastin->OnTimer = [&](QObject* sender) {
        ++ticks;
        tick(sender);
        afterTick.push_back(Countdown());
    };
    Form1->Start->click();
    ASSERT_TRUE(WaitUntil([&] { return ticks >= 1; }));
    WriteBytes(file, "second");
    const struct timespec times[2] = {{0, UTIME_OMIT}, {1500000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    ASSERT_TRUE(WaitUntil([&] { return ticks >= 2; })); // the server directory is missing: this run fails
    EXPECT_FALSE(fs::exists(server_->Root() / "later" / "cam.jpg"));
    fs::create_directories(server_->Root() / "later");
    fs::permissions(server_->Root() / "later", fs::perms::all);
    ASSERT_TRUE(WaitUntil([&] { return ticks >= 3; }));
    ASSERT_TRUE(WaitUntil([&] { return ticks >= 4; }));
    Form1->Stop->click();

    EXPECT_EQ(ReadBytes(server_->Root() / "later" / "cam.jpg"), "second")
        << "the failed version was never retried";
    EXPECT_EQ(CountOf(ServerLog(), "\"STOR cam.jpg\"") - storedBefore, 1u);
    ASSERT_EQ(afterTick.size(), 4u);
    EXPECT_EQ(afterTick[0], "File not changed!");
    EXPECT_EQ(afterTick[3], "File not changed!") << "once sent, the version is not sent again";
}

using ftptest::Expect;
using ftptest::Send;
using ftptest::Step;

class ScriptedJobs : public AppFixture {
protected:
    void Run(std::vector<Step> script) {
        server_ = std::make_unique<ftptest::FakeFtpServer>(std::move(script));
        server_->Start();
        WriteBytes(exeDir_ / "f.txt", "payload");
        FillFields("127.0.0.1", "user", "secret", exeDir_, "f.txt", "f.txt");
        Data->FTP->Port = std::to_string(server_->Port());
    }
    std::unique_ptr<ftptest::FakeFtpServer> server_;
};

TEST_F(ScriptedJobs, AnotherRefusalOfTheLoginSaysWhyInsteadOfConnecting) {
    Run({Send("220 hi\r\n"), Expect("USER user"), Send("331 pw\r\n"), Expect("PASS secret"),
         Send("530 Not allowed here.\r\n"), Expect("QUIT"), Send("221 bye\r\n"),
         ftptest::WaitForClientClose()});
    Form1->Upload_NOW_Button->click();
    EXPECT_EQ(Status(), "Connection failed: 530 Not allowed here. Upload aborted.");
    EXPECT_TRUE(server_->Finish());
}

TEST_F(ScriptedJobs, ASilentServerTimesOutInWords) {
    Run({Send("220 hi\r\n"), Expect("USER user"), ftptest::Pause(2500)});
    Data->FTP->Timeout = 1;
    Form1->Upload_NOW_Button->click();
    EXPECT_EQ(Status(), "Connection failed: no answer from the server within 1 second. Upload aborted.");
    server_->Finish();
}

// While the first job waits for the server, a click and a transfer tick
// arrive: neither starts a job or reports anything, and the tick re-arms.
TEST_F(ScriptedJobs, ClicksAndTicksDuringAJobStartNoSecondOne) {
    Run({Send("220 hi\r\n"), Expect("USER user"), ftptest::Pause(1500), Send("331 pw\r\n"),
         Expect("PASS secret"), Send("230 in\r\n"), Expect("TYPE I"), Send("200 ok\r\n"), Expect("PORT *"),
         Send("200 ok\r\n"), Expect("STOR f.txt"), ftptest::ConnectData(), Send("150 go\r\n"),
         ftptest::ReceiveDataUntilClose(), Send("226 done\r\n"), Expect("QUIT"), Send("221 bye\r\n"),
         ftptest::WaitForClientClose()});
    std::string statusBeforeNested;
    std::string statusAfterNested;
    bool armedAfterTick = false;
    QTimer::singleShot(300, [&] {
        statusBeforeNested = Status();
        Form1->Upload_NOW_Button->click();
        Timer_Running = true;
        Data->AjastinTimer(Data->Ajastin);
        armedAfterTick = Data->Ajastin->GetEnabled() && Data->Ajastin_Jaljella->GetEnabled();
        Timer_Running = false;
        Data->Ajastin->SetEnabled(false);
        Data->Ajastin_Jaljella->SetEnabled(false);
        statusAfterNested = Status();
    });
    Form1->Upload_NOW_Button->click();
    EXPECT_EQ(statusBeforeNested, "Connecting...");
    EXPECT_EQ(statusAfterNested, statusBeforeNested);
    EXPECT_TRUE(armedAfterTick);
    EXPECT_EQ(Status(), "Upload completed.");
    ASSERT_TRUE(server_->Finish());
    EXPECT_EQ(server_->DataReceived(), "payload");
    EXPECT_EQ(CountOf(server_->ControlBytesReceived(), "USER "), 1u);
}

} // namespace
