// The client's own end of the network goes away and comes back: the run in
// between fails at once with the reason, and the next run with the same
// client object connects as if nothing had happened, as curl does in the same
// namespace. The client runs on a thread of its own inside the lab's client
// namespace; the server (vsftpd, pyftpdlib) in the server's.
#include "FtpClient.h"
#include "support/ChildProcess.h"
#include "support/NetnsLab.h"
#include "support/ServerEnvFile.h"
#include "support/TestFiles.h"
#include "support/TestFtpServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <memory>
#include <sched.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The client's time-out; a failure for want of a route must come long before.
constexpr int kTimeoutSeconds = 20;
// A quarter of the 20 s time-out, so a run that ended only by timing out would take too long and
// fail the check.
constexpr std::chrono::seconds kQuickFailure{5};
// 20 + 40 = 60 s, for the child processes only. It exceeds the time-out they are given, so that
// they can end by themselves and report why.
constexpr std::chrono::seconds kHangGuard{kTimeoutSeconds + 40};

// Runs body on a thread that has entered netns: the sockets it makes live
// there. setns moves only the calling thread.
void RunInNetns(const std::string& netns, const std::function<void()>& body) {
    // Written by the visitor thread and read only after join, so it needs no lock.
    std::string failure;
    std::thread visitor([&] {
        const std::string path = "/run/netns/" + netns;
        const int ns = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (ns < 0 || ::setns(ns, CLONE_NEWNET) != 0) {
            failure = "cannot enter " + path;
            // The descriptor is open here only when setns was the call that failed.
            if (ns >= 0)
                ::close(ns);
            return;
        }
        ::close(ns);
        // The thread stays in the namespace after the descriptor is closed and takes that
        // membership with it when it ends, so nothing has to be switched back. A failed ASSERT
        // inside body leaves body alone; it does not set failure.
        body();
    });
    visitor.join();
    ASSERT_TRUE(failure.empty()) << failure;
}

class LinkLoss : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        std::string why;
        if (!NetnsLab::NamespacesAvailable(&why))
            GTEST_SKIP() << "network namespaces cannot be made here: " << why;
        std::string error;
        // The lab has to be up before the server, which is placed on its server side.
        ASSERT_TRUE(lab_.Up(LabTopology::Link, &error)) << error;
        server_ = MakeTestFtpServer(GetParam(), lab_.ServerSide("41000-41999"));
        ASSERT_NE(server_, nullptr);
        ASSERT_TRUE(server_->Start(&error)) << error;
        local_ = MakeServerDir("cadensend-linkloss", &error);
        ASSERT_FALSE(local_.empty()) << error;
    }
    void TearDown() override {
        // TearDown also runs after a skip or a failed ASSERT in SetUp, when local_ may still be
        // empty.
        std::error_code ignored;
        if (!local_.empty())
            fs::remove_all(local_, ignored);
    }

    // Sets all but the file names, which Upload fills in for each run, so one call serves a client
    // for several runs.
    void Configure(TFtpClient& client, bool passive) {
        client.HostName = server_->Host();
        client.Port = std::to_string(server_->Port());
        client.UserName = server_->User();
        client.PassWord = server_->Password();
        client.Timeout = kTimeoutSeconds;
        client.Passive = passive;
    }

    // One whole run as the program makes it: log in, upload, log out.
    bool Upload(TFtpClient& client, const std::string& name, const std::string& bytes) {
        // Written for the runs meant to fail as well, so that a missing local file cannot be their
        // cause.
        testfiles::WriteFile(local_ / name, bytes);
        client.LocalFileName = (local_ / name).string();
        client.HostFileName = name;
        // The chain stops at the first step that fails: when Login does, Store is never tried. The
        // result is fixed before Logout, whose own outcome does not count.
        const bool done = client.Login() && client.ChangeType() && client.Store();
        if (client.ControlOpen())
            client.Logout();
        return done;
    }

    // The same upload from a fresh process, which carries no state over from an earlier run,
    // unlike the client object.
    ChildResult Ftpxfer(const std::string& name, bool passive) {
        testfiles::WriteFile(local_ / name, "sent by ftpxfer");
        std::vector<std::string> argv = {FTPXFER_PATH, "put",
                                         "--host",     server_->Host(),
                                         "--port",     std::to_string(server_->Port()),
                                         "--user",     server_->User(),
                                         "--remote",   name,
                                         "--local",    (local_ / name).string(),
                                         "--timeout",  std::to_string(kTimeoutSeconds)};
        if (passive)
            argv.push_back("--passive");
        // The password travels in the environment, which keeps it out of the argument list.
        return lab_.Run(LabRole::Client, argv, {"FTP_PASSWORD=" + server_->Password()}, kHangGuard);
    }

    // A download, so the file must already be on the server. The "curl-" prefix keeps the local
    // original from being overwritten.
    ChildResult Curl(const std::string& name) {
        const std::string url =
            "ftp://" + server_->Host() + ":" + std::to_string(server_->Port()) + "/" + name;
        return lab_.Run(LabRole::Client,
                        {"curl", "--silent", "--show-error", "--max-time", std::to_string(kTimeoutSeconds),
                         "--user", server_->User() + ":" + server_->Password(), "--output",
                         (local_ / ("curl-" + name)).string(), url},
                        {}, kHangGuard);
    }

    // Declared first so it goes last: the server runs inside it.
    NetnsLab lab_;
    std::unique_ptr<TestFtpServer> server_;
    fs::path local_;
};

// Each mode gets a new client but shares the lab and the server, so the link must be up again when
// the first mode ends.
TEST_P(LinkLoss, TheNextRunAfterTheLinkComesBackSucceedsWithTheSameClient) {
    for (const bool passive : {false, true}) {
        SCOPED_TRACE(passive ? "passive" : "active");
        RunInNetns(lab_.Namespace(LabRole::Client), [&] {
            TFtpClient client(nullptr);
            Configure(client, passive);
            const std::string before = testfiles::RandomBytes(300 * 1024, 1);
            ASSERT_TRUE(Upload(client, "before.bin", before)) << client.GetErrorMessage();

            std::string error;
            ASSERT_TRUE(lab_.TakeLinkDown(&error, LabRole::Client)) << error;
            // The second attempt starts from a client that has already failed once without a link.
            for (int attempt = 0; attempt < 2; ++attempt) {
                const auto started = std::chrono::steady_clock::now();
                EXPECT_FALSE(Upload(client, "lost.bin", "never arrives"));
                EXPECT_LT(std::chrono::steady_clock::now() - started, kQuickFailure)
                    << "a missing route is known at once";
                // This is the system's text for ENETUNREACH; a time-out would read differently.
                // Searching for it allows other text around it.
                EXPECT_NE(client.GetErrorMessage().find("Network is unreachable"), std::string::npos)
                    << client.GetErrorMessage();
            }
            // An independent check that the link is really down. It asks for a file known to be
            // there, so a missing file cannot explain the failure.
            const ChildResult curlDown = Curl("before.bin");
            EXPECT_NE(curlDown.exitCode, 0) << "curl reached the server without a link";
            const ChildResult xferDown = Ftpxfer("xfer-lost.bin", passive);
            EXPECT_EQ(xferDown.exitCode, 1) << xferDown.errorOutput;
            EXPECT_NE(LastLine(xferDown.errorOutput).find("Network is unreachable"), std::string::npos)
                << xferDown.errorOutput;

            ASSERT_TRUE(lab_.BringLinkUp(&error, LabRole::Client)) << error;
            // curl goes first: if it fails too, the link or the server is at fault rather than the
            // client.
            const ChildResult curlUp = Curl("before.bin");
            EXPECT_EQ(curlUp.exitCode, 0) << curlUp.errorOutput;
            const ChildResult xferUp = Ftpxfer("xfer.bin", passive);
            EXPECT_EQ(xferUp.exitCode, 0) << xferUp.errorOutput;
            const std::string after = testfiles::RandomBytes(200 * 1024, 2);
            ASSERT_TRUE(Upload(client, "after.bin", after)) << client.GetErrorMessage();
            // A plain comparison keeps 200 KiB of random bytes out of the failure message.
            EXPECT_TRUE(testfiles::ReadFile(server_->Root() / "after.bin") == after);
            // The failed runs must not leave even an empty file on the server.
            EXPECT_FALSE(fs::exists(server_->Root() / "lost.bin"));
            EXPECT_FALSE(fs::exists(server_->Root() / "xfer-lost.bin"));
        });
    }
}

// The kind serves unchanged as the test name's suffix, so it may hold only characters GoogleTest
// accepts there; a hyphen is not one of them.
INSTANTIATE_TEST_SUITE_P(Servers, LinkLoss, ::testing::ValuesIn(TestFtpServerKinds()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

} // namespace
