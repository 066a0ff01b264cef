// Uploads published whole against each real server (vsftpd, pyftpdlib):
// readers of the file in a loop (through FTP, and on the server's disk) while
// new versions replace it only ever get one whole version, and an upload that fails leaves the old file
// as it was and no temporary file behind.
#include "FtpClient.h"
#include "support/ScratchDir.h"
#include "support/TestFiles.h"
#include "support/TestFtpServer.h"

#include <gtest/gtest.h>

#include <iostream>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

using testfiles::RandomBytes;
using testfiles::ReadFile;
using testfiles::ScratchDir;
using testfiles::WriteFile;

const char kTarget[] = "camera.jpg";

void Aim(TFtpClient& client, const TestFtpServer& server) {
    client.HostName = server.Host();
    client.Port = std::to_string(server.Port());
    client.UserName = server.User();
    client.PassWord = server.Password();
    client.Timeout = 60; // a hang guard for a loaded machine, not a speed check
    // pyftpdlib 1.5.7 at times stops serving a connection when active-mode
    // data connections come and go this fast.
    client.Passive = true;
}

// Names in the folder that end in the temporary suffix.
std::vector<std::string> TemporaryFiles(const fs::path& folder) {
    const std::string suffix = TFtpClient(nullptr).AtomicSuffix;
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.size() >= suffix.size() &&
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            names.push_back(name);
    }
    return names;
}

// Reads the target over and over on a thread of its own and sorts every copy
// it gets: one of the versions, or not.
class LoopingReader {
public:
    using ReadLoop = std::function<void(LoopingReader&)>;

    explicit LoopingReader(const std::vector<std::string>& versions) : versions_(versions) {}
    ~LoopingReader() { Stop(); }

    void Start(ReadLoop loop) {
        thread_ = std::thread([this, loop] { loop(*this); });
    }
    void Stop() {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    bool Stopping() const { return stop_; }
    int WholeReads() const { return wholeReads_; }
    // Reads that were none of the versions, and reads that failed.
    std::vector<std::string> Faults() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return faults_;
    }

    void Sort(const std::string& copy) {
        for (const std::string& version : versions_) {
            if (copy == version) {
                ++wholeReads_;
                return;
            }
        }
        Fault("a copy of " + std::to_string(copy.size()) + " bytes is none of the versions");
    }
    void Fault(const std::string& text) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (faults_.size() < 10) // a reader in a tight loop repeats itself
            faults_.push_back(text);
    }

private:
    const std::vector<std::string>& versions_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<int> wholeReads_{0};
    mutable std::mutex mutex_;
    std::vector<std::string> faults_;
};

// A visitor through FTP, with a client of its own. vsftpd makes downloads
// wait for an upload's lock, so this one alone would not see a partial file
// there.
LoopingReader::ReadLoop DownloadInALoop(const TestFtpServer& server, const fs::path& local) {
    return [&server, local](LoopingReader& reader) {
        TFtpClient client(nullptr);
        Aim(client, server);
        client.HostFileName = kTarget;
        client.LocalFileName = local.string();
        if (!client.Login() || !client.ChangeType()) {
            reader.Fault("could not log in: " + client.GetErrorMessage());
            return;
        }
        while (!reader.Stopping()) {
            if (!client.Fetch()) {
                reader.Fault("download failed: " + client.GetErrorMessage());
                return;
            }
            reader.Sort(ReadFile(local));
        }
        client.Logout();
    };
}

// A visitor through a web server on the same machine: the file as it is on
// the server's disk.
LoopingReader::ReadLoop ReadFromDiskInALoop(const fs::path& file) {
    return [file](LoopingReader& reader) {
        while (!reader.Stopping())
            reader.Sort(ReadFile(file));
    };
}

// The server's account may replace what the test put there.
void GiveToFolderOwner(const fs::path& path) {
    struct stat owner {};
    if (::stat(path.parent_path().c_str(), &owner) == 0)
        (void)!::chown(path.c_str(), owner.st_uid, owner.st_gid);
}

// A small file system mounted on a server folder, so that an upload runs out
// of space part of the way through, as on a full disk.
class SmallDisk {
public:
    SmallDisk(const fs::path& folder, const std::string& size) : folder_(folder) {
        fs::create_directory(folder);
        struct stat owner {};
        ::stat(folder.parent_path().c_str(), &owner);
        const std::string options = "size=" + size + ",mode=0755,uid=" + std::to_string(owner.st_uid) +
                                    ",gid=" + std::to_string(owner.st_gid);
        mounted_ = ::mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
    }
    ~SmallDisk() {
        if (mounted_)
            ::umount2(folder_.c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    bool Mounted() const { return mounted_; }

private:
    fs::path folder_;
    bool mounted_ = false;
};

// One server of each kind for the whole suite, started when a test first
// needs it; a server that failed to start is not tried again.
class AtomicUploads : public ::testing::TestWithParam<std::string> {
protected:
    static void TearDownTestSuite() { servers_.Clear(); }

    void SetUp() override {
        server_ = servers_.Get(GetParam());
        ASSERT_NE(server_, nullptr) << servers_.StartError(GetParam());
        ASSERT_FALSE(local_.Path().empty());
        Aim(writer_, *server_);
        writer_.AtomicUpload = true;
        writer_.HostFileName = kTarget;
    }
    void TearDown() override {
        if (writer_.ControlOpen())
            writer_.Logout();
    }

    // Uploads the bytes to the target in the server folder `dir` (relative
    // to the login folder, empty for that folder itself).
    bool Upload(const std::string& dir, const std::string& bytes) {
        const fs::path local = local_.Path() / "upload.bin";
        WriteFile(local, bytes);
        writer_.LocalFileName = local.string();
        writer_.HostDirName = dir;
        return writer_.Login() && writer_.ChangeDir() && writer_.ChangeType() && writer_.Store() &&
               writer_.Logout();
    }

    static SharedTestFtpServers servers_;
    TestFtpServer* server_ = nullptr;
    ScratchDir local_{"cadensend-atomic"};
    TFtpClient writer_{nullptr};
};

SharedTestFtpServers AtomicUploads::servers_;

TEST_P(AtomicUploads, ReaderGetsOnlyWholeVersionsWhileUploadsReplaceTheFile) {
    // Sizes apart so that a cut-off copy of one is never another; large
    // enough that a download and an upload overlap.
    std::vector<std::string> versions;
    for (unsigned i = 0; i < 4; ++i)
        versions.push_back(RandomBytes((2u << 20) + i * 300007u, 40 + i));
    WriteFile(server_->Root() / kTarget, versions[0]);
    GiveToFolderOwner(server_->Root() / kTarget);
    ASSERT_TRUE(writer_.Login()) << writer_.GetErrorMessage();
    ASSERT_TRUE(writer_.ChangeType()) << writer_.GetErrorMessage();

    LoopingReader downloads(versions);
    LoopingReader diskReads(versions);
    downloads.Start(DownloadInALoop(*server_, local_.Path() / "reader.bin"));
    diskReads.Start(ReadFromDiskInALoop(server_->Root() / kTarget));
    // Enough uploads that both readers read many times while they run,
    // bounded for a machine where a reader hardly gets a turn.
    const int kReads = 12;
    const fs::path local = local_.Path() / "upload.bin";
    writer_.LocalFileName = local.string();
    std::size_t last = 0;
    int uploads = 0;
    const int downloadsBefore = downloads.WholeReads();
    const int diskReadsBefore = diskReads.WholeReads();
    const auto enough = [&] {
        return uploads >= kReads && downloads.WholeReads() - downloadsBefore >= kReads &&
               diskReads.WholeReads() - diskReadsBefore >= kReads;
    };
    for (; uploads < 400 && !enough(); ++uploads) {
        last = static_cast<std::size_t>(uploads + 1) % versions.size();
        WriteFile(local, versions[last]);
        ASSERT_TRUE(writer_.Store()) << writer_.GetErrorMessage();
        if (!downloads.Faults().empty() || !diskReads.Faults().empty())
            break;
    }
    const int downloadsDuring = downloads.WholeReads() - downloadsBefore;
    const int diskReadsDuring = diskReads.WholeReads() - diskReadsBefore;
    downloads.Stop();
    diskReads.Stop();

    EXPECT_EQ(downloads.Faults(), std::vector<std::string>{}) << "through FTP";
    EXPECT_EQ(diskReads.Faults(), std::vector<std::string>{}) << "on the server's disk";
    EXPECT_GE(downloadsDuring, kReads) << "too few downloads during " << uploads << " uploads";
    EXPECT_GE(diskReadsDuring, kReads) << "too few reads from disk during " << uploads << " uploads";
    EXPECT_TRUE(ReadFile(server_->Root() / kTarget) == versions[last])
        << "the last version is not on the server";
    EXPECT_EQ(TemporaryFiles(server_->Root()), std::vector<std::string>{});
    EXPECT_TRUE(writer_.Logout());
}

TEST_P(AtomicUploads, FailedUploadLeavesTheOldFileAndNoTemporaryFile) {
    const std::string oldVersion = RandomBytes(20000, 7);
    const std::string newVersion = RandomBytes(1u << 20, 8);

    {
        SCOPED_TRACE("the disk fills up part of the way through the upload");
        const fs::path folder = server_->Root() / "full";
        SmallDisk disk(folder, "256k");
        ASSERT_TRUE(disk.Mounted()) << "could not mount a small file system on " << folder;
        WriteFile(folder / kTarget, oldVersion);
        GiveToFolderOwner(folder / kTarget);
        EXPECT_FALSE(Upload("full", newVersion));
        EXPECT_FALSE(writer_.GetErrorMessage().empty());
        EXPECT_TRUE(ReadFile(folder / kTarget) == oldVersion) << "the old file changed";
        EXPECT_EQ(TemporaryFiles(folder), std::vector<std::string>{});
        if (writer_.ControlOpen())
            writer_.Logout();
    }
    {
        SCOPED_TRACE("the server cannot rename onto the target, nor delete it (a folder of that name)");
        const fs::path folder = server_->Root() / "blocked";
        fs::create_directories(folder / kTarget);
        fs::permissions(folder, fs::perms::all);
        EXPECT_FALSE(Upload("blocked", newVersion));
        EXPECT_FALSE(writer_.GetErrorMessage().empty());
        EXPECT_TRUE(fs::is_directory(folder / kTarget));
        EXPECT_EQ(TemporaryFiles(folder), std::vector<std::string>{});
    }
}

// An upload given up part of the way (as "S&top" gives it up) has its
// temporary file deleted on the same connection, which then still works;
// the old file stays as it was.
TEST_P(AtomicUploads, AbandonedUploadLeavesTheOldFileAndNoTemporaryFile) {
    const std::string oldVersion = RandomBytes(20000, 9);
    WriteFile(server_->Root() / kTarget, oldVersion);
    GiveToFolderOwner(server_->Root() / kTarget);
    const fs::path local = local_.Path() / "upload.bin";
    WriteFile(local, RandomBytes(32u << 20, 10));
    writer_.LocalFileName = local.string();
    // A hang guard: a loaded machine may keep a server from answering within
    // the default; that bound has a test of its own.
    writer_.AbandonWaitMs = 30000;
    std::vector<std::string> trace;
    writer_.OnDisplay = [&trace](TObject*, std::string& line) { trace.push_back(line); };
    // Given up once the server is storing the data: pyftpdlib answers no
    // STOR whose data connection broke before it accepted it (the request
    // is then aborted after AbandonWaitMs, and the file may remain).
    const fs::path temporary = server_->Root() / (std::string(kTarget) + writer_.AtomicSuffix);
    writer_.OnProgress = [this, temporary](TObject*, std::int64_t count, bool&) {
        std::error_code error;
        if (count > (1 << 20) && fs::file_size(temporary, error) > 0 && !error && !writer_.Abandoning())
            writer_.AbandonRequest();
    };
    ASSERT_TRUE(writer_.Login()) << writer_.GetErrorMessage();
    ASSERT_TRUE(writer_.ChangeType()) << writer_.GetErrorMessage();
    EXPECT_FALSE(writer_.Store());
    EXPECT_EQ(writer_.GetErrorMessage(), "426 Operation aborted.");
    EXPECT_FALSE(writer_.AtomicTempMayRemain());
    EXPECT_TRUE(ReadFile(server_->Root() / kTarget) == oldVersion) << "the old file changed";
    EXPECT_EQ(TemporaryFiles(server_->Root()), std::vector<std::string>{});
    EXPECT_TRUE(writer_.Logout()) << writer_.GetErrorMessage();
    if (HasFailure())
        for (const std::string& line : trace)
            std::cout << line << "\n";
}

INSTANTIATE_TEST_SUITE_P(Servers, AtomicUploads, ::testing::ValuesIn(TestFtpServerKinds()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

} // namespace
