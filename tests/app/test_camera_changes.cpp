// A camera job whose picture changes under it: written again, cut short or
// deleted between the choice and the upload, unreadable; and what "only if
// changed" sends when the newest file is the same name with new content, a
// link re-pointed, or an older file touched again.
#include "AppFixture.h"

#include "UnprivilegedFiles.h"
#include "support/TestFiles.h"
#include "support/TestFtpServer.h"

#include "scheduledjob.h"

#include <fcntl.h>
#include <functional>
#include <sys/stat.h>

using namespace apptest;

namespace {

// A file written `agoSeconds` before now, so that it counts as settled.
void Settled(const fs::path& path, const std::string& bytes, int agoSeconds = 30) {
    WriteBytes(path, bytes);
    const timespec at{std::time(nullptr) - agoSeconds, 0};
    const timespec times[2] = {at, at};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// In place, as a camera that truncates and writes again does.
void InPlace(const fs::path& path, const std::string& bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
}

class CameraChanges : public AppFixture {
protected:
    static void TearDownTestSuite() { servers_.Clear(); }

    void SetUp() override {
        server_ = servers_.Get("vsftpd");
        ASSERT_NE(server_, nullptr) << servers_.StartError("vsftpd");
        AppFixture::SetUp();
        pics_ = exeDir_ / "pics";
        fs::create_directories(pics_);
        up_ = server_->Root() / "changes";
        ftp_.Timeout = 60; // a hang guard on a loaded machine
        job_.UseTransport(ftp_);
        job_.OnStatus = [this](const std::string& text) {
            statuses_.push_back(text);
            if (text.rfind("Uploading ", 0) == 0 && duringRun_) {
                auto action = std::move(duringRun_);
                duringRun_ = nullptr;
                action();
            }
        };
        TJobSettings& job = fields_.Settings;
        job.LocalDir = pics_.string() + "/";
        job.LocalFile = "snap*.jpg";
        job.HostDir = "changes";
        job.HostFile = "{name}-%H%M%S{ext}";
        job.Encryption = TEncryption::Off;
        job.Passive = true;
        job.Publishing.SettleSeconds = 2;
        job.Publishing.Utc = true;
        fields_.Login = {server_->Host() + ":" + std::to_string(server_->Port()), server_->User(),
                         server_->Password()};
        Empty();
    }

    // The server writes as its own user.
    void Empty() {
        fs::remove_all(up_);
        fs::create_directories(up_);
        fs::permissions(up_, fs::perms::all);
    }

    std::string Run() {
        statuses_.clear();
        job_.SetFields(fields_);
        job_.CheckFields(tcUpload);
        return statuses_.empty() ? "" : statuses_.back();
    }

    std::set<std::string> OnServer() const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(up_))
            names.insert(entry.path().filename().string());
        return names;
    }

    static SharedTestFtpServers servers_;
    TestFtpServer* server_ = nullptr;
    fs::path pics_;
    fs::path up_;
    TFtpClient ftp_{nullptr};
    TScheduledJob job_;
    TJobFields fields_;
    std::vector<std::string> statuses_;
    std::function<void()> duringRun_;
};

SharedTestFtpServers CameraChanges::servers_;

struct ChangeRow {
    const char* name;
    std::function<void(const fs::path&)> change; // between the choice and the upload
    const char* status;                          // the start of the run's end
};

// What went is the version chosen or nothing: a run whose file changed after
// the choice counts as failed, leaves no copy under the name it made, and
// the next run sends the file as it is then.
TEST_F(CameraChanges, AFileChangedAfterItWasChosenIsNeverSentAsDone) {
    const std::string picture = testfiles::RandomBytes(200000, 7);
    const ChangeRow rows[] = {
        {"WrittenAgainInPlaceHalfWay",
         [&](const fs::path& file) { InPlace(file, picture.substr(0, picture.size() / 2)); },
         "Upload failed: snap.jpg changed after it was chosen"},
        {"CutShort", [&](const fs::path& file) { fs::resize_file(file, 1000); },
         "Upload failed: snap.jpg changed after it was chosen"},
        {"Deleted", [&](const fs::path& file) { fs::remove(file); },
         "Upload failed: Unable to open local file"},
    };
    for (const ChangeRow& row : rows) {
        SCOPED_TRACE(row.name);
        Empty();
        const fs::path file = pics_ / "snap.jpg";
        Settled(file, picture);
        duringRun_ = [&] { row.change(file); };
        const std::string status = Run();
        EXPECT_EQ(status.rfind(row.status, 0), 0u) << status;
        EXPECT_FALSE(job_.Transfer().Succeeded());
        for (const std::string& name : OnServer())
            ADD_FAILURE() << "left on the server: " << name;

        Settled(file, picture + "again");
        const std::string next = Run();
        EXPECT_EQ(next.rfind("Upload completed", 0), 0u) << next;
        const std::set<std::string> sent = OnServer();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(ReadBytes(up_ / *sent.begin()), picture + "again");
    }
}

// Each tick: whether it sent, and what the server then holds. "&Start" takes
// the newest file as it is then as sent.
TEST_F(CameraChanges, OnlyIfChangedSendsNewContentARepointedLinkAndATouchedOlderFile) {
    TJobSettings& job = fields_.Settings;
    job.HostFile = "latest.jpg";
    job.OnlyIfChanged = true;
    job.Interval = "1";
    job.Unit = TIntervalUnit::Second;
    Settled(pics_ / "snap-0.jpg", "zero", 100);
    Settled(pics_ / "snap-1.jpg", "one", 50);
    job_.SetFields(fields_);
    job_.Start();
    const auto tick = [&] {
        statuses_.clear();
        job_.Tick();
        for (const std::string& status : statuses_) {
            if (status.rfind("Upload completed", 0) == 0)
                return ReadBytes(up_ / "latest.jpg");
        }
        return std::string("(not sent)");
    };
    EXPECT_EQ(tick(), "(not sent)") << "the newest file as it was at the start";
    InPlace(pics_ / "snap-1.jpg", "one again");
    Settled(pics_ / "snap-1.jpg", "one again", 20);
    EXPECT_EQ(tick(), "one again") << "the same name with new content";
    Settled(pics_ / "snap-0.jpg", "zero", 10);
    EXPECT_EQ(tick(), "zero") << "an older file touched again is the newest";
    EXPECT_EQ(tick(), "(not sent)");
    job_.Stop();

    // A link the camera points at each new shot: its target is what changes.
    job.LocalFile = "last*.jpg";
    Settled(pics_ / "a.jpg", "picture a", 40);
    Settled(pics_ / "b.jpg", "picture b", 30);
    fs::create_symlink("a.jpg", pics_ / "lastsnap.jpg");
    job_.SetFields(fields_);
    job_.Start();
    EXPECT_EQ(tick(), "(not sent)");
    fs::remove(pics_ / "lastsnap.jpg");
    fs::create_symlink("b.jpg", pics_ / "lastsnap.jpg");
    EXPECT_EQ(tick(), "picture b");
    EXPECT_EQ(tick(), "(not sent)");
    fs::remove(pics_ / "lastsnap.jpg");
    fs::create_symlink("a.jpg", pics_ / "lastsnap.jpg");
    EXPECT_EQ(tick(), "picture a");
    job_.Stop();
}

// A picture the job may not read is told for what it is; the schedule's
// next run sends it once it may.
TEST_F(CameraChanges, AnUnreadablePictureIsToldAndTheNextRunWorks) {
    const fs::path file = pics_ / "snap.jpg";
    Settled(file, "private picture");
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
    fs::permissions(pics_, fs::perms::all);
    std::string status;
    {
        const TUnprivilegedFiles asNobody;
        status = Run();
    }
    EXPECT_EQ(
        status.rfind("Upload failed: Unable to open local file " + file.string() + ": Permission denied", 0),
        0u)
        << status;
    EXPECT_TRUE(OnServer().empty());
    fs::permissions(file, fs::perms::all);
    status = Run();
    EXPECT_EQ(status.rfind("Upload completed", 0), 0u) << status;
    EXPECT_EQ(OnServer().size(), 1u);
}

} // namespace
