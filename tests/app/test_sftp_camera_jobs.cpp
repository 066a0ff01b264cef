// The camera and publishing job over SFTP against real servers (OpenSSH's
// sshd, python3-asyncssh): the same camera as over FTP, and the faults of
// either end: a folder that may not be made, a day folder of many other
// names, the server killed while it takes the fixed name, a link as the
// newest picture.
#include "AppFixture.h"
#include "CameraPictures.h"

#include "support/TestFiles.h"
#include "support/TestSftpServer.h"

#include "SftpClient.h"
#include "newestfile.h"
#include "publishplan.h"
#include "scheduledjob.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <map>
#include <memory>
#include <unistd.h>

using namespace apptest;
using namespace std::string_literals;

namespace {

constexpr int kKeep = 3;

std::map<std::string, std::unique_ptr<TestSftpServer>>& Servers() {
    static std::map<std::string, std::unique_ptr<TestSftpServer>> servers;
    return servers;
}

class SftpCameraEnvironment : public ::testing::Environment {
public:
    void TearDown() override { Servers().clear(); }
};
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new SftpCameraEnvironment);

// The server of a kind for the whole suite, or one of its own for a test
// that kills it.
class SftpCameraBase : public AppFixture {
protected:
    void StartWith(const std::string& kind, bool own) {
        TestSftpServer* server = nullptr;
        std::string error;
        if (own) {
            own_ = MakeTestSftpServer(kind);
            ASSERT_TRUE(own_->Start(&error)) << error;
            server = own_.get();
        } else {
            std::unique_ptr<TestSftpServer>& shared = Servers()[kind];
            if (!shared) {
                shared = MakeTestSftpServer(kind);
                if (!shared->Start(&error)) {
                    shared.reset();
                    FAIL() << error;
                }
            }
            server = shared.get();
        }
        server_ = server;
        pics_ = exeDir_ / "pics";
        fs::create_directories(pics_);
        sftp_.Timeout = 60; // a hang guard on a loaded machine
        sftp_.UseAgent = false;
        job_.UseTransport(ftp_);
        job_.UseSftp(sftp_);
        job_.OnStatus = [this](const std::string& text) { statuses_.push_back(text); };
        TJobSettings& job = fields_.Settings;
        job.Protocol = TProtocol::Sftp;
        job.KnownHostsFile = server_->KnownHosts().string();
        job.LocalDir = pics_.string() + "/";
        job.LocalFile = "snap-*.jpg";
        job.HostDir = "cam/%Y/%m/%d";
        job.HostFile = "%H%M%S{ext}";
        job.Interval = "1";
        job.Unit = TIntervalUnit::Second;
        job.OnlyIfChanged = true;
        job.Verify = TVerification::Size;
        job.Publishing.SettleSeconds = 1;
        job.Publishing.Keep = kKeep;
        job.Publishing.AlsoAs = "latest.jpg";
        fields_.Login = {server_->Host() + ":" + std::to_string(server_->Port()), server_->User(),
                         server_->Password()};
        fs::remove_all(Cam());
    }

    fs::path Cam() const { return server_->Root() / "cam"; }
    fs::path Today() const { return Cam() / DayFolder(std::time(nullptr)); }

    // One upload now, as "&Transfer now" makes it.
    void RunOnce() {
        statuses_.clear();
        job_.SetFields(fields_);
        job_.CheckFields(tcUpload);
    }
    const std::string& LastStatus() const {
        static const std::string none;
        return statuses_.empty() ? none : statuses_.back();
    }

    // A settled picture: written, then dated `ageSeconds` back.
    void Picture(const std::string& name, const std::string& bytes, int ageSeconds = 5) {
        WriteBytes(pics_ / name, bytes);
        Age(pics_ / name, ageSeconds);
    }
    static void Age(const fs::path& path, int ageSeconds) {
        fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::seconds(ageSeconds));
    }

    std::unique_ptr<TestSftpServer> own_;
    TestSftpServer* server_ = nullptr;
    fs::path pics_;
    TFtpClient ftp_{nullptr};
    TSftpClient sftp_{nullptr};
    TScheduledJob job_;
    TJobFields fields_;
    std::vector<std::string> statuses_;
};

class SftpCameraJobs : public SftpCameraBase, public ::testing::WithParamInterface<std::string> {
protected:
    void SetUp() override {
        AppFixture::SetUp();
        StartWith(GetParam(), false);
    }
};

TEST_P(SftpCameraJobs, PublishesOnlyWholeSettledPicturesDatedKeptAndAsLatest) {
    RunCameraAndCheck(job_, fields_, pics_, Cam(), statuses_, kKeep);
}

INSTANTIATE_TEST_SUITE_P(Servers, SftpCameraJobs, ::testing::Values("sshd", "asyncssh"),
                         [](const auto& info) { return info.param; });

// The faults against sshd, whose account is no root: a permission it lacks
// is denied.
class SftpCameraFaults : public SftpCameraBase {
protected:
    void SetUp() override {
        AppFixture::SetUp();
        StartWith("sshd", false);
    }
};

TEST_F(SftpCameraFaults, AFolderThatMayNotBeMadeFailsTheRunWithTheLevelAndTheReason) {
    fs::create_directories(Cam());
    fs::permissions(Cam(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
    Picture("snap-0001.jpg", "picture one");
    RunOnce();
    const std::string year = DayFolder(std::time(nullptr)).substr(0, 4);
    EXPECT_EQ(LastStatus(),
              "Upload failed: the folder cam/" + year + " could not be made: Permission denied.");
    EXPECT_FALSE(job_.Transfer().Succeeded());
    EXPECT_FALSE(fs::exists(Cam() / year));
    // Once it may, the next run makes every level.
    fs::permissions(Cam(), fs::perms::all);
    RunOnce();
    EXPECT_EQ(LastStatus().rfind("Upload completed", 0), 0u) << LastStatus();
    EXPECT_EQ(ReadBytes(Today() / "latest.jpg"), "picture one");
}

// A day folder of 20 000 other names and a few old pictures: the listing
// keeps only the template's names, and the oldest go; the others stay.
TEST_F(SftpCameraFaults, KeepingTheLastInAFolderOfManyOtherNames) {
    fs::create_directories(Today());
    fs::permissions(Today(), fs::perms::all);
    constexpr int kOthers = 20000;
    for (int i = 0; i < kOthers; ++i) {
        const std::string name = (Today() / ("other-" + std::to_string(i) + ".jpg")).string();
        const int fd = ::open(name.c_str(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0) << name;
        ::close(fd);
    }
    for (const char* old : {"000001.jpg", "000002.jpg", "000003.jpg", "000004.jpg"})
        WriteBytes(Today() / old, "old");
    // A folder of the template's shape is no picture, and stays.
    fs::create_directories(Today() / "000000.jpg");
    Picture("snap-0001.jpg", "picture one");
    RunOnce();
    EXPECT_EQ(LastStatus().rfind("Upload completed", 0), 0u) << LastStatus();
    EXPECT_NE(LastStatus().find("Published as latest.jpg. Removed 2 older files."), std::string::npos)
        << LastStatus();
    EXPECT_FALSE(fs::exists(Today() / "000001.jpg"));
    EXPECT_FALSE(fs::exists(Today() / "000002.jpg"));
    EXPECT_TRUE(fs::exists(Today() / "000003.jpg"));
    EXPECT_TRUE(fs::exists(Today() / "000004.jpg"));
    EXPECT_TRUE(fs::is_directory(Today() / "000000.jpg"));
    EXPECT_TRUE(fs::exists(Today() / "other-0.jpg"));
    EXPECT_TRUE(fs::exists(Today() / ("other-" + std::to_string(kOthers - 1) + ".jpg")));
}

// Written again between the choice and the upload: the run fails, and the
// copy under the templated name goes; the next run sends the new picture.
TEST_F(SftpCameraFaults, APictureWrittenAgainAfterItWasChosenIsNeverSentAsDone) {
    Picture("snap-0001.jpg", "picture one");
    bool again = true;
    job_.OnStatus = [this, &again](const std::string& text) {
        statuses_.push_back(text);
        if (text.rfind("Uploading ", 0) == 0 && again) {
            WriteBytes(pics_ / "snap-0001.jpg", "picture one, taken again");
            again = false;
        }
    };
    RunOnce();
    EXPECT_EQ(LastStatus().rfind("Upload failed: snap-0001.jpg changed after it was chosen", 0), 0u)
        << LastStatus();
    EXPECT_NE(LastStatus().find("the copy sent was removed from the server"), std::string::npos)
        << LastStatus();
    EXPECT_FALSE(job_.Transfer().Succeeded());
    EXPECT_FALSE(fs::exists(Today() / "latest.jpg"));
    std::vector<fs::path> left;
    for (const auto& entry : fs::directory_iterator(Today()))
        left.push_back(entry.path());
    EXPECT_TRUE(left.empty()) << left.size() << " left";
    Age(pics_ / "snap-0001.jpg", 5);
    RunOnce();
    EXPECT_EQ(LastStatus().rfind("Upload completed", 0), 0u) << LastStatus();
    EXPECT_EQ(ReadBytes(Today() / "latest.jpg"), "picture one, taken again");
}

// A name that comes round again: one on the server from before is
// replaced, and said; while the clock has gone back, the next free numbered
// name is taken, so the first picture stays.
TEST_F(SftpCameraFaults, ANameThatComesRoundAgainIsReplacedOrNumberedAndSaid) {
    TJobSettings& settings = fields_.Settings;
    settings.HostDir = "cam/%Y";
    settings.Publishing.Utc = true;
    settings.Publishing.Keep = 0;
    settings.Publishing.AlsoAs.clear();
    const std::time_t when = 1798921800; // 2027-01-02 20:30:00 UTC
    const fs::path folder = Cam() / "2027";
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms::all);
    WriteBytes(folder / "203000.jpg", "from before");
    const auto runAt = [&](const std::string& bytes) {
        Picture("snap-0001.jpg", bytes);
        TJobSettings job = settings;
        TPublishPlan plan;
        std::string problem;
        EXPECT_TRUE(PlanPublishing(job, when, WallClockNs(), plan, problem)) << problem;
        statuses_.clear();
        job_.Transfer().RunOverSftp(sftp_, job, fields_.Login, true, plan);
        return LastStatus();
    };
    EXPECT_EQ(runAt("first"),
              "Upload completed. Verified by size. It replaced the 203000.jpg that was on the server.");
    EXPECT_EQ(ReadBytes(folder / "203000.jpg"), "first");
    EXPECT_EQ(runAt("second"),
              "Upload completed. Verified by size. Sent as 203000-2.jpg: the clock went back, "
              "and 203000.jpg was on the server already.");
    EXPECT_EQ(job_.Transfer().RunServerPath(), "cam/2027/203000-2.jpg");
    EXPECT_NE(
        std::find(statuses_.begin(), statuses_.end(),
                  "Uploading snap-0001.jpg as cam/2027/203000-2.jpg (the clock went back, and 203000.jpg is "
                  "on the server already)..."),
        statuses_.end());
    EXPECT_EQ(ReadBytes(folder / "203000.jpg"), "first");
    EXPECT_EQ(ReadBytes(folder / "203000-2.jpg"), "second");
}

// A failure to remove is told, and the run still counts as done.
TEST_F(SftpCameraFaults, OldPicturesThatMayNotBeRemovedAreToldAndTheRunStillCounts) {
    fs::create_directories(Today());
    for (const char* old : {"000001.jpg", "000002.jpg", "000003.jpg", "000004.jpg"})
        WriteBytes(Today() / old, "old");
    fs::permissions(Today(), fs::perms::all);
    Picture("snap-0001.jpg", "picture one");
    fields_.Settings.Publishing.AlsoAs.clear();
    RunOnce();
    EXPECT_EQ(LastStatus().rfind("Upload completed", 0), 0u) << LastStatus();
    EXPECT_TRUE(job_.Transfer().Succeeded());
    EXPECT_NE(LastStatus().find("Removed 2 older files."), std::string::npos) << LastStatus();
    // The day folder is the account's to write, but a sticky bit keeps it
    // from removing root's files.
    for (const char* old : {"000005.jpg", "000006.jpg"})
        WriteBytes(Today() / old, "old");
    fs::permissions(Today(), fs::perms::all | fs::perms::sticky_bit);
    Picture("snap-0002.jpg", "picture two", 4);
    RunOnce();
    EXPECT_TRUE(job_.Transfer().Succeeded());
    EXPECT_NE(LastStatus().find(" Old files not removed: Cannot remove cam/"), std::string::npos)
        << LastStatus();
    EXPECT_NE(LastStatus().find(": Permission denied."), std::string::npos) << LastStatus();
    fs::permissions(Today(), fs::perms::all);
}

// The server dies while it takes the copy under the fixed name: the old
// fixed name stays whole, the dated picture arrived, and the status says
// what was not published. The next run, against no server, ends in bounded
// time with its reason.
class SftpCameraKilled : public SftpCameraBase {
protected:
    void SetUp() override {
        AppFixture::SetUp();
        StartWith("sshd", true);
    }
};

TEST_F(SftpCameraKilled, TheServerKilledInTheCopyLeavesTheOldFixedNameWhole) {
    fs::create_directories(Today());
    fs::permissions(Today(), fs::perms::all);
    const std::string old = "the old latest picture";
    WriteBytes(Today() / "latest.jpg", old);
    const std::string fresh = testfiles::RandomBytes(48 * 1024 * 1024, 5);
    Picture("snap-0001.jpg", fresh);
    // Killed from inside the copy, once a megabyte of it is on the server.
    bool killed = false;
    sftp_.OnProgress = [&](TObject*) {
        if (!killed && sftp_.HostFileName == "latest.jpg" && sftp_.GetByteCount() > 1024 * 1024)
            killed = server_->Signal(SIGKILL);
    };
    RunOnce();
    ASSERT_TRUE(killed) << "the copy was over before the server could be killed: " << LastStatus();
    EXPECT_TRUE(ReadBytes(Today() / "latest.jpg") == old) << "the fixed name was touched";
    EXPECT_TRUE(job_.Transfer().Succeeded());
    EXPECT_EQ(LastStatus().rfind("Upload completed", 0), 0u) << LastStatus();
    EXPECT_NE(LastStatus().find(" Not published as latest.jpg: "), std::string::npos) << LastStatus();
    bool dated = false;
    for (const auto& entry : fs::directory_iterator(Today()))
        dated = dated || (entry.path().filename() != "latest.jpg" && entry.path().extension() == ".jpg" &&
                          ReadBytes(entry.path()) == fresh);
    EXPECT_TRUE(dated) << "the dated picture arrived whole";

    Picture("snap-0002.jpg", "picture two", 4);
    const auto started = Clock::now();
    RunOnce();
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(60));
    EXPECT_EQ(LastStatus().rfind("Connection failed: ", 0), 0u) << LastStatus();
    EXPECT_TRUE(ReadBytes(Today() / "latest.jpg") == old) << "the fixed name was touched";
}

// A link as the newest picture is followed: the picture it names arrives.
// A link to nothing is passed over for the newest picture there is, and
// alone it leaves nothing to send, said so.
TEST_F(SftpCameraFaults, ALinkAsTheNewestPictureIsFollowedAndADanglingOneSkipped) {
    fs::create_directories(exeDir_ / "elsewhere");
    WriteBytes(exeDir_ / "elsewhere" / "real.bin", "the linked picture");
    Picture("snap-0001.jpg", "an older picture", 20);
    fs::create_symlink(exeDir_ / "elsewhere" / "real.bin", pics_ / "snap-0002.jpg");
    Age(exeDir_ / "elsewhere" / "real.bin", 10);
    RunOnce();
    EXPECT_EQ(LastStatus().rfind("Upload completed", 0), 0u) << LastStatus();
    EXPECT_EQ(ReadBytes(Today() / "latest.jpg"), "the linked picture");

    fs::remove(pics_ / "snap-0002.jpg");
    fs::create_symlink(pics_ / "gone.bin", pics_ / "snap-0003.jpg");
    RunOnce();
    EXPECT_EQ(ReadBytes(Today() / "latest.jpg"), "an older picture");

    fs::remove(pics_ / "snap-0001.jpg");
    RunOnce();
    EXPECT_EQ(LastStatus(), "No file matches snap-*.jpg in " + pics_.string() +
                                "/: snap-0003.jpg is a link to a file that is not there.");
    EXPECT_EQ(ReadBytes(Today() / "latest.jpg"), "an older picture");
}

} // namespace
