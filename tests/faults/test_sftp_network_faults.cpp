// Faults of the network and of the server's process for SFTP: ftpxfer
// --protocol sftp in the client's namespace of a lab, OpenSSH's sshd in the
// server's, a link shaped so that each fault lands while the file moves.
// Each row asks of the faulted run and of the next one what FaultRun.h says.
#include "FaultRun.h"

#include "support/ChildProcess.h"
#include "support/NetnsEntry.h"
#include "support/NetnsLab.h"
#include "support/ScratchDir.h"
#include "support/SshdServer.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <iostream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#ifndef FTPXFER_PATH
#error "FTPXFER_PATH must name ftpxfer"
#endif

namespace faults {
namespace {

// At 2mbit the 4 MiB of kFileSize, about 33.5 million bits, need nearly 17 seconds, which leaves
// time to see the transfer begin and to inject the fault before it ends.
constexpr const char* kLinkRate = "2mbit";
// 50kbit is at most 6250 bytes a second, under the 20000 that the throttled rows pass as
// --speed-limit. The 256 KiB of kTooSlowFileSize would need about 42 seconds at that rate, far
// longer than their --speed-time of 3.
constexpr const char* kThrottledRate = "50kbit";
constexpr std::size_t kFileSize = 4 * 1024 * 1024;
constexpr std::size_t kTooSlowFileSize = 256 * 1024;
constexpr auto kLinkDownFor = 5s;
// Minimum, default and maximum. The 256 KiB maximum is a sixteenth of kFileSize, so a sender
// cannot hand most of the file to its kernel and be done before the fault lands.
constexpr const char* kSendBuffers = "net.ipv4.tcp_wmem=4096 16384 262144";
constexpr const char* kName = "job.bin";

enum class Fault { ClientLinkDown, ServerStopped, ServerKilled, Throttled };

struct SftpNetworkRow {
    const char* name;
    Fault fault;
    bool upload;
    std::vector<std::string> options;
    std::vector<std::string> reasons;
    // The link returns after kLinkDownFor, and TCP may then resend what was lost and finish. Rows
    // with this set accept exit code 0 as well as a failure with a listed reason.
    bool mayRideItOut = false;
};

void PrintTo(const SftpNetworkRow& row, std::ostream* out) {
    *out << row.name;
}

// Defined above kRows because its initializer copies these vectors, and dynamic initialization
// within a file follows the order of definition.
const std::vector<std::string> kTimedOut = {"Timeout: nothing moved"};
const std::vector<std::string> kServerGone = {"closed the connection", "connection to the server broke"};

const SftpNetworkRow kRows[] = {
    {"ClientLinkDownPut", Fault::ClientLinkDown, true, {}, kTimedOut, true},
    {"ClientLinkDownGet", Fault::ClientLinkDown, false, {}, kTimedOut, true},
    {"ServerStoppedGet", Fault::ServerStopped, false, {}, kTimedOut},
    {"ServerKilledPut", Fault::ServerKilled, true, {}, kServerGone},
    {"ServerKilledGet", Fault::ServerKilled, false, {}, kServerGone},
    {"DribblingPutBelowTheSpeedLimit",
     Fault::Throttled,
     true,
     {"--speed-limit", "20000", "--speed-time", "3"},
     {"The transfer stalled"}},
    {"DribblingGetBelowTheSpeedLimit",
     Fault::Throttled,
     false,
     {"--speed-limit", "20000", "--speed-time", "3"},
     {"The transfer stalled"}},
};

class SftpNetworkFaults : public ::testing::TestWithParam<SftpNetworkRow> {
protected:
    const SftpNetworkRow& Row() const { return GetParam(); }

    void SetUp() override {
        std::string why;
        // The skip returns from SetUp and keeps the test body from running, so server_ is never
        // used while still null.
        if (!NetnsLab::NamespacesAvailable(&why))
            GTEST_SKIP() << "network namespaces cannot be made here: " << why;
        std::string error;
        ASSERT_TRUE(lab_.Up(LabTopology::Link, &error, kLinkRate)) << error;
        // Both ends need the limit: the client sends in an upload, the server in a download.
        for (LabRole end : {LabRole::Client, LabRole::Server}) {
            const ChildResult set = lab_.Run(end, {"sysctl", "-qw", kSendBuffers}, {}, kHangGuard);
            ASSERT_EQ(set.exitCode, 0) << set.errorOutput;
        }
        const std::size_t size = Row().fault == Fault::Throttled ? kTooSlowFileSize : kFileSize;
        // Old and new have the same size but different seeds, so the checks compare contents; a
        // length would not tell them apart.
        old_ = testfiles::RandomBytes(size, 1);
        new_ = testfiles::RandomBytes(size, 2);
        ASSERT_NO_FATAL_FAILURE(StartServer());
    }

    // Puts the old version at the target and the new one at the source, whichever side each is on.
    // Clear calls it again after a kill, so both files are then written afresh.
    void StartServer() {
        SshdServer::Options options;
        options.placement = lab_.ServerSide();
        server_ = std::make_unique<SshdServer>(options);
        std::string error;
        ASSERT_TRUE(server_->Start(&error)) << error;
        testfiles::WriteFile(Target(), old_);
        testfiles::WriteFile(Row().upload ? Local() : server_->Root() / kName, new_);
    }

    fs::path Local() const { return scratch_.Path() / kName; }
    fs::path Target() const { return Row().upload ? server_->Root() / kName : Local(); }
    fs::path TargetDir() const { return Row().upload ? server_->Root() : scratch_.Path(); }

    // Host, port, user and known hosts are read from server_ at each call, so the run after a kill
    // addresses the restarted server and not the dead one.
    std::vector<std::string> Command() const {
        std::vector<std::string> argv = {FTPXFER_PATH,    Row().upload ? "put" : "get",
                                         "--protocol",    "sftp",
                                         "--host",        server_->Host(),
                                         "--port",        std::to_string(server_->Port()),
                                         "--user",        server_->User(),
                                         "--known-hosts", server_->KnownHosts().string(),
                                         "--remote",      kName,
                                         "--local",       Local().string(),
                                         "--timeout",     std::to_string(kTimeoutSeconds)};
        // An upload has to leave the old target in place until the new file is whole, and the test
        // sees it start by a file growing beside kName.
        if (Row().upload)
            argv.push_back("--atomic");
        argv.insert(argv.end(), Row().options.begin(), Row().options.end());
        return CommandInNetns(lab_.Namespace(LabRole::Client), argv);
    }

    std::vector<std::string> Environment() const { return {"FTP_PASSWORD=" + server_->Password()}; }

    // SIGSTOP leaves connections open with nobody answering, so the client has to time out.
    // SIGKILL makes the kernel close the process's sockets, so the client sees the connection end
    // instead.
    void Inject() {
        std::string error;
        switch (Row().fault) {
        case Fault::ClientLinkDown:
            ASSERT_TRUE(lab_.TakeLinkDown(&error, LabRole::Client)) << error;
            break;
        case Fault::ServerStopped:
            ASSERT_TRUE(server_->Signal(SIGSTOP));
            break;
        case Fault::ServerKilled:
            ASSERT_TRUE(server_->Signal(SIGKILL));
            break;
        case Fault::Throttled:
            ASSERT_TRUE(lab_.Shape(kThrottledRate, &error)) << error;
            break;
        }
    }

    void Clear() {
        std::string error;
        switch (Row().fault) {
        case Fault::ClientLinkDown:
            ASSERT_TRUE(lab_.BringLinkUp(&error, LabRole::Client)) << error;
            break;
        case Fault::ServerStopped:
            ASSERT_TRUE(server_->Signal(SIGCONT));
            break;
        // A killed process cannot be continued as a stopped one can, so a new server takes its
        // place.
        case Fault::ServerKilled:
            server_->Stop();
            ASSERT_NO_FATAL_FAILURE(StartServer());
            break;
        case Fault::Throttled:
            break;
        }
        ASSERT_TRUE(lab_.Shape("", &error)) << error;
    }

    void ExpectTargetOldOrNew(bool succeeded) {
        const std::string there = testfiles::ReadFile(Target());
        if (succeeded) {
            EXPECT_TRUE(there == new_) << "a run that succeeded left " << there.size() << " bytes";
        } else {
            EXPECT_TRUE(there == old_)
                << "a failed run left " << there.size() << " bytes at the target instead of the old version";
        }
        // For a failed upload a leftover on the server is not checked here; the test looks at the
        // target's directory after the next run.
        if (!Row().upload) {
            EXPECT_EQ(NamesIn(scratch_.Path()), std::vector<std::string>{kName}) << "a partial download left";
        }
    }

    // Members are destroyed in reverse order, so server_ goes before the lab whose namespace it
    // was placed in.
    NetnsLab lab_;
    std::unique_ptr<SshdServer> server_;
    testfiles::ScratchDir scratch_{"cadensend_sftp_faults"};
    std::string old_;
    std::string new_;
};

TEST_P(SftpNetworkFaults, TheRunEndsSaysWhyKeepsFilesWholeAndTheNextOneWorks) {
    const SftpNetworkRow& row = Row();
    ProgramProcess program;
    std::string error;
    Clock::time_point faulted;
    // The slow rate must hold from the first byte, so it is set before the program starts, and the
    // measured time then includes connecting and logging in.
    if (row.fault == Fault::Throttled) {
        ASSERT_NO_FATAL_FAILURE(Inject());
        faulted = Clock::now();
        ASSERT_TRUE(program.Start(Command(), Environment(), &error)) << error;
    } else {
        ASSERT_TRUE(program.Start(Command(), Environment(), &error)) << error;
        // A file growing beside the target shows that data is moving; a fault injected earlier
        // could hit the login instead.
        ASSERT_TRUE(program.WaitUntil([&] { return SomethingGrowsBeside(TargetDir(), kName); }, kHangGuard))
            << "the transfer never started\n"
            << program.ErrorOutput();
        ASSERT_NO_FATAL_FAILURE(Inject());
        faulted = Clock::now();
    }
    // The link comes back before the program is waited for, five seconds after the fault, so the
    // run meets an outage that ends.
    if (row.fault == Fault::ClientLinkDown) {
        program.WaitUntil([&] { return Clock::now() - faulted >= kLinkDownFor; }, kHangGuard);
        ASSERT_NO_FATAL_FAILURE(Clear());
    }
    const int exitCode = program.Wait(kHangGuard);
    const double took = SecondsSince(faulted);
    const std::string said = program.ErrorOutput();
    std::cout << "[ said     ] " << LastLine(said) << " (" << took << " s after the fault)\n";
    // The bound counts from the fault: three time-outs plus ten seconds.
    if (!(row.mayRideItOut && exitCode == 0))
        ExpectFailedInBound(exitCode, said, LastLine(said), took, 3.0 * kTimeoutSeconds + 10, row.reasons);
    // Checked before Clear, which after a kill writes old_ over the target and would hide what the
    // faulted run left there.
    ExpectTargetOldOrNew(exitCode == 0);
    if (row.fault != Fault::ClientLinkDown) {
        ASSERT_NO_FATAL_FAILURE(Clear());
    }

    const ChildResult next = RunChild(Command(), Environment(), kHangGuard);
    ASSERT_EQ(next.exitCode, 0) << "the run after the fault\n" << next.errorOutput;
    EXPECT_TRUE(testfiles::ReadFile(Target()) == new_) << "the next run did not move the new version whole";
    EXPECT_EQ(NamesIn(TargetDir()), std::vector<std::string>{kName}) << "a temporary file left";
}

INSTANTIATE_TEST_SUITE_P(Rows, SftpNetworkFaults, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<SftpNetworkRow>& info) {
                             // GoogleTest wants unique test names of letters, digits and
                             // underscores, so a new row's name must keep to that.
                             return info.param.name;
                         });

} // namespace
} // namespace faults
