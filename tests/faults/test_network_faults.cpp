// Faults of the network and of the server's process, on both ends: ftpxfer
// in the client's namespace of a lab, the server (vsftpd, pyftpdlib) in the
// server's, a link shaped so that each fault lands while the file moves.
// Each row breaks one thing during (or before) a run and asks of that run
// and of the next one, made once the fault is gone, what FaultRun.h says.
#include "FaultRun.h"

#include "support/ChildProcess.h"
#include "support/NetnsEntry.h"
#include "support/NetnsLab.h"
#include "support/ScratchDir.h"
#include "support/StatusLines.h"
#include "support/TestFiles.h"
#include "support/TestFtpServer.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <iostream>
#include <memory>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#ifndef FTPXFER_PATH
#error "FTPXFER_PATH must name ftpxfer"
#endif
#ifndef CADENSEND_PATH
#error "CADENSEND_PATH must name the program"
#endif

namespace faults {
namespace {

// Fast enough that a run takes seconds, slow enough that a fault lands in it.
constexpr const char* kLinkRate = "2mbit";
constexpr const char* kThrottledRate = "50kbit";
// More than the sockets and the link's queue hold, so that a fault after the
// first bytes finds the server still sending or receiving; the run after it
// goes over the link unshaped.
constexpr std::size_t kFileSize = 4 * 1024 * 1024;
// Seconds' worth at the throttled rate.
constexpr std::size_t kThrottledFileSize = 40 * 1024;
constexpr std::size_t kTooSlowFileSize = 256 * 1024;
// vsftpd keeps a vanished client's upload locked until its session times
// out; runs made before then cannot store under that name.
constexpr int kServerSessionTimeout = 8;
constexpr int kRunsWhileTheServerHoldsTheUpload = 3;
constexpr auto kLinkDownFor = 5s;
constexpr const char* kSendBuffers = "net.ipv4.tcp_wmem=4096 16384 262144";
constexpr const char* kName = "job.bin";

enum class Fault {
    ClientLinkDownAtStart, // the client's own link is down when the run starts
    ClientLinkDown,        // the client's own link goes down for a while in the transfer
    ClientDropsInbound,    // the client's namespace drops what reaches it, until the run ended
    ServerDropsInbound,    // the server's namespace drops what reaches it, until the run ended
    ServerStopped,         // SIGSTOP until the run ended, then SIGCONT
    ServerKilled,          // SIGKILL; the next run meets a server started anew
    Throttled,             // the whole run over a link of 50 kbit/s
};

struct NetworkRow {
    const char* name;
    Fault fault;
    bool upload;
    std::vector<std::string> options; // more of ftpxfer's options
    // The failed run names one of these; none: the run must succeed.
    std::vector<std::string> reasons;
    // The client's end of an upload may never reach the server (dropped, or
    // still queued on the shaped link when the shaping goes): the server's
    // session for it lives on until its own time-out.
    bool halfOpenUpload = false;
    // The fault ends while the run goes on, which may then finish the file.
    bool mayRideItOut = false;
    // cadensend --headless --once makes the runs instead of ftpxfer.
    bool program = false;
};

void PrintTo(const NetworkRow& row, std::ostream* out) {
    *out << row.name;
}

const std::vector<std::string> kTimedOut = {"426 Timeout"};
const std::vector<std::string> kProgramTimedOut = {"no answer from the server within 15 seconds"};
// The program's time-out, which it takes from no option.
constexpr int kProgramTimeoutSeconds = 15;
// However the server's end of the connections goes, the client says which.
const std::vector<std::string> kServerGone = {"closed", "reset", "Connection", "bytes"};

const NetworkRow kRows[] = {
    {"ClientLinkDownAtStartPut", Fault::ClientLinkDownAtStart, true, {}, {"unreachable"}},
    {"ClientLinkDownAtStartGet", Fault::ClientLinkDownAtStart, false, {}, {"unreachable"}},
    {"ClientLinkDownPut", Fault::ClientLinkDown, true, {}, kTimedOut, true, true},
    {"ClientLinkDownGet", Fault::ClientLinkDown, false, {}, kTimedOut, false, true},
    {"ClientDropsInboundGet", Fault::ClientDropsInbound, false, {}, kTimedOut},
    {"ServerDropsInboundPut", Fault::ServerDropsInbound, true, {}, kTimedOut, true},
    {"ServerStoppedPut", Fault::ServerStopped, true, {}, kTimedOut},
    {"ServerStoppedGet", Fault::ServerStopped, false, {}, kTimedOut},
    {"ServerKilledPut", Fault::ServerKilled, true, {}, kServerGone},
    {"ServerKilledGet", Fault::ServerKilled, false, {}, kServerGone},
    {"ThrottledGetCompletes", Fault::Throttled, false, {}, {}},
    {"ThrottledPutBelowTheSpeedLimit",
     Fault::Throttled,
     true,
     {"--speed-limit", "20000", "--speed-time", "3"},
     {"426 Transfer too slow"},
     true},
    {"ProgramClientLinkDownAtStartPut",
     Fault::ClientLinkDownAtStart,
     true,
     {},
     {"unreachable"},
     false,
     false,
     true},
    {"ProgramServerStoppedGet", Fault::ServerStopped, false, {}, kProgramTimedOut, false, false, true},
    {"ProgramServerDropsInboundPut",
     Fault::ServerDropsInbound,
     true,
     {},
     kProgramTimedOut,
     true,
     false,
     true},
};

using Param = std::tuple<std::string, NetworkRow>;

class NetworkFaults : public ::testing::TestWithParam<Param> {
protected:
    const std::string& Kind() const { return std::get<0>(GetParam()); }
    const NetworkRow& Row() const { return std::get<1>(GetParam()); }

    void SetUp() override {
        std::string why;
        if (!NetnsLab::NamespacesAvailable(&why))
            GTEST_SKIP() << "network namespaces cannot be made here: " << why;
        std::string error;
        ASSERT_TRUE(lab_.Up(LabTopology::Link, &error, kLinkRate)) << error;
        // Send buffers of a size many machines have: with the kernel's 4 MiB a
        // server's sendfile hands it the whole file (and says 226) before the
        // first bytes are through the link.
        for (LabRole end : {LabRole::Client, LabRole::Server}) {
            const ChildResult set = lab_.Run(end, {"sysctl", "-qw", kSendBuffers}, {}, kHangGuard);
            ASSERT_EQ(set.exitCode, 0) << set.errorOutput;
        }
        ASSERT_FALSE(scratch_.Path().empty());
        const std::size_t size = Row().fault != Fault::Throttled ? kFileSize
                                 : Row().reasons.empty()         ? kThrottledFileSize
                                                                 : kTooSlowFileSize;
        old_ = testfiles::RandomBytes(size, 1);
        new_ = testfiles::RandomBytes(size, 2);
        ASSERT_NO_FATAL_FAILURE(StartServer());
    }

    void StartServer() {
        ServerPlacement placement = lab_.ServerSide();
        placement.sessionTimeoutSeconds = kServerSessionTimeout;
        server_ = MakeTestFtpServer(Kind(), placement);
        ASSERT_NE(server_, nullptr);
        std::string error;
        ASSERT_TRUE(server_->Start(&error)) << error;
        // The old version where the run writes, the new one where it reads.
        testfiles::WriteFile(Target(), old_);
        testfiles::WriteFile(Row().upload ? Local() : server_->Root() / kName, new_);
    }

    fs::path Local() const { return scratch_.Path() / kName; }
    fs::path Target() const { return Row().upload ? server_->Root() / kName : Local(); }
    fs::path TargetDir() const { return Row().upload ? server_->Root() : scratch_.Path(); }

    std::vector<std::string> Command() const {
        if (Row().program)
            return CommandInNetns(lab_.Namespace(LabRole::Client), ProgramCommand());
        std::vector<std::string> argv = {FTPXFER_PATH, Row().upload ? "put" : "get",
                                         "--host",     server_->Host(),
                                         "--port",     std::to_string(server_->Port()),
                                         "--user",     server_->User(),
                                         "--remote",   kName,
                                         "--local",    Local().string(),
                                         "--timeout",  std::to_string(kTimeoutSeconds),
                                         "--passive"};
        if (Row().upload)
            argv.push_back("--atomic");
        argv.insert(argv.end(), Row().options.begin(), Row().options.end());
        return CommandInNetns(lab_.Namespace(LabRole::Client), argv);
    }

    // The program once, as cron runs it, with its files in a folder of its own.
    std::vector<std::string> ProgramCommand() const {
        const fs::path password =
            scratch_.Path().parent_path() / (scratch_.Path().filename().string() + ".pw");
        testfiles::WriteFile(password, server_->Password() + "\n");
        fs::permissions(password, fs::perms::owner_read | fs::perms::owner_write);
        // Settings of its own: runs of other tests beside the same program
        // hold the one beside it.
        const fs::path settings = home_.Path() / "cadensend.ini";
        if (!fs::exists(settings))
            testfiles::WriteFile(settings, "");
        std::vector<std::string> argv = {CADENSEND_PATH,
                                         "--headless",
                                         "--once",
                                         "--settings",
                                         settings.string(),
                                         "--host",
                                         server_->Host() + ":" + std::to_string(server_->Port()),
                                         "--user",
                                         server_->User(),
                                         "--password-file",
                                         password.string(),
                                         "--remote",
                                         kName,
                                         "--local",
                                         Local().string(),
                                         "--passive",
                                         "--tls",
                                         "off"};
        if (!Row().upload)
            argv.push_back("--download");
        return argv;
    }

    std::vector<std::string> Environment() const {
        if (!Row().program)
            return {"FTP_PASSWORD=" + server_->Password()};
        const fs::path home = home_.Path();
        fs::permissions(home, fs::perms::owner_all);
        return {"HOME=" + home.string(), "XDG_CONFIG_HOME=" + (home / "config").string(),
                "XDG_STATE_HOME=" + (home / "state").string(), "XDG_DATA_HOME=" + (home / "data").string(),
                "XDG_RUNTIME_DIR=" + home.string()};
    }

    int Timeout() const { return Row().program ? kProgramTimeoutSeconds : kTimeoutSeconds; }

    // What the run said last: ftpxfer's last line, the program's last status text.
    std::string LastWords(const std::string& said) const {
        if (!Row().program)
            return LastLine(said);
        const std::vector<std::string> texts = testfiles::Texts(said);
        for (auto text = texts.rbegin(); text != texts.rend(); ++text)
            if (text->rfind("UNSTAMPED: ", 0) != 0)
                return *text;
        return {};
    }

    bool InFlight() const { return SomethingGrowsBeside(TargetDir(), kName); }

    void Inject() {
        std::string error;
        switch (Row().fault) {
        case Fault::ClientLinkDownAtStart:
        case Fault::ClientLinkDown:
            ASSERT_TRUE(lab_.TakeLinkDown(&error, LabRole::Client)) << error;
            break;
        case Fault::ClientDropsInbound:
            ASSERT_TRUE(lab_.DropOneWay(LabRole::Client, LabDirection::In, &error)) << error;
            break;
        case Fault::ServerDropsInbound:
            ASSERT_TRUE(lab_.DropOneWay(LabRole::Server, LabDirection::In, &error)) << error;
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
        case Fault::ClientLinkDownAtStart:
        case Fault::ClientLinkDown:
            ASSERT_TRUE(lab_.BringLinkUp(&error, LabRole::Client)) << error;
            break;
        case Fault::ClientDropsInbound:
            ASSERT_TRUE(lab_.RestoreTraffic(LabRole::Client, &error)) << error;
            break;
        case Fault::ServerDropsInbound:
            ASSERT_TRUE(lab_.RestoreTraffic(LabRole::Server, &error)) << error;
            break;
        case Fault::ServerStopped:
            ASSERT_TRUE(server_->Signal(SIGCONT));
            break;
        case Fault::ServerKilled:
            server_->Stop();
            ASSERT_NO_FATAL_FAILURE(StartServer());
            break;
        case Fault::Throttled:
            break;
        }
        ASSERT_TRUE(lab_.Shape("", &error)) << error;
    }

    // What the faulted run left where it wrote: the old version or the new
    // one whole, the new one only when it succeeded, and no partial file.
    void ExpectTargetOldOrNew(bool succeeded) {
        const std::string there = testfiles::ReadFile(Target());
        if (succeeded) {
            EXPECT_TRUE(there == new_) << "a run that succeeded left " << there.size() << " bytes, not the "
                                       << new_.size() << " of the new version";
        } else {
            EXPECT_TRUE(there == old_)
                << "a failed run left " << there.size() << " bytes at the target instead of the old version";
        }
        if (!Row().upload) {
            EXPECT_EQ(NamesIn(scratch_.Path()), std::vector<std::string>{kName}) << "a partial download left";
        }
    }

    // Declared first so it goes last: the server runs inside it.
    NetnsLab lab_;
    std::unique_ptr<TestFtpServer> server_;
    testfiles::ScratchDir scratch_{"cadensend_faults"};
    testfiles::ScratchDir home_{"cadensend_faults_home"};
    std::string old_;
    std::string new_;
};

TEST_P(NetworkFaults, TheRunEndsSaysWhyKeepsFilesWholeAndTheNextOneWorks) {
    const NetworkRow& row = Row();
    ProgramProcess program;
    std::string error;
    Clock::time_point faulted;
    if (row.fault == Fault::ClientLinkDownAtStart || row.fault == Fault::Throttled) {
        ASSERT_NO_FATAL_FAILURE(Inject());
        faulted = Clock::now();
        ASSERT_TRUE(program.Start(Command(), Environment(), &error)) << error;
    } else {
        ASSERT_TRUE(program.Start(Command(), Environment(), &error)) << error;
        ASSERT_TRUE(program.WaitUntil([&] { return InFlight(); }, kHangGuard))
            << "the transfer never started\n"
            << program.ErrorOutput();
        ASSERT_NO_FATAL_FAILURE(Inject());
        faulted = Clock::now();
    }
    if (row.fault == Fault::ClientLinkDown) {
        program.WaitUntil([&] { return Clock::now() - faulted >= kLinkDownFor; }, kHangGuard);
        ASSERT_NO_FATAL_FAILURE(Clear());
    }
    const int exitCode = program.Wait(kHangGuard);
    const double took = SecondsSince(faulted);
    const std::string said = program.ErrorOutput();
    std::cout << "[ said     ] " << LastWords(said) << " (" << took << " s after the fault)\n";
    if (row.reasons.empty()) {
        EXPECT_EQ(exitCode, 0) << said;
    } else if (!(row.mayRideItOut && exitCode == 0)) {
        ExpectFailedInBound(exitCode, said, LastWords(said), took, 3.0 * Timeout(), row.reasons);
    }
    ExpectTargetOldOrNew(exitCode == 0);
    if (row.fault != Fault::ClientLinkDown) {
        ASSERT_NO_FATAL_FAILURE(Clear());
    }

    // The fault is gone: the next run works, or while the server still holds
    // the upload it fails in bounded time, for no other reason.
    const int runs = row.halfOpenUpload ? kRunsWhileTheServerHoldsTheUpload : 1;
    ChildResult next;
    for (int run = 1; run <= runs; ++run) {
        const Clock::time_point started = Clock::now();
        next = RunChild(Command(), Environment(), kHangGuard);
        if (next.exitCode == 0 || run == runs)
            break;
        SCOPED_TRACE("a run while the server holds the broken upload");
        ExpectFailedInBound(next.exitCode, next.errorOutput, LastWords(next.errorOutput),
                            SecondsSince(started), 3.0 * Timeout(),
                            row.program ? kProgramTimedOut : kTimedOut);
    }
    ASSERT_EQ(next.exitCode, 0) << "the run after the fault\n" << next.errorOutput;
    EXPECT_TRUE(testfiles::ReadFile(Target()) == new_) << "the next run did not move the new version whole";
    EXPECT_EQ(NamesIn(TargetDir()), std::vector<std::string>{kName}) << "a temporary file left";
}

std::vector<Param> AllRows() {
    std::vector<Param> params;
    for (const std::string& kind : TestFtpServerKinds())
        for (const NetworkRow& row : kRows)
            params.emplace_back(kind, row);
    return params;
}

INSTANTIATE_TEST_SUITE_P(Rows, NetworkFaults, ::testing::ValuesIn(AllRows()),
                         [](const ::testing::TestParamInfo<Param>& info) {
                             return std::get<0>(info.param) + "_" + std::get<1>(info.param).name;
                         });

} // namespace
} // namespace faults
