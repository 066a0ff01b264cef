// Faults of the server's answers, from the scripted server on loopback: a
// download dribbled a byte at a time, cut short or longer than the server
// said, an upload the server stopped reading but called complete, and a
// final reply before the server read anything. ftpxfer and the program
// (--once) meet each; the run must fail with the reason in bounded time and
// leave the old local file, and a run against a server that behaves must
// then move the file whole.
#include "FaultRun.h"

#include "support/ChildProcess.h"
#include "support/FakeFtpServer.h"
#include "support/FtpScripts.h"
#include "support/ScratchDir.h"
#include "support/StatusLines.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#ifndef FTPXFER_PATH
#error "FTPXFER_PATH must name ftpxfer"
#endif
#ifndef CADENSEND_PATH
#error "CADENSEND_PATH must name the program"
#endif

namespace faults {
namespace {

using ftptest::Step;
using Replies = std::vector<std::pair<std::string, std::string>>;

constexpr std::size_t kSize = 100000;
constexpr const char* kName = "job.bin";
// The program's time-out, which it takes from no option.
constexpr int kProgramTimeoutSeconds = 15;

// What any session needs answered, in whatever order a client asks.
Replies SessionReplies(const std::string& sizeReply) {
    return {
        {"USER *", "331 password please\r\n"},
        {"PASS *", "230 logged in\r\n"},
        {"FEAT", "211-Features:\r\n SIZE\r\n211 End\r\n"},
        {"TYPE *", "200 Type set.\r\n"},
        {"CWD *", "250 Directory changed.\r\n"},
        {"PWD", "257 \"/\"\r\n"},
        {"NOOP", "200 NOOP ok.\r\n"},
        {"EPSV", "229 Entering Extended Passive Mode (|||{port}|)\r\n"},
        {"PASV", "227 Entering Passive Mode (127,0,0,1,{p1},{p2}).\r\n"},
        {"SIZE *", sizeReply},
        {"RNFR *", "350 Ready for RNTO.\r\n"},
        {"RNTO *", "250 Rename successful.\r\n"},
        {"DELE *", "250 Delete operation successful.\r\n"},
    };
}

std::string Bytes(std::size_t size) {
    return testfiles::RandomBytes(size, 7);
}

// Until the transfer command, then the go-ahead.
std::vector<Step> Before(const std::string& verb, const std::string& sizeReply) {
    return {ftptest::Send("220 ready\r\n"), ftptest::ListenData(),
            ftptest::AnswerCommands(verb + " *", SessionReplies(sizeReply)), ftptest::AcceptData(),
            ftptest::Send("150 Here it comes.\r\n")};
}

std::vector<Step> After(const std::string& sizeReply) {
    return {ftptest::AnswerCommands("", SessionReplies(sizeReply))};
}

std::vector<Step> Download(std::vector<Step> data) {
    std::vector<Step> script = Before("RETR", "213 100000\r\n");
    script.insert(script.end(), data.begin(), data.end());
    script.push_back(ftptest::Send("226 Transfer complete.\r\n"));
    const std::vector<Step> after = After("213 100000\r\n");
    script.insert(script.end(), after.begin(), after.end());
    return script;
}

// SIZE before the upload finds nothing; after it, what the server holds.
std::vector<Step> Upload(std::vector<Step> data) {
    std::vector<Step> script = Before("STOR", "550 No such file.\r\n");
    script.insert(script.end(), data.begin(), data.end());
    const std::vector<Step> after = After("213 {received}\r\n");
    script.insert(script.end(), after.begin(), after.end());
    return script;
}

struct ScriptRow {
    const char* name;
    bool upload;
    std::vector<Step> script;
    std::vector<std::string> ftpxferOptions;
    std::vector<std::string> reasons; // the failure names one of them
};

void PrintTo(const ScriptRow& row, std::ostream* out) {
    *out << row.name;
}

std::vector<ScriptRow> Rows() {
    using namespace ftptest;
    return {
        {"DribbledDownloadBelowTheSpeedLimit",
         false,
         Download({SendData(Bytes(kSize), 1, 100), CloseData()}),
         {"--speed-limit", "1000", "--speed-time", "2"},
         {"Transfer too slow"}},
        {"TruncatedDownload", false, Download({SendData(Bytes(33333)), CloseData()}), {}, {"33333"}},
        {"OverrunDownload",
         false,
         Download({SendData(Bytes(2 * kSize)), CloseData()}),
         {},
         {"100000 expected"}},
        {"UploadCutAfter32KiB",
         true,
         Upload({ReceiveDataBytes(32768), ResetData(), Send("226 Transfer complete.\r\n")}),
         {},
         {"of 100000", "reset"}},
        {"UploadAnsweredWithoutReading",
         true,
         Upload({Send("226 Transfer complete.\r\n")}),
         {},
         {"0 of 100000"}},
    };
}

// A server that takes or gives the whole file and says so.
std::vector<Step> Honest(bool upload) {
    using namespace ftptest;
    if (upload)
        return Upload({ReceiveDataUntilClose(), Send("226 Transfer complete.\r\n")});
    return Download({SendData(Bytes(kSize)), CloseData()});
}

class ScriptedFaults : public ::testing::TestWithParam<ScriptRow> {
protected:
    void SetUp() override {
        ASSERT_FALSE(scratch_.Path().empty());
        local_ = scratch_.Path() / "local";
        fs::create_directories(local_);
        // An upload sends these; a download must leave them as they are.
        testfiles::WriteFile(local_ / kName,
                             GetParam().upload ? Bytes(kSize) : std::string("the old version\n"));
    }

    std::vector<std::string> Ftpxfer(const ftptest::FakeFtpServer& server) const {
        std::vector<std::string> argv = {FTPXFER_PATH, GetParam().upload ? "put" : "get",
                                         "--host",     "127.0.0.1",
                                         "--port",     std::to_string(server.Port()),
                                         "--user",     "user",
                                         "--remote",   kName,
                                         "--local",    (local_ / kName).string(),
                                         "--timeout",  std::to_string(kTimeoutSeconds),
                                         "--passive"};
        argv.insert(argv.end(), GetParam().ftpxferOptions.begin(), GetParam().ftpxferOptions.end());
        return argv;
    }

    // The program once, as cron runs it, with its files in a folder of its own.
    std::vector<std::string> Program(const ftptest::FakeFtpServer& server) const {
        const fs::path password = scratch_.Path() / "password";
        testfiles::WriteFile(password, "secret\n");
        fs::permissions(password, fs::perms::owner_read | fs::perms::owner_write);
        // Settings of its own: runs of other tests beside the same program
        // hold the one beside it.
        const fs::path settings = scratch_.Path() / "cadensend.ini";
        if (!fs::exists(settings))
            testfiles::WriteFile(settings, "");
        std::vector<std::string> argv = {CADENSEND_PATH,
                                         "--headless",
                                         "--once",
                                         "--settings",
                                         settings.string(),
                                         "--host",
                                         "127.0.0.1:" + std::to_string(server.Port()),
                                         "--user",
                                         "user",
                                         "--password-file",
                                         password.string(),
                                         "--remote",
                                         kName,
                                         "--local",
                                         (local_ / kName).string(),
                                         "--passive",
                                         "--tls",
                                         "off"};
        if (!GetParam().upload)
            argv.push_back("--download");
        return argv;
    }

    std::vector<std::string> ProgramEnvironment() const {
        const fs::path home = scratch_.Path() / "home";
        fs::create_directories(home);
        fs::permissions(home, fs::perms::owner_all);
        return {"HOME=" + home.string(), "XDG_CONFIG_HOME=" + (home / "config").string(),
                "XDG_STATE_HOME=" + (home / "state").string(), "XDG_DATA_HOME=" + (home / "data").string(),
                "XDG_RUNTIME_DIR=" + home.string()};
    }

    // What a failed run leaves locally: the file as it was, nothing beside it.
    void ExpectLocalUntouched() const {
        const std::string there = testfiles::ReadFile(local_ / kName);
        if (GetParam().upload) {
            EXPECT_TRUE(there == Bytes(kSize)) << "the upload's source changed";
        } else {
            EXPECT_TRUE(there == "the old version\n")
                << "a failed download left " << there.size() << " bytes";
        }
        EXPECT_EQ(NamesIn(local_), std::vector<std::string>{kName}) << "a partial download left";
    }

    // A run against a server that behaves: the file moves whole.
    void ExpectTheNextRunWorks(bool program) {
        ftptest::FakeFtpServer honest(Honest(GetParam().upload));
        honest.Start();
        const ChildResult next = program ? RunChild(Program(honest), ProgramEnvironment(), kHangGuard)
                                         : RunChild(Ftpxfer(honest), {"FTP_PASSWORD=secret"}, kHangGuard);
        honest.Finish();
        ASSERT_EQ(next.exitCode, 0) << next.errorOutput << ftptest::ErrorsOf(honest);
        if (GetParam().upload) {
            EXPECT_TRUE(honest.DataReceived() == Bytes(kSize))
                << "the server received " << honest.DataReceived().size() << " bytes";
        } else {
            EXPECT_TRUE(testfiles::ReadFile(local_ / kName) == Bytes(kSize)) << "the download is not whole";
        }
        EXPECT_EQ(NamesIn(local_), std::vector<std::string>{kName});
    }

    testfiles::ScratchDir scratch_{"cadensend_scripted_faults"};
    fs::path local_;
};

class FtpxferMeets : public ScriptedFaults {};
class ProgramMeets : public ScriptedFaults {};

TEST_P(FtpxferMeets, AFaultFailsTheRunWithTheReasonAndTheNextRunWorks) {
    const ScriptRow& row = GetParam();
    ftptest::FakeFtpServer server(row.script);
    server.Start();
    const Clock::time_point started = Clock::now();
    const ChildResult run = RunChild(Ftpxfer(server), {"FTP_PASSWORD=secret"}, kHangGuard);
    const double took = SecondsSince(started);
    server.Finish();
    ExpectFailedInBound(run.exitCode, run.errorOutput + ftptest::ErrorsOf(server), LastLine(run.errorOutput),
                        took, 3.0 * kTimeoutSeconds, row.reasons);
    ExpectLocalUntouched();
    ExpectTheNextRunWorks(false);
}

TEST_P(ProgramMeets, AFaultFailsTheRunWithTheReasonAndTheNextRunWorks) {
    const ScriptRow& row = GetParam();
    ftptest::FakeFtpServer server(row.script);
    server.Start();
    const Clock::time_point started = Clock::now();
    const ChildResult run = RunChild(Program(server), ProgramEnvironment(), kHangGuard);
    const double took = SecondsSince(started);
    server.Finish();
    const std::vector<std::string> texts = testfiles::Texts(run.errorOutput);
    const std::string last = texts.empty() ? std::string() : texts.back();
    ExpectFailedInBound(run.exitCode, testfiles::Joined(texts) + ftptest::ErrorsOf(server), last, took,
                        3.0 * kProgramTimeoutSeconds, row.reasons);
    EXPECT_NE(last.find(row.upload ? "Upload failed" : "Download failed"), std::string::npos) << last;
    ExpectLocalUntouched();
    ExpectTheNextRunWorks(true);
}

std::string RowName(const ::testing::TestParamInfo<ScriptRow>& info) {
    return info.param.name;
}

// The program takes no speed rule from its command line: the dribble row is
// ftpxfer's alone.
std::vector<ScriptRow> ProgramRows() {
    std::vector<ScriptRow> rows;
    for (const ScriptRow& row : Rows())
        if (row.ftpxferOptions.empty())
            rows.push_back(row);
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Rows, FtpxferMeets, ::testing::ValuesIn(Rows()), RowName);
INSTANTIATE_TEST_SUITE_P(Rows, ProgramMeets, ::testing::ValuesIn(ProgramRows()), RowName);

} // namespace
} // namespace faults
