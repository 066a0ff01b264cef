// Giving up a running transfer: closing the main window asks first, and
// "S&top" abandons the job as well as the schedule. The server must see an
// upload broken off, never one that looks complete, and a download leaves
// the old local file as it was.
#include "AppFixture.h"

#include "support/ProcessCounts.h"
#include "support/TestFtpServer.h"

#include <QTimer>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace apptest;

namespace {

// Far more than a transfer moves between the first progress and the click
// that ends it; sparse, so it costs no disk and reads at memory speed.
constexpr std::int64_t kBigFile = std::int64_t{4} << 30;

const std::string kQuestion = "A transfer is running. Stop it and quit?";
const std::string kOldContent = "the old local file\r\n";

void MakeSparseFile(const fs::path& path, std::int64_t size) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::ftruncate(fd, size), 0);
    ::close(fd);
}

// Calls the action once, from the event loop, as soon as the progress bar
// has moved and, for an upload, the server has begun to store the file: the
// transfer is surely under way on both sides then, and far from its end.
class TOnceTheBarMoved {
public:
    explicit TOnceTheBarMoved(std::function<void()> action, fs::path serverCopy = {})
        : action_(std::move(action)), serverCopy_(std::move(serverCopy)) {
        QObject::connect(&poll_, &QTimer::timeout, [this] {
            if (done_ || Form1->ProgressBar->GetPosition() <= 0 || !ServerHasBegun())
                return;
            done_ = true;
            maximumSeen_ = Form1->ProgressBar->GetMax();
            action_();
        });
        poll_.start(5);
    }
    bool Done() const { return done_; }
    std::int64_t MaximumSeen() const { return maximumSeen_; }

private:
    bool ServerHasBegun() const {
        std::error_code error;
        return serverCopy_.empty() || fs::file_size(serverCopy_, error) > 0;
    }

    std::function<void()> action_;
    fs::path serverCopy_;
    QTimer poll_;
    bool done_ = false;
    std::int64_t maximumSeen_ = -1;
};

class StopAndQuit : public AppFixture {
protected:
    static void TearDownTestSuite() { servers_.Clear(); }

    void SetUp() override {
        server_ = servers_.Get("vsftpd");
        ASSERT_NE(server_, nullptr) << servers_.StartError("vsftpd");
        AppFixture::SetUp();
        local_ = exeDir_ / "local";
        fs::create_directories(local_);
        Data->FTP->Port = std::to_string(server_->Port());
        Data->FTP->Timeout = 60; // a hang guard on a loaded machine
    }

    void Fill(const std::string& name, QRadioButton* direction) {
        FillFields(server_->Host(), server_->User(), server_->Password(), local_, name, name);
        direction->setChecked(true);
    }

    std::string ServerLog() const { return ReadBytes(server_->Root().parent_path() / "vsftpd.log"); }

    // The server's final reply to the transfer of the file ("226 Transfer
    // complete.", "426 Failure reading network stream.", ...), as it logged
    // it; empty while there is none. Each test moves a file of its own.
    std::string FinalReply(const std::string& command) const {
        const std::string log = ServerLog();
        const std::size_t sent = log.find("\"" + command + "\"");
        if (sent == std::string::npos)
            return "";
        const std::string marker = "FTP response: Client \"127.0.0.1\", \"";
        for (std::size_t at = log.find(marker, sent); at != std::string::npos;
             at = log.find(marker, at + 1)) {
            const std::size_t start = at + marker.size();
            const std::string reply = log.substr(start, log.find('"', start) - start);
            if (reply[0] != '1')
                return reply;
        }
        return "";
    }

    static SharedTestFtpServers servers_;
    TestFtpServer* server_ = nullptr;
    fs::path local_;
};

SharedTestFtpServers StopAndQuit::servers_;

// The user closes the main window while a large upload runs: the question
// comes, and after "Yes" the program ends with nothing left open and the
// server holding a broken upload.
TEST_F(StopAndQuit, ClosingDuringAnUploadAsksAndYesLeavesTheServerABrokenUpload) {
    MakeSparseFile(local_ / "quit-up.bin", kBigFile);
    Fill("quit-up.bin", Form1->Upload);
    const TOnceTheBarMoved close([] { Form1->close(); }, server_->Root() / "quit-up.bin");
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] {
        ADD_FAILURE() << "the window did not close";
        vcl::SetApplicationTerminated(true);
        QCoreApplication::quit();
    });
    guard.start(120000);
    QTimer::singleShot(0, [] { Form1->Upload_NOW_Button->click(); });
    Form1->show();
    vcl::TApplication::exec();
    guard.stop();

    EXPECT_TRUE(close.Done());
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{kQuestion});
    EXPECT_EQ(boxes_[0].Kind, vcl::TMessageKind::Question);
    EXPECT_FALSE(Form1->JobRunning());
    EXPECT_FALSE(Data->FTP->ControlOpen());
    EXPECT_EQ(proccount::OpenFilesUnder(local_), std::vector<std::string>{});
    EXPECT_EQ(static_cast<std::int64_t>(fs::file_size(local_ / "quit-up.bin")), kBigFile);
    ASSERT_TRUE(WaitUntil([this] { return !FinalReply("STOR quit-up.bin").empty(); }, 30000)) << ServerLog();
    EXPECT_EQ(FinalReply("STOR quit-up.bin"), "426 Failure reading network stream.") << ServerLog();
    EXPECT_LT(static_cast<std::int64_t>(fs::file_size(server_->Root() / "quit-up.bin")), kBigFile);
}

// "No" leaves the transfer running to its end, and the program with it.
TEST_F(StopAndQuit, AnsweringNoLetsTheTransferFinish) {
    const std::int64_t size = 64 << 20;
    MakeSparseFile(local_ / "keep-up.bin", size);
    Fill("keep-up.bin", Form1->Upload);
    Form1->show();
    answerYes_ = false;
    const TOnceTheBarMoved close([] { Form1->close(); });
    Form1->Upload_NOW_Button->click();

    EXPECT_TRUE(close.Done());
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{kQuestion});
    EXPECT_EQ(Status(), "Upload completed.");
    EXPECT_TRUE(Form1->isVisible());
    EXPECT_FALSE(vcl::ApplicationTerminated());
    EXPECT_EQ(static_cast<std::int64_t>(fs::file_size(server_->Root() / "keep-up.bin")), size);
    EXPECT_EQ(FinalReply("STOR keep-up.bin"), "226 Transfer complete.");
}

// "S&top" during a timed upload stops the schedule and abandons the upload.
TEST_F(StopAndQuit, StopDuringATimedUploadBreaksItOffAndStopsTheTimers) {
    MakeSparseFile(local_ / "stop-up.bin", kBigFile);
    Fill("stop-up.bin", Form1->Upload);
    Form1->TimeBetweenUploads->setText("1");
    Form1->Second->setChecked(true);
    Form1->Start->click();
    ASSERT_EQ(Status(), "Timer activated.");
    const TOnceTheBarMoved stop([] { Form1->Stop->click(); }, server_->Root() / "stop-up.bin");
    ASSERT_TRUE(WaitUntil([&] { return stop.Done() && !Form1->JobRunning(); }, 120000));

    EXPECT_EQ(Status(), "Timer stopped. Upload abandoned.");
    EXPECT_EQ(Countdown(), "No timer active.");
    EXPECT_FALSE(Timer_Running);
    EXPECT_FALSE(Data->Ajastin->GetEnabled());
    EXPECT_FALSE(Data->Ajastin_Jaljella->GetEnabled());
    EXPECT_FALSE(Data->FTP->ControlOpen());
    EXPECT_EQ(proccount::OpenFilesUnder(local_), std::vector<std::string>{});
    EXPECT_TRUE(boxes_.empty());
    ASSERT_TRUE(WaitUntil([this] { return !FinalReply("STOR stop-up.bin").empty(); }, 30000)) << ServerLog();
    EXPECT_EQ(FinalReply("STOR stop-up.bin"), "426 Failure reading network stream.") << ServerLog();
    EXPECT_LT(static_cast<std::int64_t>(fs::file_size(server_->Root() / "stop-up.bin")), kBigFile);
}

// "S&top" during a download leaves the old local file, and nothing beside it.
// The bar runs to the size the server gave.
TEST_F(StopAndQuit, StopDuringADownloadKeepsTheOldLocalFile) {
    MakeSparseFile(server_->Root() / "stop-down.bin", kBigFile);
    WriteBytes(local_ / "stop-down.bin", kOldContent);
    Fill("stop-down.bin", Form1->Download);
    const TOnceTheBarMoved stop([] { Form1->Stop->click(); });
    Form1->Upload_NOW_Button->click();

    EXPECT_TRUE(stop.Done());
    EXPECT_EQ(stop.MaximumSeen(), kBigFile);
    EXPECT_EQ(Status(), "Timer stopped. Download abandoned.");
    EXPECT_EQ(ReadBytes(local_ / "stop-down.bin"), kOldContent);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(local_))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"stop-down.bin"});
    EXPECT_FALSE(Data->FTP->ControlOpen());
    EXPECT_EQ(proccount::OpenFilesUnder(local_), std::vector<std::string>{});
    EXPECT_TRUE(boxes_.empty());
}

// An atomic upload given up by "S&top" or by closing the window, against each
// real server: the temporary file is deleted on the control connection
// before the job ends, and the server file keeps its old version.
class AbandonedAtomicUpload : public AppFixture, public ::testing::WithParamInterface<std::string> {
protected:
    static void TearDownTestSuite() { servers_.Clear(); }

    void SetUp() override {
        server_ = servers_.Get(GetParam());
        ASSERT_NE(server_, nullptr) << servers_.StartError(GetParam());
        AppFixture::SetUp();
        local_ = exeDir_ / "local";
        fs::create_directories(local_);
        Data->FTP->Port = std::to_string(server_->Port());
        Data->FTP->Timeout = 60; // a hang guard on a loaded machine
        Form2->AtomicUpload->setChecked(true);
        Form2->Passive->setChecked(true);
        // A hang guard: a loaded machine may keep a server from answering
        // the delete within the default; that bound has a test of its own.
        Data->FTP->AbandonWaitMs = 30000;
    }

    // A big upload of NAME over an old version on the server.
    void Fill(const std::string& name) {
        MakeSparseFile(local_ / name, kBigFile);
        WriteBytes(server_->Root() / name, kOldContent);
        FillFields(server_->Host(), server_->User(), server_->Password(), local_, name, name);
        Form1->Upload->setChecked(true);
    }

    void ExpectNothingLeft(const std::string& name) const {
        EXPECT_FALSE(Form1->JobRunning());
        EXPECT_FALSE(fs::exists(server_->Root() / (name + ".cadensend-part")));
        EXPECT_EQ(ReadBytes(server_->Root() / name), kOldContent);
        EXPECT_EQ(proccount::OpenFilesUnder(local_), std::vector<std::string>{});
    }

    static SharedTestFtpServers servers_;
    TestFtpServer* server_ = nullptr;
    fs::path local_;
};

SharedTestFtpServers AbandonedAtomicUpload::servers_;

TEST_P(AbandonedAtomicUpload, StopDeletesTheTemporaryFile) {
    Fill("stop-atomic.bin");
    const TOnceTheBarMoved stop([] { Form1->Stop->click(); },
                                server_->Root() / "stop-atomic.bin.cadensend-part");
    Form1->Upload_NOW_Button->click();
    EXPECT_TRUE(stop.Done());
    EXPECT_EQ(Status(), "Timer stopped. Upload abandoned.");
    ExpectNothingLeft("stop-atomic.bin");
}

TEST_P(AbandonedAtomicUpload, ClosingTheWindowDeletesTheTemporaryFile) {
    Fill("quit-atomic.bin");
    const TOnceTheBarMoved close([] { Form1->close(); }, server_->Root() / "quit-atomic.bin.cadensend-part");
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] {
        ADD_FAILURE() << "the window did not close";
        vcl::SetApplicationTerminated(true);
        QCoreApplication::quit();
    });
    guard.start(120000);
    QTimer::singleShot(0, [] { Form1->Upload_NOW_Button->click(); });
    Form1->show();
    vcl::TApplication::exec();
    guard.stop();
    EXPECT_TRUE(close.Done());
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{kQuestion});
    ExpectNothingLeft("quit-atomic.bin");
}

INSTANTIATE_TEST_SUITE_P(Servers, AbandonedAtomicUpload, ::testing::Values("vsftpd", "pyftpdlib"),
                         [](const auto& info) { return info.param; });

} // namespace
