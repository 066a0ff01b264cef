// The low-speed rule on a real link: a real server (vsftpd, pyftpdlib) behind
// a veth pair shaped to 512 kbit/s (tbf, both directions). A rule well below
// the link's rate never cuts a transfer; one above it cuts both directions
// within a few seconds, as curl's --speed-limit does on the same link. An
// upload is measured by what the server acknowledged: the kernel's send
// buffer takes far more at once than the link carries, and must not count,
// neither in the rule nor in the upload's count of bytes moved.
#include "FtpClient.h"
#include "support/ChildProcess.h"
#include "support/NetnsLab.h"
#include "support/ServerEnvFile.h"
#include "support/TestFiles.h"
#include "support/TestFtpServer.h"
#include "support/TlsTestPki.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <sched.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// 64 000 bytes a second, after a burst of 64 KiB the shaper lets through.
const char* const kRate = "512kbit";
constexpr std::int32_t kWindow = 2;
// A tenth of the link's rate, and five times more than it carries.
constexpr std::int64_t kWellBelow = 12800;
constexpr std::int64_t kAbove = 640000;
constexpr std::chrono::seconds kHangGuard{90};

void RunInNetns(const std::string& netns, const std::function<void()>& body) {
    std::string failure;
    std::thread visitor([&] {
        const std::string path = "/run/netns/" + netns;
        const int ns = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (ns < 0 || ::setns(ns, CLONE_NEWNET) != 0) {
            failure = "cannot enter " + path;
            if (ns >= 0)
                ::close(ns);
            return;
        }
        ::close(ns);
        body();
    });
    visitor.join();
    ASSERT_TRUE(failure.empty()) << failure;
}

class ShapedLink : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        std::string why;
        if (!NetnsLab::NamespacesAvailable(&why))
            GTEST_SKIP() << "network namespaces cannot be made here: " << why;
        std::string error;
        ASSERT_TRUE(lab_.Up(LabTopology::Link, &error, kRate)) << error;
        server_ = MakeTestFtpServer(GetParam(), lab_.ServerSide("42000-42999"));
        ASSERT_NE(server_, nullptr);
        ASSERT_TRUE(server_->Start(&error)) << error;
        local_ = MakeServerDir("cadensend-shaped", &error);
        ASSERT_FALSE(local_.empty()) << error;
    }
    void TearDown() override {
        std::error_code ignored;
        if (!local_.empty())
            fs::remove_all(local_, ignored);
    }

    void Configure(TFtpClient& client, std::int64_t limit) {
        client.HostName = server_->Host();
        client.Port = std::to_string(server_->Port());
        client.UserName = server_->User();
        client.PassWord = server_->Password();
        client.Timeout = 30;
        client.Passive = true;
        client.SpeedLimit = limit;
        client.SpeedTime = kWindow;
    }

    // Log in, move the file, log out; how long the move took. An upload goes
    // to "up-NAME", a download to the local "down-NAME".
    bool Move(TFtpClient& client, bool upload, const std::string& name, std::chrono::milliseconds* took) {
        client.HostFileName = upload ? "up-" + name : name;
        client.LocalFileName = (local_ / (upload ? name : "down-" + name)).string();
        if (!client.Login() || !client.ChangeType())
            return false;
        const auto start = std::chrono::steady_clock::now();
        const bool moved = upload ? client.Store() : client.Fetch();
        *took =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        if (client.ControlOpen())
            client.Logout();
        return moved;
    }

    ChildResult Curl(bool upload, const std::string& name, std::int64_t limit) {
        const std::string url = "ftp://" + server_->Host() + ":" + std::to_string(server_->Port()) + "/" +
                                (upload ? "curl-" : "") + name;
        std::vector<std::string> argv = {"curl",
                                         "--silent",
                                         "--show-error",
                                         "--speed-limit",
                                         std::to_string(limit),
                                         "--speed-time",
                                         std::to_string(kWindow),
                                         "--user",
                                         server_->User() + ":" + server_->Password()};
        if (upload)
            argv.insert(argv.end(), {"--upload-file", (local_ / name).string(), url});
        else
            argv.insert(argv.end(), {"--output", (local_ / ("curl-" + name)).string(), url});
        return lab_.Run(LabRole::Client, argv, {}, kHangGuard);
    }

    NetnsLab lab_; // declared first so it goes last: the server runs inside it
    std::unique_ptr<TestFtpServer> server_;
    fs::path local_;
};

// Three seconds at the link's rate after the burst: more than a window.
const std::string kSteady = testfiles::RandomBytes(256 * 1024, 31);
// Half a minute at the link's rate.
const std::string kBig = testfiles::RandomBytes(2 * 1024 * 1024, 32);

TEST_P(ShapedLink, ARuleWellBelowTheLinksRateNeverCuts) {
    testfiles::WriteFile(server_->Root() / "steady.bin", kSteady);
    testfiles::WriteFile(local_ / "steady.bin", kSteady);
    RunInNetns(lab_.Namespace(LabRole::Client), [&] {
        TFtpClient client(nullptr);
        Configure(client, kWellBelow);
        for (const bool upload : {false, true}) {
            SCOPED_TRACE(upload ? "upload" : "download");
            std::chrono::milliseconds took{};
            EXPECT_TRUE(Move(client, upload, "steady.bin", &took)) << client.GetErrorMessage();
            EXPECT_GT(took, std::chrono::seconds(kWindow)) << "the link is not as slow as it should be";
            EXPECT_TRUE(testfiles::ReadFile(upload ? server_->Root() / "up-steady.bin"
                                                   : local_ / "down-steady.bin") == kSteady);
        }
    });
}

TEST_P(ShapedLink, ARuleAboveTheLinksRateCutsBothWaysAsCurlDoes) {
    testfiles::WriteFile(server_->Root() / "big.bin", kBig);
    testfiles::WriteFile(local_ / "big.bin", kBig);
    RunInNetns(lab_.Namespace(LabRole::Client), [&] {
        TFtpClient client(nullptr);
        for (const bool upload : {false, true}) {
            SCOPED_TRACE(upload ? "upload" : "download");
            std::chrono::milliseconds took{};
            Configure(client, kAbove);
            EXPECT_FALSE(Move(client, upload, "big.bin", &took));
            EXPECT_EQ(client.GetErrorMessage().rfind("426 Transfer too slow: ", 0), 0u)
                << client.GetErrorMessage();
            EXPECT_LT(took, std::chrono::seconds(15)) << "the whole file would take half a minute";
            EXPECT_FALSE(client.ControlOpen());
            if (!upload) {
                EXPECT_FALSE(fs::exists(local_ / "down-big.bin")) << "a cut download left its file";
            }
            std::cout << "[ measured ] " << GetParam() << (upload ? " upload" : " download") << " cut after "
                      << took.count() << " ms: " << client.GetErrorMessage() << "\n";

            const ChildResult curl = Curl(upload, "big.bin", kAbove);
            EXPECT_EQ(curl.exitCode, 28) << "curl: operation too slow; " << curl.errorOutput;
            std::cout << "[ measured ] curl" << (upload ? " upload" : " download") << " exit "
                      << curl.exitCode << " after "
                      << std::chrono::duration_cast<std::chrono::milliseconds>(curl.elapsed).count()
                      << " ms\n";
        }
        // The same object, with the rule at its default, moves the next file.
        std::chrono::milliseconds took{};
        Configure(client, kDefaultSpeedLimit);
        client.SpeedTime = kDefaultSpeedTime;
        testfiles::WriteFile(local_ / "next.bin", "the next run\n");
        EXPECT_TRUE(Move(client, true, "next.bin", &took)) << client.GetErrorMessage();
        EXPECT_EQ(testfiles::ReadFile(server_->Root() / "up-next.bin"), "the next run\n");
    });
}

// Under TLS the upload's count is ciphertext the server acknowledged; the
// rule must still see the link's rate and nothing of the send buffer.
TEST_P(ShapedLink, UnderTlsARuleAboveTheLinksRateCutsBothWays) {
    static tlstest::TestPki pki;
    static const tlstest::CertificateFiles files = pki.MakeServer("shaped", tlstest::LeafOptions{});
    std::unique_ptr<TestFtpServer> tlsServer = MakeTestFtpServer(GetParam(), lab_.ServerSide("43000-43999"),
                                                                 ServerTls{files.certificate, files.key});
    ASSERT_NE(tlsServer, nullptr);
    std::string error;
    ASSERT_TRUE(tlsServer->Start(&error)) << error;
    server_ = std::move(tlsServer);
    testfiles::WriteFile(server_->Root() / "big.bin", kBig);
    testfiles::WriteFile(local_ / "big.bin", kBig);
    RunInNetns(lab_.Namespace(LabRole::Client), [&] {
        TFtpClient client(nullptr);
        for (const bool upload : {false, true}) {
            SCOPED_TRACE(upload ? "upload" : "download");
            std::chrono::milliseconds took{};
            Configure(client, kAbove);
            client.TlsMode = ftpTlsRequired;
            client.TlsPinnedSha256 = files.sha256;
            EXPECT_FALSE(Move(client, upload, "big.bin", &took));
            EXPECT_EQ(client.GetErrorMessage().rfind("426 Transfer too slow: ", 0), 0u)
                << client.GetErrorMessage();
            EXPECT_LT(took, std::chrono::seconds(15)) << "the whole file would take half a minute";
            std::cout << "[ measured ] " << GetParam() << " TLS" << (upload ? " upload" : " download")
                      << " cut after " << took.count() << " ms: " << client.GetErrorMessage() << "\n";
        }
        std::chrono::milliseconds took{};
        Configure(client, kWellBelow);
        testfiles::WriteFile(local_ / "next.bin", "the next run\n");
        EXPECT_TRUE(Move(client, true, "next.bin", &took)) << client.GetErrorMessage();
        EXPECT_TRUE(client.DataProtected());
        EXPECT_EQ(testfiles::ReadFile(server_->Root() / "up-next.bin"), "the next run\n");
    });
}

// Under TLS an upload's count is plaintext handed over less the ciphertext
// still undelivered: it may trail the server's file by a record's framing,
// never lead it by more than the server has yet to write.
TEST_P(ShapedLink, UnderTlsAnUploadCountsWhatTheServerHolds) {
    static tlstest::TestPki pki;
    static const tlstest::CertificateFiles files = pki.MakeServer("shaped", tlstest::LeafOptions{});
    std::unique_ptr<TestFtpServer> tlsServer = MakeTestFtpServer(GetParam(), lab_.ServerSide("43000-43999"),
                                                                 ServerTls{files.certificate, files.key});
    ASSERT_NE(tlsServer, nullptr);
    std::string error;
    ASSERT_TRUE(tlsServer->Start(&error)) << error;
    server_ = std::move(tlsServer);
    testfiles::WriteFile(local_ / "steady.bin", kSteady);
    const fs::path copy = server_->Root() / "up-steady.bin";
    constexpr std::int64_t kAhead = 64 * 1024;
    constexpr std::int64_t kBehind = 48 * 1024;
    int midway = 0;
    RunInNetns(lab_.Namespace(LabRole::Client), [&] {
        TFtpClient client(nullptr);
        Configure(client, kWellBelow);
        client.TlsMode = ftpTlsRequired;
        client.TlsPinnedSha256 = files.sha256;
        client.OnProgress = [&](TObject*, std::int64_t count, bool&) {
            std::error_code missing;
            const auto held = static_cast<std::int64_t>(fs::file_size(copy, missing));
            if (missing || held < 32 * 1024 || held > static_cast<std::int64_t>(kSteady.size()) - 32 * 1024)
                return;
            ++midway;
            EXPECT_LE(count, held + kAhead) << "the server holds " << held;
            EXPECT_GE(count, held - kBehind) << "the server holds " << held;
        };
        std::chrono::milliseconds took{};
        EXPECT_TRUE(Move(client, true, "steady.bin", &took)) << client.GetErrorMessage();
        EXPECT_TRUE(client.DataProtected());
        EXPECT_EQ(client.GetTransferredBytes(), static_cast<std::int64_t>(kSteady.size()));
    });
    EXPECT_GE(midway, 4) << "the count did not move while the server received the file";
    EXPECT_TRUE(testfiles::ReadFile(copy) == kSteady);
}

INSTANTIATE_TEST_SUITE_P(Servers, ShapedLink, ::testing::ValuesIn(TestFtpServerKinds()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

} // namespace
