// A local disk that fills up during a download from each real server
// (vsftpd, pyftpdlib): the client, the command-line driver and curl all
// report it, ours with the cause rather than the server's account of the cut
// connection. The file is larger than what loopback buffers hold, so that the
// server is still sending when the client gives up. The old file stays whole,
// nothing is left beside it, and the same session then downloads where there
// is room.
#include "FtpClient.h"
#include "support/ChildProcess.h"
#include "support/PrivateTmpfs.h"
#include "support/ScratchDir.h"
#include "support/TestFiles.h"
#include "support/TestFtpServer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

const std::string kOld = "precious: the local file before the download";
const std::string kNoSpace = "426 Error writing local file: No space left on device";

std::set<std::string> Entries(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.insert(entry.path().filename().string());
    return names;
}

class LocalFileFaults : public ::testing::TestWithParam<std::string> {
protected:
    static void TearDownTestSuite() { servers_.Clear(); }

    void SetUp() override {
        server_ = servers_.Get(GetParam());
        ASSERT_NE(server_, nullptr) << servers_.StartError(GetParam());
        ASSERT_FALSE(scratch_.Path().empty());
        // Four pages: the old file takes one, the download's replacement
        // runs out after three.
        full_ = std::make_unique<PrivateTmpfs>(scratch_.Path() / "full", "16k");
        if (!full_->Mounted())
            GTEST_SKIP() << full_->Problem();
        testfiles::WriteFile(full_->Path() / "local.bin", kOld);
        testfiles::WriteFile(server_->Root() / "big.bin", kBig);
    }
    void TearDown() override {
        if (server_ != nullptr)
            fs::remove(server_->Root() / "big.bin");
    }

    void ExpectOldFileAlone() {
        EXPECT_EQ(testfiles::ReadFile(full_->Path() / "local.bin"), kOld);
        EXPECT_EQ(Entries(full_->Path()), std::set<std::string>{"local.bin"}) << "nothing left beside it";
    }

    static SharedTestFtpServers servers_;
    inline static const std::string kBig = testfiles::RandomBytes(8 * 1024 * 1024, 9);
    TestFtpServer* server_ = nullptr;
    testfiles::ScratchDir scratch_;
    std::unique_ptr<PrivateTmpfs> full_;
};

SharedTestFtpServers LocalFileFaults::servers_;

TEST_P(LocalFileFaults, AFullDiskIsNamedAndTheNextDownloadWorks) {
    TFtpClient client(nullptr);
    client.HostName = server_->Host();
    client.Port = std::to_string(server_->Port());
    client.UserName = server_->User();
    client.PassWord = server_->Password();
    client.HostFileName = "big.bin";
    client.Timeout = 60; // a hang guard for a loaded machine
    ASSERT_TRUE(client.Login()) << client.GetErrorMessage();
    ASSERT_TRUE(client.ChangeType()) << client.GetErrorMessage();
    client.LocalFileName = (full_->Path() / "local.bin").string();
    EXPECT_FALSE(client.Fetch());
    EXPECT_EQ(client.GetErrorMessage(), kNoSpace);
    EXPECT_EQ(client.GetRequestError(), 426);
    ExpectOldFileAlone();

    client.LocalFileName = (scratch_.Path() / "roomy.bin").string();
    ASSERT_TRUE(client.Fetch()) << client.GetErrorMessage();
    EXPECT_TRUE(testfiles::ReadFile(client.LocalFileName) == kBig);
    client.Logout();
}

TEST_P(LocalFileFaults, AFullDiskIsNamedByFtpxferAndByCurl) {
    const ChildResult ours =
        RunChild({FTPXFER_PATH, "get", "--host", server_->Host(), "--port", std::to_string(server_->Port()),
                  "--user", server_->User(), "--remote", "big.bin", "--local",
                  (full_->Path() / "local.bin").string(), "--timeout", "60"},
                 {"FTP_PASSWORD=" + server_->Password()}, std::chrono::seconds(120));
    ASSERT_TRUE(ours.started);
    EXPECT_FALSE(ours.killedByGuard);
    EXPECT_EQ(ours.exitCode, 1);
    EXPECT_EQ(LastLine(ours.errorOutput), kNoSpace);
    ExpectOldFileAlone();

    // The password goes in a file only this user may read, not on a command line.
    const fs::path config = scratch_.Path() / "curl.cfg";
    testfiles::WriteFile(config, "user = \"" + server_->User() + ":" + server_->Password() + "\"\n");
    fs::permissions(config, fs::perms::owner_read | fs::perms::owner_write);
    const std::string url = "ftp://" + server_->Host() + ":" + std::to_string(server_->Port()) + "/big.bin";
    const ChildResult curl = RunChild({"curl", "-sS", "--max-time", "60", "-K", config.string(), "-o",
                                       (full_->Path() / "curl.bin").string(), url},
                                      {}, std::chrono::seconds(120));
    ASSERT_TRUE(curl.started);
    EXPECT_EQ(curl.exitCode, 23) << curl.errorOutput; // CURLE_WRITE_ERROR
    EXPECT_NE(curl.errorOutput.find("Failure writing output to destination"), std::string::npos)
        << curl.errorOutput;
}

// The driver refuses a FIFO as its source at once, without a writer at the
// other end.
TEST_P(LocalFileFaults, AFifoEndsFtpxferAtOnce) {
    const fs::path fifo = scratch_.Path() / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
    const ChildResult ours = RunChild({FTPXFER_PATH, "put", "--host", server_->Host(), "--port",
                                       std::to_string(server_->Port()), "--user", server_->User(), "--remote",
                                       "pipe.bin", "--local", fifo.string(), "--timeout", "60"},
                                      {"FTP_PASSWORD=" + server_->Password()}, std::chrono::seconds(120));
    ASSERT_TRUE(ours.started);
    EXPECT_FALSE(ours.killedByGuard);
    EXPECT_EQ(ours.exitCode, 1);
    EXPECT_EQ(LastLine(ours.errorOutput),
              "426 Unable to open local file " + fifo.string() + ": not a regular file (a FIFO)");
    EXPECT_FALSE(fs::exists(server_->Root() / "pipe.bin"));
}

INSTANTIATE_TEST_SUITE_P(Servers, LocalFileFaults, ::testing::Values("vsftpd", "pyftpdlib"));

} // namespace
