// End to end against a real vsftpd on loopback, through the blocking client:
// what leaves the local disk is what lands on the server, and back.
#include "FtpClient.h"
#include "support/TestFiles.h"
#include "support/VsftpdServer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using testfiles::RandomBytes;
using testfiles::ReadFile;
using testfiles::WriteFile;

// One server is started for the whole suite, while each test gets a new fixture object and so its
// own client and its own local directory. A test sets the client's public fields, makes a blocking
// call and then compares files directly under the server's root with the local ones. TearDown does
// not clear the server's root, so the tests use different names there.
class VsftpdTransfers : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server_ = new VsftpdServer;
        std::string error;
        // A failed start is kept as text beside a null server_, so SetUp can fail each test with
        // the reason instead of using a server that is not there.
        if (!server_->Start(&error)) {
            startError_ = error;
            delete server_;
            server_ = nullptr;
        }
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }

    void SetUp() override {
        // A fatal failure here makes googletest skip the test body but still run TearDown, which
        // then finds an empty local_.
        ASSERT_NE(server_, nullptr) << startError_;
        // The process id separates runs that overlap, and the test name separates the tests of one
        // run.
        local_ =
            fs::temp_directory_path() / ("cadensend-e2e-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(local_);
        client_.HostName = "127.0.0.1";
        client_.Port = std::to_string(server_->Port());
        client_.UserName = server_->User();
        client_.PassWord = server_->Password();
        client_.Timeout = 60; // a hang guard for a loaded machine, not a speed check
    }
    void TearDown() override {
        // A test that stops at an ASSERT leaves its session open, while one that logged out itself
        // must not do so twice.
        if (client_.ControlOpen())
            client_.Logout();
        // With an error_code, remove_all reports a failure there instead of throwing out of
        // TearDown.
        std::error_code ignored;
        fs::remove_all(local_, ignored);
    }

    static VsftpdServer* server_;
    static std::string startError_;
    TFtpClient client_{nullptr};
    fs::path local_;
};

VsftpdServer* VsftpdTransfers::server_ = nullptr;
std::string VsftpdTransfers::startError_;

TEST_F(VsftpdTransfers, FilesOfEverySizeGoUpAndComeBackByteForByte) {
    ASSERT_TRUE(client_.Login()) << client_.GetErrorMessage();
    // An FTP session starts in ASCII type, where line ends may be converted, so the type is set
    // before random bytes are sent.
    ASSERT_TRUE(client_.ChangeType()) << client_.GetErrorMessage();
    const std::size_t sizes[] = {0, 1, 1024, 1025, 1u << 20, 64u << 20};
    for (std::size_t size : sizes) {
        SCOPED_TRACE(size);
        const std::string bytes = RandomBytes(size, static_cast<unsigned>(size) + 7);
        const std::string name = "file-" + std::to_string(size) + ".bin";
        WriteFile(local_ / name, bytes);

        client_.LocalFileName = (local_ / name).string();
        client_.HostFileName = name;
        ASSERT_TRUE(client_.Store()) << client_.GetErrorMessage();
        EXPECT_EQ(client_.GetTransferredBytes(), static_cast<std::int64_t>(size));
        // The comparison sits inside ASSERT_TRUE because ASSERT_EQ would print both strings on a
        // mismatch, up to 64 MiB each.
        ASSERT_TRUE(ReadFile(server_->Root() / name) == bytes) << "server copy differs";

        // HostFileName stays as it was, so Fetch asks for the file just stored, and the new local
        // name keeps the source out of the comparison.
        client_.LocalFileName = (local_ / (name + ".back")).string();
        ASSERT_TRUE(client_.Fetch()) << client_.GetErrorMessage();
        EXPECT_EQ(client_.GetTransferredBytes(), static_cast<std::int64_t>(size));
        ASSERT_TRUE(ReadFile(local_ / (name + ".back")) == bytes) << "downloaded copy differs";
    }
    EXPECT_TRUE(client_.Logout());
    EXPECT_FALSE(client_.ControlOpen());
}

TEST_F(VsftpdTransfers, WrongPasswordIsRefusedWithTheServersReply) {
    // The wrong password contains the right one, so the search below finds either of them in the
    // error text.
    client_.PassWord = server_->Password() + "x";
    EXPECT_FALSE(client_.Login());
    // The fourth character is a space, which marks a final reply line; a continuation line would
    // have a hyphen there.
    EXPECT_EQ(client_.GetErrorMessage().substr(0, 4), "530 ");
    EXPECT_EQ(client_.GetErrorMessage().find(server_->Password()), std::string::npos);
}

TEST_F(VsftpdTransfers, ChangeDirectoryThenStoreThere) {
    fs::create_directories(server_->Root() / "incoming");
    // The test process creates this directory, and the account the server writes as may be another
    // one.
    fs::permissions(server_->Root() / "incoming", fs::perms::all);
    WriteFile(local_ / "page.html", "<html>hello</html>\r\n");
    ASSERT_TRUE(client_.Login()) << client_.GetErrorMessage();
    client_.HostDirName = "incoming";
    ASSERT_TRUE(client_.ChangeDir()) << client_.GetErrorMessage();
    client_.HostFileName = "page.html";
    client_.LocalFileName = (local_ / "page.html").string();
    ASSERT_TRUE(client_.ChangeType());
    ASSERT_TRUE(client_.Store()) << client_.GetErrorMessage();
    EXPECT_EQ(ReadFile(server_->Root() / "incoming" / "page.html"), "<html>hello</html>\r\n");

    client_.HostDirName = "no-such-directory";
    EXPECT_FALSE(client_.ChangeDir());
    EXPECT_EQ(client_.GetErrorMessage().substr(0, 4), "550 ");
}

TEST_F(VsftpdTransfers, MissingServerFileLeavesTheLocalFileAsItWas) {
    WriteFile(local_ / "keep.txt", "precious");
    ASSERT_TRUE(client_.Login()) << client_.GetErrorMessage();
    client_.HostFileName = "does-not-exist.bin";
    client_.LocalFileName = (local_ / "keep.txt").string();
    EXPECT_FALSE(client_.Fetch());
    EXPECT_EQ(client_.GetErrorMessage().substr(0, 4), "550 ");
    EXPECT_EQ(ReadFile(local_ / "keep.txt"), "precious");
    // One entry means that keep.txt is alone in the directory.
    EXPECT_EQ(std::distance(fs::directory_iterator(local_), fs::directory_iterator()), 1)
        << "no partial or temporary file is left behind";
}

} // namespace
