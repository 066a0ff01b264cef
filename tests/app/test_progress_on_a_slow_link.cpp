// The main window against a real vsftpd behind a link shaped to 100 kB/s:
// the stack takes the whole file at once, so only a count of what the server
// has taken keeps the bar and its text with the file the server holds, and
// the history of an upload given up with what arrived.
#include "AppFixture.h"

#include "historylog.h"
#include "support/NetnsLab.h"
#include "support/TestFiles.h"
#include "support/TestFtpServer.h"

#include <QTimer>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <regex>

using namespace apptest;

namespace {

const char* const kRate = "800kbit";
constexpr double kLinkBytesPerSecond = 100000;
// The bar may lead the server's file by what the server has received and not
// yet written, a few kB at this rate; it trails by what arrives between two
// looks at the acknowledgements, a quarter of a second, more when a loaded
// machine is late to look.
constexpr std::int64_t kMargin = 48 * 1024;
constexpr std::int64_t kBehind = 100 * 1024;

// The window's sockets are made on this thread: it works inside the lab's
// client namespace while the test runs, and goes back after.
class ThreadInNetns {
public:
    explicit ThreadInNetns(const std::string& name)
        : own_(::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC)) {
        const int target = ::open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
        entered_ = own_ >= 0 && target >= 0 && ::setns(target, CLONE_NEWNET) == 0;
        if (target >= 0)
            ::close(target);
    }
    ~ThreadInNetns() {
        if (entered_ && ::setns(own_, CLONE_NEWNET) != 0)
            std::abort(); // every later test would run in a namespace that is gone
        if (own_ >= 0)
            ::close(own_);
    }
    ThreadInNetns(const ThreadInNetns&) = delete;
    ThreadInNetns& operator=(const ThreadInNetns&) = delete;
    bool Entered() const { return entered_; }

private:
    int own_;
    bool entered_ = false;
};

// The server's file, the bar and its text at one moment.
struct Look {
    std::int64_t server;
    std::int64_t bar;
    std::string text;
};

class ProgressOnASlowLink : public AppFixture {
protected:
    void SetUp() override {
        std::string why;
        if (!NetnsLab::NamespacesAvailable(&why))
            GTEST_SKIP() << "network namespaces cannot be made here: " << why;
        std::string error;
        ASSERT_TRUE(lab_.Up(LabTopology::Link, &error, kRate)) << error;
        server_ = MakeTestFtpServer("vsftpd", lab_.ServerSide("42000-42999"));
        ASSERT_NE(server_, nullptr);
        ASSERT_TRUE(server_->Start(&error)) << error;
        AppFixture::SetUp();
        inLab_ = std::make_unique<ThreadInNetns>(lab_.Namespace(LabRole::Client));
        ASSERT_TRUE(inLab_->Entered());
        local_ = exeDir_ / "local";
        fs::create_directories(local_);
        Data->FTP->Port = std::to_string(server_->Port());
        Data->FTP->Timeout = 60;
        Form2->Passive->setChecked(true);
    }
    void TearDown() override {
        if (inLab_ == nullptr)
            return;
        AppFixture::TearDown();
        inLab_.reset();
    }

    void Upload(const std::string& name, const std::string& bytes) {
        WriteBytes(local_ / name, bytes);
        FillFields(server_->Host(), server_->User(), server_->Password(), local_, name, name);
        Form1->Upload->setChecked(true);
        name_ = name;
    }

    std::int64_t ServerSize() const {
        std::error_code error;
        const auto size = fs::file_size(server_->Root() / name_, error);
        return error ? 0 : static_cast<std::int64_t>(size);
    }

    // Looks every 200 ms while the job runs; `then` may act on each look.
    std::vector<Look> Watch(const std::function<void(const Look&)>& then = {}) {
        std::vector<Look> looks;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            looks.push_back(
                {ServerSize(), Form1->ProgressBar->GetPosition(), vcl::ToStd(Form1->ProgressBar->text())});
            if (then)
                then(looks.back());
        });
        poll.start(200);
        Form1->Upload_NOW_Button->click();
        return looks;
    }

    static TRunRecord LastRun() {
        const std::vector<TRunRecord> runs = THistoryLog(HistoryFilePath()).Recent(1);
        return runs.empty() ? TRunRecord{} : runs.front();
    }

    // What vsftpd answered last to the transfer of the file; empty while it
    // has not.
    std::string FinalReply() const {
        const std::string log = ReadBytes(server_->Root().parent_path() / "vsftpd.log");
        const std::size_t sent = log.find("\"STOR " + name_ + "\"");
        if (sent == std::string::npos)
            return "";
        const std::regex reply("FTP response: Client \"[^\"]*\", \"([2-5][0-9][0-9][^\"]*)\"");
        std::smatch found;
        const std::string after = log.substr(sent);
        return std::regex_search(after, found, reply) ? found[1].str() : "";
    }

    NetnsLab lab_; // first, so that it goes last: the server runs inside it
    std::unique_ptr<TestFtpServer> server_;
    std::unique_ptr<ThreadInNetns> inLab_;
    fs::path local_;
    std::string name_;
};

TEST_F(ProgressOnASlowLink, TheBarAndItsTextFollowTheFileTheServerHolds) {
    const std::string bytes = testfiles::RandomBytes(1000000, 41);
    const auto size = static_cast<std::int64_t>(bytes.size());
    Upload("slow.bin", bytes);
    const std::vector<Look> looks = Watch();

    EXPECT_EQ(Status(), "Upload completed.");
    EXPECT_TRUE(ReadBytes(server_->Root() / "slow.bin") == bytes);
    const std::regex shown(
        R"(^([0-9.]+ (bytes|kB|MB)) of 1\.0 MB \(([0-9]+)%\)(, ([0-9.]+) kB/s, ([0-9]+) s left)?$)");
    int midway = 0;
    int rates = 0;
    for (const Look& look : looks) {
        if (look.server < size / 10 || look.server > size * 9 / 10)
            continue;
        ++midway;
        SCOPED_TRACE("the server holds " + std::to_string(look.server) + ", the bar shows " +
                     std::to_string(look.bar) + ": \"" + look.text + "\"");
        EXPECT_LE(look.bar, look.server + kMargin);
        EXPECT_GE(look.bar, look.server - kBehind);
        std::smatch part;
        ASSERT_TRUE(std::regex_match(look.text, part, shown));
        const double percent = std::stod(part[3].str());
        EXPECT_LE(percent, 100.0 * static_cast<double>(look.server + kMargin) / size + 1);
        EXPECT_GE(percent, 100.0 * static_cast<double>(look.server - kBehind) / size - 1);
        if (!part[4].matched)
            continue;
        ++rates;
        const double rate = std::stod(part[5].str()) * 1000;
        EXPECT_GT(rate, kLinkBytesPerSecond / 2);
        EXPECT_LT(rate, kLinkBytesPerSecond * 1.5);
        const double left = static_cast<double>(size - look.bar) / rate;
        EXPECT_NEAR(std::stod(part[6].str()), left, 2);
    }
    EXPECT_GE(midway, 10) << "the upload did not take the seconds the link needs";
    EXPECT_GE(rates, midway / 2) << "the rate was not shown for most of the upload";
    EXPECT_EQ(Form1->ProgressBar->GetPosition(), 0);
    EXPECT_EQ(vcl::ToStd(Form1->ProgressBar->text()), "") << "the text stays after the run";
    const TRunRecord run = LastRun();
    EXPECT_EQ(run.Result, TRunResult::Ok);
    EXPECT_EQ(run.Bytes, size);
}

TEST_F(ProgressOnASlowLink, AStoppedUploadIsRecordedWithWhatTheServerHolds) {
    const std::string bytes = testfiles::RandomBytes(3000000, 42);
    Upload("stopped.bin", bytes);
    bool stopped = false;
    Watch([&](const Look& look) {
        if (!stopped && look.server >= 300000) {
            stopped = true;
            Form1->Stop->click();
        }
    });

    ASSERT_TRUE(stopped);
    EXPECT_EQ(Status(), "Timer stopped. Upload abandoned.");
    ASSERT_TRUE(WaitUntil([this] { return !FinalReply().empty(); }, 30000));
    EXPECT_EQ(FinalReply(), "426 Failure reading network stream.");
    const std::int64_t held = ServerSize();
    const TRunRecord run = LastRun();
    EXPECT_EQ(run.Result, TRunResult::Abandoned);
    EXPECT_NEAR(static_cast<double>(run.Bytes), static_cast<double>(held), kMargin)
        << "the server holds " << held;
    EXPECT_LT(run.Bytes, static_cast<std::int64_t>(bytes.size()) / 2);
}

} // namespace
