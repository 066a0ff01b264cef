// ftpxfer with too few descriptors for the whole run, both ways in active
// mode: wherever the last one runs out (the control connection, the data
// listener, the server's data connection, the local file, a timer), the run
// ends without waiting for its time-out and without a crash, and says why;
// with enough of them it moves the file whole.
#include "FaultRun.h"

#include "support/ChildProcess.h"
#include "support/ScratchDir.h"
#include "support/TestFiles.h"
#include "support/TestFtpServer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#ifndef FTPXFER_PATH
#error "FTPXFER_PATH must name ftpxfer"
#endif

namespace faults {
namespace {

// Far from what any row may take: a row that reaches it waited for it.
constexpr int kLongTimeoutSeconds = 60;
// From the fewest the thread's event loop starts with (without it no socket
// can run at all, and the process ends at once) to more than a transfer needs.
constexpr int kFewest = 5;
constexpr int kMost = 24;

class DescriptorShortage : public ::testing::Test {
protected:
    static void TearDownTestSuite() { servers_.Clear(); }

    ChildResult Run(TestFtpServer& server, bool upload, int descriptors, const fs::path& local,
                    const std::string& remote) const {
        return RunChild({"prlimit",
                         "--nofile=" + std::to_string(descriptors) + ":" + std::to_string(descriptors),
                         FTPXFER_PATH, upload ? "put" : "get", "--host", server.Host(), "--port",
                         std::to_string(server.Port()), "--user", server.User(), "--remote", remote,
                         "--local", local.string(), "--timeout", std::to_string(kLongTimeoutSeconds)},
                        {"FTP_PASSWORD=" + server.Password()}, kHangGuard);
    }

    static SharedTestFtpServers servers_;
    testfiles::ScratchDir scratch_{"cadensend_descriptors"};
};

SharedTestFtpServers DescriptorShortage::servers_;

TEST_F(DescriptorShortage, EachRunEndsAtOnceAndSaysWhyOrMovesTheFileWhole) {
#if CADENSEND_SANITIZED
    // The sanitizers' runtime opens a pipe to test whether memory can be read
    // (UBSan's vptr check on a cache miss); with none left it takes a sound
    // object for a broken one and ends the run, so the count of descriptors
    // where our code runs out cannot be reached in that build.
    GTEST_SKIP() << "the sanitizers' runtime itself needs descriptors";
#endif
    TestFtpServer* server = servers_.Get("vsftpd");
    ASSERT_NE(server, nullptr) << servers_.StartError("vsftpd");
    ASSERT_FALSE(scratch_.Path().empty());
    const std::string payload = testfiles::RandomBytes(300000, 5);
    const fs::path source = scratch_.Path() / "source.bin";
    testfiles::WriteFile(source, payload);
    testfiles::WriteFile(server->Root() / "down.bin", payload);
    for (const bool upload : {true, false}) {
        bool metTheAccept = false;
        bool moved = false;
        for (int descriptors = kFewest; descriptors <= kMost; ++descriptors) {
            SCOPED_TRACE((upload ? "put with " : "get with ") + std::to_string(descriptors) + " descriptors");
            const std::string remote = "up-" + std::to_string(descriptors) + ".bin";
            const fs::path local =
                upload ? source : scratch_.Path() / ("down-" + std::to_string(descriptors));
            const ChildResult run = Run(*server, upload, descriptors, local, upload ? remote : "down.bin");
            ASSERT_TRUE(run.started);
            ASSERT_NE(run.exitCode, -1) << "killed by a signal or the hang guard\n" << run.errorOutput;
            EXPECT_LT(run.elapsed, std::chrono::seconds(kLongTimeoutSeconds / 2)) << run.errorOutput;
            const std::string said = LastLine(run.errorOutput);
            moved = run.exitCode == 0;
            if (moved) {
                const fs::path arrived = upload ? server->Root() / remote : local;
                EXPECT_TRUE(testfiles::ReadFile(arrived) == payload)
                    << "a run that succeeded left a broken copy";
                continue;
            }
            EXPECT_NE(said, "transfer failed") << "a failure without a reason\n" << run.errorOutput;
            EXPECT_EQ(said.find("Timeout"), std::string::npos) << run.errorOutput;
            metTheAccept =
                metTheAccept ||
                said.find("Unable to accept the data connection: Too many open files") != std::string::npos;
        }
        // An upload opens its file before the server is asked to connect, so
        // one count of descriptors always leaves none for the accept; a
        // download may create its file before or after the accept.
        if (upload) {
            EXPECT_TRUE(metTheAccept) << "no run ran out at the data connection's accept";
        }
        EXPECT_TRUE(moved) << "the run with the most descriptors failed";
    }
}

} // namespace
} // namespace faults
