// The SFTP client's requests on names against real servers (OpenSSH's sshd,
// python3-asyncssh): folders made (or found there), folders listed within
// bounds however many names they hold, files removed, and a file renamed
// over another; each refusal with its text and the session still usable.
#include "SftpClient.h"
#include "support/AsyncsshServer.h"
#include "support/ScratchDir.h"
#include "support/SftpClientFor.h"
#include "support/TestFiles.h"
#include "support/TestSftpServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

std::unique_ptr<TestSftpServer>& Shared(const std::string& kind) {
    static std::unique_ptr<TestSftpServer> sshd, asyncssh;
    return kind == "sshd" ? sshd : asyncssh;
}

class SftpFolderEnvironment : public ::testing::Environment {
public:
    void TearDown() override {
        Shared("sshd").reset();
        Shared("asyncssh").reset();
    }
};
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new SftpFolderEnvironment);

class SftpFolders : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        std::unique_ptr<TestSftpServer>& server = Shared(GetParam());
        if (!server) {
            server = MakeTestSftpServer(GetParam());
            std::string error;
            if (!server->Start(&error)) {
                server.reset();
                FAIL() << error;
            }
        }
        server_ = server.get();
        client_.HostName = server_->Host();
        client_.Port = std::to_string(server_->Port());
        client_.UserName = server_->User();
        client_.PassWord = server_->Password();
        client_.KnownHostsFiles = {server_->KnownHosts().string()};
        client_.UseAgent = false;
        client_.Timeout = 30;
        ASSERT_TRUE(client_.Login()) << client_.GetErrorMessage();
        // Each test in a folder of its own on the shared server.
        dir_ = std::string(::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::replace(dir_.begin(), dir_.end(), '/', '-');
        fs::remove_all(Here());
        fs::create_directories(Here());
        fs::permissions(Here(), fs::perms::all);
        client_.HostDirName = dir_;
    }
    void TearDown() override {
        if (server_ != nullptr) {
            std::error_code ignored;
            fs::permissions(Here(), fs::perms::all, ignored);
            fs::remove_all(Here(), ignored);
        }
    }

    fs::path Here() const { return server_->Root() / dir_; }

    bool MakeDir(const std::string& name) {
        client_.HostFileName = name;
        return client_.MakeDir();
    }

    std::vector<std::string> Listed() const {
        std::vector<std::string> names;
        for (const TSftpName& entry : client_.GetListing())
            names.push_back(entry.name);
        std::sort(names.begin(), names.end());
        return names;
    }

    TestSftpServer* server_ = nullptr;
    TSftpClient client_{nullptr};
    std::string dir_;
};

TEST_P(SftpFolders, MakesFoldersAndTakesOneThatIsThereAsMade) {
    EXPECT_TRUE(MakeDir("2027")) << client_.GetErrorMessage();
    EXPECT_TRUE(fs::is_directory(Here() / "2027"));
    EXPECT_TRUE(MakeDir("2027")) << client_.GetErrorMessage();
    EXPECT_TRUE(MakeDir("2027/01")) << client_.GetErrorMessage();
    EXPECT_TRUE(fs::is_directory(Here() / "2027" / "01"));
    // A full path is taken as it is (asyncssh's server shows its root as /).
    const std::string full = GetParam() == "asyncssh" ? "/" + dir_ + "/abs" : (Here() / "abs").string();
    EXPECT_TRUE(MakeDir(full)) << client_.GetErrorMessage();
    EXPECT_TRUE(fs::is_directory(Here() / "abs"));

    // A file of that name is not a folder, nor is a missing parent made.
    testfiles::WriteFile(Here() / "a-file", "x");
    const struct {
        const char* name;
        const char* said;
    } refused[] = {{"a-file", "Cannot make the folder "}, {"missing/child", "Cannot make the folder "}};
    for (const auto& row : refused) {
        EXPECT_FALSE(MakeDir(row.name)) << row.name;
        EXPECT_EQ(client_.GetRequestError(), sftpErrorServer);
        EXPECT_EQ(client_.GetErrorMessage().rfind(row.said + dir_ + "/" + row.name + ": ", 0), 0u)
            << client_.GetErrorMessage();
        EXPECT_TRUE(fs::is_regular_file(Here() / "a-file"));
    }
    EXPECT_TRUE(client_.Connected());
}

// asyncssh's server runs as root here, and nothing is denied to root.
TEST_P(SftpFolders, AFolderThatMayNotBeMadeIsRefusedWithTheReason) {
    const bool denied = GetParam() == "sshd";
    fs::permissions(Here(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
    EXPECT_EQ(MakeDir("2027"), !denied);
    if (denied) {
        EXPECT_EQ(client_.GetErrorMessage(), "Cannot make the folder " + dir_ + "/2027: Permission denied");
        EXPECT_FALSE(fs::exists(Here() / "2027"));
    }
    // The session goes on.
    fs::permissions(Here(), fs::perms::all);
    EXPECT_TRUE(MakeDir("2028")) << client_.GetErrorMessage();
}

TEST_P(SftpFolders, ListsTheFolderThroughTheFilterWithoutDotsAndWithAttributes) {
    testfiles::WriteFile(Here() / "203015.jpg", std::string(1234, 'j'));
    testfiles::WriteFile(Here() / "203016.jpg", "");
    testfiles::WriteFile(Here() / "latest.jpg", "");
    fs::create_directories(Here() / "sub");
    ASSERT_TRUE(client_.List()) << client_.GetErrorMessage();
    EXPECT_EQ(Listed(), (std::vector<std::string>{"203015.jpg", "203016.jpg", "latest.jpg", "sub"}));
    for (const TSftpName& entry : client_.GetListing()) {
        if (entry.name == "203015.jpg") {
            EXPECT_EQ(entry.attributes.size, 1234u);
            EXPECT_TRUE(entry.attributes.IsRegular());
            EXPECT_TRUE(entry.attributes.hasTimes);
        }
        if (entry.name == "sub") {
            EXPECT_TRUE(entry.attributes.IsDirectory());
        }
    }
    EXPECT_FALSE(client_.ListingCut());

    client_.ListFilter = [](const std::string& name) { return name.size() == 10 && name[0] == '2'; };
    ASSERT_TRUE(client_.List()) << client_.GetErrorMessage();
    EXPECT_EQ(Listed(), (std::vector<std::string>{"203015.jpg", "203016.jpg"}));

    client_.HostDirName = dir_ + "/no-such-folder";
    EXPECT_FALSE(client_.List());
    EXPECT_EQ(client_.GetErrorMessage(),
              "Cannot list the folder " + dir_ + "/no-such-folder: No such file or directory");
    EXPECT_TRUE(client_.GetListing().empty());
    client_.HostDirName = dir_;
    EXPECT_TRUE(client_.List()) << client_.GetErrorMessage();
}

// A folder of 100 000 names is read to its end in bounded time, and no more
// of it is kept than asked for; the names kept are still the filter's. The
// slower python server gets a fifth of them.
TEST_P(SftpFolders, AHugeFolderIsListedWithinItsBounds) {
    const int kNames = GetParam() == "sshd" ? 100000 : 20000;
    for (int i = 0; i < kNames; ++i) {
        const std::string name = (Here() / ("f" + std::to_string(i))).string();
        const int fd = ::open(name.c_str(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0) << name;
        ::close(fd);
    }
    client_.ListFilter = [](const std::string& name) { return name.back() == '7'; };
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(client_.List()) << client_.GetErrorMessage();
    EXPECT_EQ(client_.GetListing().size(), static_cast<std::size_t>(kNames / 10));
    EXPECT_FALSE(client_.ListingCut());

    client_.MostListed = 500;
    ASSERT_TRUE(client_.List()) << client_.GetErrorMessage();
    EXPECT_EQ(client_.GetListing().size(), 500u);
    EXPECT_TRUE(client_.ListingCut());
    for (const TSftpName& entry : client_.GetListing())
        EXPECT_EQ(entry.name.back(), '7') << entry.name;
    // Bounded, not timed: well inside the client's own time-out for all of it.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(120));
    // The handle was given back: the session goes on.
    client_.HostFileName = "f7";
    EXPECT_TRUE(client_.Remove()) << client_.GetErrorMessage();
}

TEST_P(SftpFolders, RemovesFilesAndSaysWhyNot) {
    testfiles::WriteFile(Here() / "old.jpg", "old");
    client_.HostFileName = "old.jpg";
    EXPECT_TRUE(client_.Remove()) << client_.GetErrorMessage();
    EXPECT_FALSE(fs::exists(Here() / "old.jpg"));
    EXPECT_FALSE(client_.Remove());
    EXPECT_EQ(client_.GetErrorMessage(), "Cannot remove " + dir_ + "/old.jpg: No such file or directory");
    EXPECT_TRUE(client_.Connected());
}

TEST_P(SftpFolders, RenamesOverAnExistingFile) {
    testfiles::WriteFile(Here() / "latest.jpg", "old picture");
    testfiles::WriteFile(Here() / "fresh.tmp", "new picture");
    client_.RenameFromName = "fresh.tmp";
    client_.HostFileName = "latest.jpg";
    ASSERT_TRUE(client_.Rename()) << client_.GetErrorMessage();
    EXPECT_EQ(testfiles::ReadFile(Here() / "latest.jpg"), "new picture");
    EXPECT_FALSE(fs::exists(Here() / "fresh.tmp"));
    // Onto a free name too; and a missing source leaves the target alone.
    client_.RenameFromName = "latest.jpg";
    client_.HostFileName = "moved.jpg";
    ASSERT_TRUE(client_.Rename()) << client_.GetErrorMessage();
    EXPECT_EQ(testfiles::ReadFile(Here() / "moved.jpg"), "new picture");
    client_.RenameFromName = "no-such.tmp";
    EXPECT_FALSE(client_.Rename());
    EXPECT_NE(
        client_.GetErrorMessage().find("Cannot rename " + dir_ + "/no-such.tmp to " + dir_ + "/moved.jpg"),
        std::string::npos)
        << client_.GetErrorMessage();
    EXPECT_EQ(testfiles::ReadFile(Here() / "moved.jpg"), "new picture");
}

INSTANTIATE_TEST_SUITE_P(Servers, SftpFolders, ::testing::Values("sshd", "asyncssh"));

// A server without posix-rename: the target is removed only once STAT has
// found the file to take its place, so a rename whose source is missing
// costs nothing.
TEST(SftpRenameWithoutPosixRename, ReplacesTheTargetOnlyWithAFileThatIsThere) {
    AsyncsshServer server(std::vector<std::string>{"--no-posix-rename"});
    std::string error;
    ASSERT_TRUE(server.Start(&error)) << error;
    TSftpClient client(nullptr);
    PointAt(client, server);
    client.Timeout = 30;
    ASSERT_TRUE(client.Login()) << client.GetErrorMessage();
    ASSERT_FALSE(client.OffersPosixRename());
    testfiles::WriteFile(server.Root() / "latest.jpg", "old picture");
    client.RenameFromName = "no-such.tmp";
    client.HostFileName = "latest.jpg";
    EXPECT_FALSE(client.Rename());
    EXPECT_EQ(client.GetErrorMessage(), "Cannot rename no-such.tmp to latest.jpg: No such file or directory");
    EXPECT_EQ(testfiles::ReadFile(server.Root() / "latest.jpg"), "old picture");
    testfiles::WriteFile(server.Root() / "fresh.tmp", "new picture");
    client.RenameFromName = "fresh.tmp";
    ASSERT_TRUE(client.Rename()) << client.GetErrorMessage();
    EXPECT_EQ(testfiles::ReadFile(server.Root() / "latest.jpg"), "new picture");
    EXPECT_FALSE(fs::exists(server.Root() / "fresh.tmp"));
}

} // namespace
