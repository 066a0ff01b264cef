// Behind a NAT for real: ftpxfer in a network namespace of its own behind a
// router that masquerades its connections, the server (vsftpd, pyftpdlib) in
// another namespace with no route back to the client's network. Active mode
// cannot work there and must say so within its time-out; passive mode must
// move every byte both ways.
#include "support/ChildProcess.h"
#include "support/NetnsLab.h"
#include "support/ServerEnvFile.h"
#include "support/TestFiles.h"
#include "support/TestFtpServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// ftpxfer's own time-out (--timeout).
constexpr int kTimeoutSeconds = 10;
// Kills an ftpxfer that ignores its time-out; never reached by one that keeps it.
constexpr std::chrono::seconds kHangGuard{kTimeoutSeconds + 50};
constexpr const char* kPassivePorts = "40000-40999";

// Every line end and the bytes a text-mode transfer would touch, in a pattern
// of odd length so that pairs straddle every block boundary.
std::string LineEndBytes() {
    const std::string pattern("\r\n\n\r\0\r\r\n\n\r\x1a\xff\0\0a\r", 16);
    std::string bytes = "\n";
    while (bytes.size() < 200 * 1024 + 3)
        bytes += pattern.substr(0, 15);
    return bytes + "\r";
}

class BehindNat : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        std::string why;
        if (!NetnsLab::NamespacesAvailable(&why))
            GTEST_SKIP() << "network namespaces cannot be made here: " << why;
        std::string error;
        ASSERT_TRUE(lab_.Up(LabTopology::Nat, &error)) << error;
        server_ = MakeTestFtpServer(GetParam(), lab_.ServerSide(kPassivePorts));
        ASSERT_NE(server_, nullptr);
        ASSERT_TRUE(server_->Start(&error)) << error;
        local_ = MakeServerDir("cadensend-nat", &error);
        ASSERT_FALSE(local_.empty()) << error;
    }
    void TearDown() override {
        std::error_code ignored;
        if (!local_.empty())
            fs::remove_all(local_, ignored);
    }

    ChildResult Ftpxfer(const std::string& direction, const std::string& remote, const fs::path& local,
                        bool passive) {
        std::vector<std::string> argv = {FTPXFER_PATH, direction,
                                         "--host",     server_->Host(),
                                         "--port",     std::to_string(server_->Port()),
                                         "--user",     server_->User(),
                                         "--remote",   remote,
                                         "--local",    local.string(),
                                         "--timeout",  std::to_string(kTimeoutSeconds)};
        if (passive)
            argv.push_back("--passive");
        return lab_.Run(LabRole::Client, argv, {"FTP_PASSWORD=" + server_->Password()}, kHangGuard);
    }

    std::vector<std::string> LocalNames() const {
        std::vector<std::string> names;
        for (const fs::directory_entry& entry : fs::directory_iterator(local_))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // Declared first so it goes last: the server runs inside it.
    NetnsLab lab_;
    std::unique_ptr<TestFtpServer> server_;
    fs::path local_;
};

void ExpectFailedWithAReason(const ChildResult& run) {
    ASSERT_TRUE(run.started) << run.errorOutput;
    EXPECT_FALSE(run.killedByGuard) << "ftpxfer ran past its --timeout " << kTimeoutSeconds << " s:\n"
                                    << run.errorOutput;
    EXPECT_EQ(run.exitCode, 1) << run.errorOutput;
    const std::string reason = LastLine(run.errorOutput);
    EXPECT_FALSE(reason.empty());
    EXPECT_NE(reason, "transfer failed") << "a failure without the client's reason";
}

// The server can neither reach the address a PORT names nor accept it from a
// peer that is not the one it sees (the router): active mode ends with the
// server's or the client's reason, and nothing on either side looks moved.
TEST_P(BehindNat, ActiveModeFailsWithAReasonAndMovesNothing) {
    const std::string upload = testfiles::RandomBytes(256 * 1024, 13);
    testfiles::WriteFile(local_ / "up.bin", upload);
    ChildResult put = Ftpxfer("put", "up.bin", local_ / "up.bin", false);
    {
        SCOPED_TRACE("put");
        ExpectFailedWithAReason(put);
    }
    EXPECT_FALSE(fs::exists(server_->Root() / "up.bin"));

    testfiles::WriteFile(server_->Root() / "down.bin", testfiles::RandomBytes(256 * 1024, 14));
    testfiles::WriteFile(local_ / "down.bin", "the old content");
    ChildResult get = Ftpxfer("get", "down.bin", local_ / "down.bin", false);
    {
        SCOPED_TRACE("get");
        ExpectFailedWithAReason(get);
    }
    EXPECT_EQ(testfiles::ReadFile(local_ / "down.bin"), "the old content");
    EXPECT_EQ(LocalNames(), (std::vector<std::string>{"down.bin", "up.bin"})) << "no partial download left";
    EXPECT_EQ(testfiles::ReadFile(local_ / "up.bin"), upload);
}

TEST_P(BehindNat, PassiveModeMovesFilesByteForByteBothWays) {
    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        {"random.bin", testfiles::RandomBytes(3 * 1024 * 1024 + 1234, 7)},
        {"line-ends.bin", LineEndBytes()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testfiles::WriteFile(local_ / c.name, c.bytes);
        ChildResult put = Ftpxfer("put", c.name, local_ / c.name, true);
        ASSERT_FALSE(put.killedByGuard) << put.errorOutput;
        ASSERT_EQ(put.exitCode, 0) << put.errorOutput;
        EXPECT_TRUE(testfiles::ReadFile(server_->Root() / c.name) == c.bytes) << "the server's copy differs";

        const fs::path back = local_ / (std::string("back-") + c.name);
        ChildResult get = Ftpxfer("get", c.name, back, true);
        ASSERT_FALSE(get.killedByGuard) << get.errorOutput;
        ASSERT_EQ(get.exitCode, 0) << get.errorOutput;
        EXPECT_TRUE(testfiles::ReadFile(back) == c.bytes) << "the downloaded copy differs";
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, BehindNat, ::testing::ValuesIn(TestFtpServerKinds()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

} // namespace
