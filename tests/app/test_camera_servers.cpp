// Keeping the last N, making templated folders and publishing under a fixed
// name against each real server: MLSD or NLST as the server offers, folder
// names with spaces, a folder that is a file, a name the template made that
// the server lists but will not delete, and a reader that holds the fixed
// name open while it is replaced.
#include "AppFixture.h"

#include "support/TestFiles.h"
#include "support/TestFtpServer.h"

#include "historylog.h"
#include "newestfile.h"
#include "publishplan.h"
#include "runhistory.h"
#include "scheduledjob.h"

#include <chrono>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

using namespace apptest;

namespace {

std::string UtcFolder(const char* format) {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    ::gmtime_r(&now, &utc);
    char text[64];
    std::strftime(text, sizeof text, format, &utc);
    return text;
}

// The next second has begun: a name made of the time is another one.
void NextSecond() {
    const std::time_t start = std::time(nullptr);
    while (std::time(nullptr) == start)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

std::string ReadHeld(int fd) {
    std::string bytes;
    char buffer[4096];
    ssize_t got = 0;
    while ((got = ::pread(fd, buffer, sizeof buffer, static_cast<off_t>(bytes.size()))) > 0)
        bytes.append(buffer, static_cast<std::size_t>(got));
    return bytes;
}

class CameraServers : public AppFixture, public ::testing::WithParamInterface<std::string> {
protected:
    static void TearDownTestSuite() { servers_.Clear(); }

    void SetUp() override {
        server_ = servers_.Get(GetParam());
        ASSERT_NE(server_, nullptr) << servers_.StartError(GetParam());
        AppFixture::SetUp();
        pics_ = exeDir_ / "pics";
        fs::create_directories(pics_);
        ftp_.Timeout = 60; // a hang guard on a loaded machine
        job_.UseTransport(ftp_);
        job_.OnStatus = [this](const std::string& text) { statuses_.push_back(text); };
        TJobSettings& job = fields_.Settings;
        job.LocalDir = pics_.string() + "/";
        job.LocalFile = "snap-*.jpg";
        job.HostFile = "%H%M%S{ext}";
        job.Encryption = TEncryption::Off;
        job.Verify = TVerification::Size;
        job.Passive = true;
        job.Publishing.SettleSeconds = 0;
        job.Publishing.Utc = true;
        fields_.Login = {server_->Host() + ":" + std::to_string(server_->Port()), server_->User(),
                         server_->Password()};
    }

    // One picture taken, one run; the run's last status.
    std::string Shoot(const std::string& name, const std::string& bytes) {
        WriteBytes(pics_ / name, bytes);
        statuses_.clear();
        job_.SetFields(fields_);
        job_.CheckFields(tcUpload);
        return statuses_.empty() ? "" : statuses_.back();
    }

    static SharedTestFtpServers servers_;
    TestFtpServer* server_ = nullptr;
    fs::path pics_;
    TFtpClient ftp_{nullptr};
    TScheduledJob job_;
    TJobFields fields_;
    std::vector<std::string> statuses_;
};

SharedTestFtpServers CameraServers::servers_;

TEST_P(CameraServers, MakesFoldersKeepsTheLastAndReplacesTheFixedNameWhole) {
    const fs::path top = server_->Root() / "cam dir";
    fs::remove_all(top);
    fields_.Settings.HostDir = "cam dir/%Y/day %d";
    fields_.Settings.Publishing.Keep = 2;
    fields_.Settings.Publishing.AlsoAs = "latest.jpg";

    const std::string first = "first " + testfiles::RandomBytes(30000, 1);
    std::string status = Shoot("snap-1.jpg", first);
    const fs::path folder = top / UtcFolder("%Y/day %d");
    EXPECT_EQ(status.rfind("Upload completed", 0), 0u) << status;
    EXPECT_NE(status.find("Published as latest.jpg."), std::string::npos) << status;
    EXPECT_EQ(job_.Transfer().RunServerPath(),
              "cam dir/" + UtcFolder("%Y/day %d/") +
                  fs::path(job_.Transfer().RunServerPath()).filename().string());
    ASSERT_EQ(ReadBytes(folder / "latest.jpg"), first);

    // Older pictures, a stranger of another shape, a left-over, and a folder
    // of the template's shape (only NLST lists it among the files).
    for (const char* old :
         {"000001.jpg", "000002.jpg", "000003.jpg", "notes.jpg", "000004.jpg.cadensend-part"})
        WriteBytes(folder / old, old);
    fs::create_directory(folder / "000005.jpg");
    const int held = ::open((folder / "latest.jpg").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);

    NextSecond();
    const std::string second = "second " + testfiles::RandomBytes(50000, 2);
    status = Shoot("snap-2.jpg", second);
    EXPECT_EQ(status.rfind("Upload completed", 0), 0u) << status;
    EXPECT_NE(status.find("Removed 3 older files."), std::string::npos) << status;
    EXPECT_EQ(ReadHeld(held), first) << "the reader keeps the whole picture it opened";
    ::close(held);
    EXPECT_EQ(ReadBytes(folder / "latest.jpg"), second);

    std::set<std::string> left;
    for (const auto& entry : fs::directory_iterator(folder))
        left.insert(entry.path().filename().string());
    EXPECT_EQ(left.count("000001.jpg") + left.count("000002.jpg") + left.count("000003.jpg"), 0u);
    EXPECT_EQ(left.count("notes.jpg"), 1u);
    EXPECT_EQ(left.count("000004.jpg.cadensend-part"), 1u);
    EXPECT_TRUE(fs::is_directory(folder / "000005.jpg"));
    int dated = 0;
    for (const std::string& name : left) {
        if (name != "latest.jpg" && name.size() == 10 && name.compare(0, 4, "0000") != 0 &&
            name.substr(6) == ".jpg") {
            ++dated;
            const std::string bytes = ReadBytes(folder / name);
            EXPECT_TRUE(bytes == first || bytes == second) << name;
        }
    }
    EXPECT_EQ(dated, 2) << "the two runs' pictures";
    // A folder is no file: where the listing gave it as one, its refusal is
    // told, and the run still counts as done.
    const bool listedAsFile = status.find("DELE 000005.jpg") != std::string::npos;
    if (listedAsFile) {
        EXPECT_NE(status.find("Old files not removed: DELE 000005.jpg: 5"), std::string::npos) << status;
    }
    EXPECT_EQ(listedAsFile, GetParam() == "vsftpd") << status;
    EXPECT_TRUE(job_.Transfer().Succeeded());
}

TEST_P(CameraServers, AFolderLevelThatIsAFileIsToldAndTheNextRunWorks) {
    const fs::path blocked = server_->Root() / "blocked";
    fs::remove_all(blocked);
    WriteBytes(blocked, "a file where a folder should be");
    fields_.Settings.HostDir = "blocked/%Y";
    const std::string status = Shoot("snap-1.jpg", "picture");
    EXPECT_EQ(status.rfind("Upload failed: the folder blocked could not be made: 5", 0), 0u) << status;
    EXPECT_FALSE(job_.Transfer().Succeeded());
    EXPECT_EQ(ReadBytes(blocked), "a file where a folder should be");

    fs::remove(blocked);
    const std::string again = Shoot("snap-2.jpg", "next picture");
    EXPECT_EQ(again.rfind("Upload completed", 0), 0u) << again;
    EXPECT_TRUE(fs::is_directory(blocked / UtcFolder("%Y")));
}

// A local name with blanks, UTF-8, % and {..} goes into the server's name as
// its own text, and the server's listing of it (NLST or MLSD) is matched
// back for keeping the last.
TEST_P(CameraServers, OddLocalNamesAreSentAsTheyAreAndKeptTheLast) {
    const std::string odd = "sn \xc3\xa4p 100%H {ext}";
    fs::remove_all(server_->Root() / "odd names");
    fields_.Settings.LocalFile = "sn*";
    fields_.Settings.HostDir = "odd names/%Y";
    fields_.Settings.HostFile = "{name} %H%M%S{ext}";
    fields_.Settings.Publishing.Keep = 1;
    const fs::path folder = server_->Root() / "odd names" / UtcFolder("%Y");
    std::string status = Shoot(odd + ".jpg", "one");
    EXPECT_EQ(status.rfind("Upload completed", 0), 0u) << status;
    NextSecond();
    status = Shoot(odd + ".jpg", "two");
    EXPECT_NE(status.find("Removed 1 older file."), std::string::npos) << status;
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(folder))
        left.push_back(entry.path().filename().string());
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].rfind(odd + " ", 0), 0u) << left[0];
    EXPECT_EQ(ReadBytes(folder / left[0]), "two");
    EXPECT_EQ(job_.Transfer().RunServerPath(), "odd names/" + UtcFolder("%Y/") + left[0]);
}

// The zone of the runs, for as long as it lives.
class ZoneForTheTest {
public:
    explicit ZoneForTheTest(const char* zone) {
        if (const char* saved = std::getenv("TZ"))
            saved_ = saved;
        had_ = std::getenv("TZ") != nullptr;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~ZoneForTheTest() {
        if (had_)
            ::setenv("TZ", saved_.c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
    ZoneForTheTest(const ZoneForTheTest&) = delete;
    ZoneForTheTest& operator=(const ZoneForTheTest&) = delete;

private:
    std::string saved_;
    bool had_ = false;
};

// When summer time ends 02:30 comes twice: the second picture of that name
// goes under a numbered one, the first stays, keeping the last counts both,
// and the status and the history name what was sent. A name that comes
// round by design (one a day) is replaced, and the run says so.
TEST_P(CameraServers, ANameThatComesRoundAgainKeepsBothPicturesAndIsNamed) {
    const ZoneForTheTest zone("CET-1CEST,M3.5.0,M10.5.0/3");
    const fs::path folder = server_->Root() / "dst" / "2027";
    fs::remove_all(server_->Root() / "dst");
    TJobSettings& settings = fields_.Settings;
    settings.HostDir = "dst/%Y";
    settings.Publishing.Utc = false;
    settings.Publishing.Keep = 2;
    job_.SetFields(fields_);
    TRunHistory history;
    history.Follow(job_, ftp_, nullptr);
    const auto runAt = [&](std::time_t when, const std::string& bytes) {
        fs::remove_all(pics_);
        fs::create_directories(pics_);
        WriteBytes(pics_ / "snap-1.jpg", bytes);
        TJobSettings job = settings;
        TPublishPlan plan;
        std::string problem;
        EXPECT_TRUE(PlanPublishing(job, when, WallClockNs(), plan, problem)) << problem;
        statuses_.clear();
        job_.Transfer().Run(ftp_, job, fields_.Login, true, plan);
        return statuses_.empty() ? "" : statuses_.back();
    };
    const std::time_t summer0230 = 1824942600; // 2027-10-31 00:30 UTC
    const std::time_t winter0230 = summer0230 + 3600;

    EXPECT_EQ(runAt(summer0230, "first"), "Upload completed. Verified by size.");
    std::string status = runAt(winter0230, "second");
    EXPECT_EQ(status, "Upload completed. Verified by size. Sent as 023000-2.jpg: the clock went back, and "
                      "023000.jpg was on the server already.");
    EXPECT_EQ(job_.Transfer().RunServerPath(), "dst/2027/023000-2.jpg");
    EXPECT_NE(
        std::find(statuses_.begin(), statuses_.end(),
                  "Uploading snap-1.jpg as dst/2027/023000-2.jpg (the clock went back, and 023000.jpg is "
                  "on the server already)..."),
        statuses_.end());
    EXPECT_EQ(ReadBytes(folder / "023000.jpg"), "first");
    EXPECT_EQ(ReadBytes(folder / "023000-2.jpg"), "second");
    status = runAt(winter0230, "third");
    EXPECT_NE(status.find("Sent as 023000-3.jpg"), std::string::npos) << status;
    EXPECT_NE(status.find("Removed 1 older file."), std::string::npos) << status;
    EXPECT_FALSE(fs::exists(folder / "023000.jpg")) << "the oldest of three";
    status = runAt(winter0230 + 3600, "fourth");
    EXPECT_EQ(status, "Upload completed. Verified by size. Removed 1 older file.");
    std::set<std::string> left;
    for (const auto& entry : fs::directory_iterator(folder))
        left.insert(entry.path().filename().string());
    EXPECT_EQ(left, (std::set<std::string>{"023000-3.jpg", "033000.jpg"}));

    settings.HostFile = "%Y%m%d{ext}";
    settings.Publishing.Keep = 0;
    EXPECT_EQ(runAt(winter0230 + 7200, "day one"), "Upload completed. Verified by size.");
    EXPECT_EQ(runAt(winter0230 + 7260, "day two"),
              "Upload completed. Verified by size. It replaced the 20271031.jpg that was on the server.");
    EXPECT_EQ(ReadBytes(folder / "20271031.jpg"), "day two");

    const std::vector<TRunRecord> runs = THistoryLog(HistoryFilePath()).Recent(100);
    ASSERT_EQ(runs.size(), 6u);
    std::set<std::string> named;
    for (const TRunRecord& run : runs)
        named.insert(run.ServerFile);
    EXPECT_EQ(named,
              (std::set<std::string>{"dst/2027/023000.jpg", "dst/2027/023000-2.jpg", "dst/2027/023000-3.jpg",
                                     "dst/2027/033000.jpg", "dst/2027/20271031.jpg"}));
}

INSTANTIATE_TEST_SUITE_P(Servers, CameraServers,
                         ::testing::Values("vsftpd", "pyftpdlib", "proftpd", "pure-ftpd"),
                         [](const auto& info) {
                             std::string name = info.param;
                             name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
                             return name;
                         });

} // namespace
