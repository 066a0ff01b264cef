// End to end against each real server on loopback (vsftpd, pyftpdlib),
// through the blocking client: what leaves the local disk is what lands on the
// server, and back, whatever the bytes.
#include "FtpClient.h"
#include "support/TestFiles.h"
#include "support/TestFtpServer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace std::string_literals;

namespace {

using testfiles::RandomBytes;
using testfiles::ReadFile;
using testfiles::WriteFile;

// One server of each kind for the whole suite, started when a test first
// needs it; a server that failed to start is not tried again.
class ServerTransfers : public ::testing::TestWithParam<std::string> {
protected:
    // Runs after the suite's last test, for all server kinds together: servers_ is static, so it
    // outlives the fixture object that each test gets.
    static void TearDownTestSuite() { servers_.Clear(); }

    void SetUp() override {
        server_ = servers_.Get(GetParam());
        ASSERT_NE(server_, nullptr) << servers_.StartError(GetParam());
        // mkdtemp replaces the six X characters in place, so it needs a writable buffer, and
        // pattern holds the real directory name afterwards.
        std::string pattern = (fs::temp_directory_path() / "cadensend-e2e-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        local_ = pattern;
        client_.HostName = server_->Host();
        client_.Port = std::to_string(server_->Port());
        client_.UserName = server_->User();
        client_.PassWord = server_->Password();
        client_.Timeout = 60; // a hang guard for a loaded machine, not a speed check
    }
    // GoogleTest calls this even when an assertion in SetUp failed, so the client may never have
    // connected and local_ may still be empty; both are checked first.
    void TearDown() override {
        if (client_.ControlOpen())
            client_.Logout();
        // With an error_code, remove_all reports a failed removal there instead of throwing out of
        // the teardown.
        std::error_code ignored;
        if (!local_.empty())
            fs::remove_all(local_, ignored);
    }

    // Sends the bytes up as `name`, checks the server's copy, fetches it back
    // into a new local file and checks that copy too.
    void RoundTrip(const std::string& name, const std::string& bytes) {
        WriteFile(local_ / name, bytes);
        client_.LocalFileName = (local_ / name).string();
        client_.HostFileName = name;
        ASSERT_TRUE(client_.Store()) << client_.GetErrorMessage();
        EXPECT_EQ(client_.GetTransferredBytes(), static_cast<std::int64_t>(bytes.size()));
        // Compared inside ASSERT_TRUE rather than with ASSERT_EQ, so that a mismatch does not
        // print both strings, which can be 64 MiB each.
        ASSERT_TRUE(ReadFile(server_->Root() / name) == bytes) << "server copy differs";

        // The separate name keeps the sent file out of the way: a fetch that wrote nothing could
        // not pass by finding the original bytes.
        client_.LocalFileName = (local_ / (name + ".back")).string();
        ASSERT_TRUE(client_.Fetch()) << client_.GetErrorMessage();
        EXPECT_EQ(client_.GetTransferredBytes(), static_cast<std::int64_t>(bytes.size()));
        ASSERT_TRUE(ReadFile(local_ / (name + ".back")) == bytes) << "downloaded copy differs";
    }

    static SharedTestFtpServers servers_;
    TestFtpServer* server_ = nullptr;
    TFtpClient client_{nullptr};
    fs::path local_;
};

SharedTestFtpServers ServerTransfers::servers_;

// Line ends and NUL in every position and in runs, so that a translating
// transfer type or a lost byte at a block edge shows.
std::string LineEndSoup(std::size_t size, unsigned seed) {
    static const char kAlphabet[] = {'\r', '\n', '\0', 'x'};
    const std::string random = RandomBytes(size, seed);
    std::string bytes(size, '\0');
    // The cast matters where char is signed: byte 0xFF would be -1, and -1 % 4 is -1, outside the
    // table. As unsigned char it is 255, and 255 % 4 = 3 picks 'x'.
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = kAlphabet[static_cast<unsigned char>(random[i]) % 4];
    // The s suffix keeps the NUL inside the tail, which a plain literal would end at. The result
    // is size + 6 bytes long: 70000 gives 70006.
    return "\r\n"s + bytes + "\n\r\0\r"s;
}

TEST_P(ServerTransfers, FilesOfEverySizeGoUpAndComeBackByteForByte) {
    ASSERT_TRUE(client_.Login()) << client_.GetErrorMessage();
    ASSERT_TRUE(client_.ChangeType()) << client_.GetErrorMessage();
    const std::size_t sizes[] = {0, 1, 1024, 1025, 1u << 20, (3u << 20) + 5, 64u << 20};
    for (std::size_t size : sizes) {
        SCOPED_TRACE(size);
        RoundTrip("file-" + std::to_string(size) + ".bin",
                  RandomBytes(size, static_cast<unsigned>(size) + 7));
        // A failed ASSERT inside RoundTrip only returns from RoundTrip, so the loop has to stop
        // itself.
        if (HasFatalFailure())
            return;
    }
    EXPECT_TRUE(client_.Logout());
    EXPECT_FALSE(client_.ControlOpen());
}

TEST_P(ServerTransfers, LineEndsAndNulBytesGoUpAndComeBackUnchanged) {
    struct Case {
        const char* name;
        std::string bytes;
    };
    // Entries containing NUL need the s suffix: "\0"s is one byte, while a plain "\0" would
    // convert to an empty string and test nothing.
    const std::vector<Case> cases = {
        {"cr", "\r"},
        {"lf", "\n"},
        {"crlf", "\r\n"},
        {"nul", "\0"s},
        {"lfcr", "\n\r"},
        {"runs", "\r\r\r\n\n\n\r\n\r\n\r\n\0\0\0\n\r\n\r"s},
        {"crlf-first-cr-last", "\r\nline\rone\ntwo\r\n\0three\r"s},
        {"nul-first-crlf-last", "\0text\n\0\r\n"s},
        {"soup-across-blocks", LineEndSoup(70000, 3)},
    };
    ASSERT_TRUE(client_.Login()) << client_.GetErrorMessage();
    ASSERT_TRUE(client_.ChangeType()) << client_.GetErrorMessage();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RoundTrip(std::string(c.name) + ".bin", c.bytes);
        if (HasFatalFailure())
            return;
    }
}

TEST_P(ServerTransfers, WrongPasswordIsRefusedWithTheServersReply) {
    client_.PassWord = server_->Password() + "x";
    EXPECT_FALSE(client_.Login());
    // A space after the code marks the last or only line of an FTP reply; a hyphen there would
    // announce more lines.
    EXPECT_EQ(client_.GetErrorMessage().substr(0, 4), "530 ");
    // The password sent is the real one plus "x", so this search also catches a message that
    // echoes what was sent.
    EXPECT_EQ(client_.GetErrorMessage().find(server_->Password()), std::string::npos);
}

TEST_P(ServerTransfers, ChangeDirectoryThenStoreThere) {
    fs::create_directories(server_->Root() / "incoming");
    // Opened to everyone so that the server can write here even if it runs under another account
    // than the test.
    fs::permissions(server_->Root() / "incoming", fs::perms::all);
    WriteFile(local_ / "page.html", "<html>hello</html>\r\n");
    ASSERT_TRUE(client_.Login()) << client_.GetErrorMessage();
    client_.HostDirName = "incoming";
    ASSERT_TRUE(client_.ChangeDir()) << client_.GetErrorMessage();
    client_.HostFileName = "page.html";
    client_.LocalFileName = (local_ / "page.html").string();
    ASSERT_TRUE(client_.ChangeType());
    ASSERT_TRUE(client_.Store()) << client_.GetErrorMessage();
    // HostFileName was a bare name, so finding the file under incoming shows that the directory
    // change governed the upload.
    EXPECT_EQ(ReadFile(server_->Root() / "incoming" / "page.html"), "<html>hello</html>\r\n");

    client_.HostDirName = "no-such-directory";
    EXPECT_FALSE(client_.ChangeDir());
    EXPECT_EQ(client_.GetErrorMessage().substr(0, 4), "550 ");
}

TEST_P(ServerTransfers, MissingServerFileLeavesTheLocalFileAsItWas) {
    WriteFile(local_ / "keep.txt", "precious");
    ASSERT_TRUE(client_.Login()) << client_.GetErrorMessage();
    client_.HostFileName = "does-not-exist.bin";
    // The target already exists, so a Fetch that truncated it before the server accepted the
    // request would lose "precious".
    client_.LocalFileName = (local_ / "keep.txt").string();
    EXPECT_FALSE(client_.Fetch());
    EXPECT_EQ(client_.GetErrorMessage().substr(0, 4), "550 ");
    EXPECT_EQ(ReadFile(local_ / "keep.txt"), "precious");
    EXPECT_EQ(std::distance(fs::directory_iterator(local_), fs::directory_iterator()), 1)
        << "no partial or temporary file is left behind";
}

// The lambda uses the server kind as the test name's suffix, so each kind must be unique and hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Servers, ServerTransfers, ::testing::ValuesIn(TestFtpServerKinds()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

} // namespace
