// A download over an existing file honours that file: refused where this
// process may not write it, and the replacement keeps its owner, group and
// mode as far as this process may give them. Runs as root (the tests change
// owners and take on another user's identity on a thread of their own).

#include "FtpTestLoop.h"
#include "LocalFile.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace ftptest;
using namespace ftploop;
namespace fs = std::filesystem;

namespace {

// Ids that need no account: only root gives files to them.
constexpr uid_t kOtherUid = 47011;
constexpr gid_t kOtherGid = 47012;

struct Identity {
    uid_t uid;
    gid_t gid;
    std::vector<gid_t> groups;
};

Identity Nobody() {
    const passwd* entry = ::getpwnam("nobody");
    if (entry == nullptr)
        return {65534, 65534, {65534}};
    return {entry->pw_uid, entry->pw_gid, {entry->pw_gid}};
}

struct RunResult {
    bool ran = false;
    std::string output;
};

// Runs work on a thread whose effective user and groups are `who`'s (the
// real user stays root, so only a check of the effective user refuses what
// `who` may not do), and which the client's own threads inherit. The raw
// system calls change the calling thread only; the C library's wrappers would
// change every thread of the process. No fork: a child of a process with
// threads (the scripted server's) may find a lock held for ever, which the
// sanitizers' allocator made happen.
RunResult RunAs(const Identity& who, const std::function<std::string()>& work) {
    RunResult result;
    std::thread worker([&] {
        if (::syscall(SYS_setgroups, who.groups.size(), who.groups.data()) != 0 ||
            ::syscall(SYS_setresgid, -1, who.gid, -1) != 0 ||
            ::syscall(SYS_setresuid, -1, who.uid, -1) != 0) {
            result.output = "could not take on the identity";
            return;
        }
        result.output = work();
        result.ran = true;
    });
    worker.join();
    return result;
}

struct stat StatOf(const fs::path& path) {
    struct stat entry {};
    ::stat(path.c_str(), &entry);
    return entry;
}

class DownloadPermissions : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(::geteuid(), 0u) << "these tests change owners: run them as root";
        ASSERT_FALSE(scratch_.Path().empty());
        // A folder the other user may write in.
        dir_ = scratch_.Path() / "folder";
        fs::create_directory(dir_);
        ASSERT_EQ(::chown(dir_.c_str(), nobody_.uid, nobody_.gid), 0);
        fs::permissions(scratch_.Path(), static_cast<fs::perms>(0755));
        fs::permissions(dir_, static_cast<fs::perms>(0755));
        target_ = dir_ / "target.bin";
    }

    // The server's side of a download of "f" that sends `bytes`.
    static std::vector<Step> Download(const std::string& bytes) {
        return Join(
            {LoginScript(),
             {Expect("PORT *"), Send("200 PORT ok\r\n"), Expect("RETR f"), Send("150 go\r\n"), ConnectData(),
              SendData(bytes), CloseData(), Send("226 done\r\n"), WaitForClientClose()}});
    }

    Identity nobody_ = Nobody();
    ScratchDir scratch_;
    fs::path dir_;
    fs::path target_;
};

TEST_F(DownloadPermissions, ReadOnlyFileIsNotReplacedByAnotherUser) {
    testfiles::WriteFile(target_, "old content");
    ASSERT_EQ(::chown(target_.c_str(), nobody_.uid, nobody_.gid), 0);
    fs::permissions(target_, static_cast<fs::perms>(0444));

    // Nothing is sent after PORT: the local file is opened before RETR.
    FakeFtpServer server(
        Join({LoginScript(), {Expect("PORT *"), Send("200 PORT ok\r\n"), WaitForClientClose()}}));
    server.Start();
    const RunResult child = RunAs(nobody_, [&] {
        TFtpClient client(nullptr);
        Aim(client, server);
        client.HostFileName = "f";
        client.LocalFileName = target_.string();
        client.Timeout = 30;
        if (!client.Login())
            return "login failed: " + client.GetErrorMessage();
        const bool fetched = client.Fetch();
        return std::string(fetched ? "fetched" : "refused") + "|" + std::to_string(client.GetRequestError()) +
               "|" + client.GetErrorMessage();
    });
    ASSERT_TRUE(child.ran) << child.output;
    EXPECT_TRUE(server.Finish());
    EXPECT_EQ(child.output,
              "refused|550|Unable to open local file " + target_.string() + ": Permission denied");

    EXPECT_EQ(testfiles::ReadFile(target_), "old content");
    const struct stat after = StatOf(target_);
    EXPECT_EQ(after.st_mode & 07777, 0444u);
    EXPECT_EQ(after.st_uid, nobody_.uid);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), {}), 1) << "no replacement left beside it";
    EXPECT_EQ(server.Commands().size(), 3u) << "USER, PASS, PORT and no RETR";
}

// Root gives the new file to the old file's owner and group; the set-ID bits,
// which a change of owner clears, come back with the mode.
TEST_F(DownloadPermissions, RootKeepsTheOwnerGroupAndModeOfTheOldFile) {
    for (const mode_t mode : {0640u, 06750u}) {
        SCOPED_TRACE(mode);
        testfiles::WriteFile(target_, "old content");
        ASSERT_EQ(::chown(target_.c_str(), kOtherUid, kOtherGid), 0);
        ASSERT_EQ(::chmod(target_.c_str(), mode), 0);
        const ino_t oldInode = StatOf(target_).st_ino;

        FakeFtpServer server(Download("new content"));
        server.Start();
        {
            TFtpClient client(nullptr);
            Aim(client, server);
            client.HostFileName = "f";
            client.LocalFileName = target_.string();
            ASSERT_TRUE(client.Login()) << client.GetErrorMessage();
            ASSERT_TRUE(client.Fetch()) << client.GetErrorMessage();
        } // closing the control connection ends the server's script
        EXPECT_TRUE(server.Finish());

        EXPECT_EQ(testfiles::ReadFile(target_), "new content");
        const struct stat after = StatOf(target_);
        EXPECT_NE(after.st_ino, oldInode) << "a replacement, not the old file rewritten";
        EXPECT_EQ(after.st_uid, kOtherUid);
        EXPECT_EQ(after.st_gid, kOtherGid);
        EXPECT_EQ(after.st_mode & 07777, mode);
    }
}

// A user who may write the file but not give it away keeps what it may: the
// group (it is a member), not the owner, and so not the set-user-ID bit.
TEST_F(DownloadPermissions, AnotherUserKeepsTheGroupButNotTheOwner) {
    testfiles::WriteFile(target_, "old content");
    ASSERT_EQ(::chown(target_.c_str(), kOtherUid, kOtherGid), 0);
    ASSERT_EQ(::chmod(target_.c_str(), 06666), 0);
    Identity member = nobody_;
    member.groups.push_back(kOtherGid);

    const RunResult child = RunAs(member, [&] {
        std::string error;
        auto file = TLocalFile::CreateReplacement(target_.string(), 16, &error);
        if (!file)
            return "refused: " + error;
        if (!file->WriteAll("new content", 11) || !file->Commit(&error))
            return "failed: " + error;
        return file->OwnershipNote();
    });
    ASSERT_TRUE(child.ran) << child.output;
    EXPECT_EQ(child.output, "the replacement of " + target_.string() + " could not keep owner " +
                                std::to_string(kOtherUid) + ": Operation not permitted");

    EXPECT_EQ(testfiles::ReadFile(target_), "new content");
    const struct stat after = StatOf(target_);
    EXPECT_EQ(after.st_uid, member.uid);
    EXPECT_EQ(after.st_gid, kOtherGid);
    EXPECT_EQ(after.st_mode & 07777, 02666u);
}

} // namespace
