// The low-speed rule through the blocking client: a server that dribbles a
// download, takes an upload a byte at a time or dribbles a reply keeps the
// silence time-out from ever firing, and must still end the request in
// bounded time with a text that says why; the same client object then moves
// the next file. A slow but steady transfer above the limit is not cut.
#include "FtpTestLoop.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

using namespace ftptest;
using namespace ftploop;
namespace fs = std::filesystem;

namespace {

// Small values, so that every row ends within seconds: 500 bytes a second.
constexpr std::int64_t kLimit = 1000;
constexpr std::int32_t kSeconds = 2;
// Far longer than any row may take: a row that ends by this time-out has
// not been ended by the rule.
constexpr std::int32_t kSilence = 10;

const std::string kPrecious = "the local file as it was before the download";
const std::string kDribble(60, 'd'); // 60 bytes a byte at a time: 30 s at 500 ms

enum class Call { Login, Fetch, Store };

struct Row {
    const char* name;
    Call call;
    std::vector<Step> script; // after the login (none for Call::Login)
    std::string localContent; // the local file before the call
    int receiveBuffer;        // the server's SO_RCVBUF on data connections; 0: the system's
    // The failure text's start and end; nullopt: the call succeeds.
    std::optional<std::pair<std::string, std::string>> failure;
    std::optional<std::string> serverGot; // what the server must have received, when known
    bool passive = false;
};

std::vector<Step> Retr(std::vector<Step> rest) {
    return PortOk() + std::vector<Step>{Expect("RETR f")} + rest;
}

std::vector<Step> Stor(std::vector<Step> rest) {
    return PortOk() + std::vector<Step>{Expect("STOR f")} + rest;
}

// The client connects: the transfer's window opens with the go-ahead.
std::vector<Step> Passive(const std::string& command, std::vector<Step> rest) {
    return std::vector<Step>{ListenData(), Expect("EPSV"),
                             Send("229 Entering Extended Passive Mode (|||{port}|)\r\n"), AcceptData(),
                             Expect(command)} +
           rest;
}

std::string EndlessMultiLineReply() {
    std::string lines = "150-Opening, and saying much about it\r\n";
    for (int i = 0; i < 400; ++i)
        lines += " line " + std::to_string(i) + " of a reply that does not end\r\n";
    return lines;
}

const std::string kSteady = testfiles::RandomBytes(20000, 21);
const std::string kBigUpload = testfiles::RandomBytes(4 * 1024 * 1024, 22);
const std::string kSteadyUpload = testfiles::RandomBytes(40000, 23);

std::vector<Row> StallingTransfers() {
    const auto slowTransfer = std::make_pair(std::string("426 Transfer too slow: "),
                                             " bytes in the last " + std::to_string(kSeconds) + " s");
    return {
        {.name = "download dribbled a byte every 500 ms",
         .call = Call::Fetch,
         .script =
             Retr({Send("150 Opening\r\n"), ConnectData(), SendDataUntilClientLeaves(kDribble, 1, 500)}),
         .localContent = kPrecious,
         .receiveBuffer = 0,
         .failure = slowTransfer,
         .serverGot = std::nullopt},
        // The client's send blocks for good once the small window is full; no
        // event of the data connection comes any more.
        {.name = "upload taken a byte every 500 ms",
         .call = Call::Store,
         .script = Stor({ConnectData(), Send("150 Opening\r\n"), ReceiveDataSlowlyUntilReset(1, 500)}),
         .localContent = kBigUpload,
         .receiveBuffer = 4096,
         .failure = slowTransfer,
         .serverGot = std::nullopt},
        {.name = "download dribbled a byte every 500 ms (passive)",
         .call = Call::Fetch,
         .script = Passive("RETR f", {Send("150 Opening\r\n"), SendDataUntilClientLeaves(kDribble, 1, 500)}),
         .localContent = kPrecious,
         .receiveBuffer = 0,
         .failure = slowTransfer,
         .serverGot = std::nullopt,
         .passive = true},
        {.name = "upload taken a byte every 500 ms (passive)",
         .call = Call::Store,
         .script = Passive("STOR f", {Send("150 Opening\r\n"), ReceiveDataSlowlyUntilReset(1, 500)}),
         .localContent = kBigUpload,
         .receiveBuffer = 4096,
         .failure = slowTransfer,
         .serverGot = std::nullopt,
         .passive = true},
    };
}

std::vector<Row> RepliesThatNeverEnd() {
    const auto slowReply =
        std::make_pair("426 Reply not complete within " + std::to_string(kSeconds) + " s of its first byte (",
                       std::string(" bytes received)"));
    return {
        {.name = "greeting dribbled without its line end",
         .call = Call::Login,
         .script = {SendUntilClientLeaves("220 a greeting that comes a byte at a time\r\n", 1, 300)},
         .localContent = kPrecious,
         .receiveBuffer = 0,
         .failure = slowReply,
         .serverGot = std::nullopt},
        {.name = "endless multi-line reply to RETR",
         .call = Call::Fetch,
         .script = Retr({SendUntilClientLeaves(EndlessMultiLineReply(), 60, 50)}),
         .localContent = kPrecious,
         .receiveBuffer = 0,
         .failure = slowReply,
         .serverGot = std::nullopt},
        // 5000 bytes a second, ten times the limit, for four seconds.
    };
}

std::vector<Row> SteadyTransfers() {
    return {
        {.name = "slow but steady download above the limit",
         .call = Call::Fetch,
         .script = Retr({Send("150 Opening\r\n"), ConnectData(), SendData(kSteady, 500, 100), CloseData(),
                         Send("226 Done\r\n")}),
         .localContent = kPrecious,
         .receiveBuffer = 0,
         .failure = std::nullopt,
         .serverGot = std::nullopt},
        // About 10000 bytes a second through a small window, for four seconds.
        {.name = "slow but steady upload above the limit",
         .call = Call::Store,
         .script = Stor(
             {ConnectData(), Send("150 Opening\r\n"), ReceiveDataSlowly(1000, 100), Send("226 Done\r\n")}),
         .localContent = kSteadyUpload,
         .receiveBuffer = 4096,
         .failure = std::nullopt,
         .serverGot = kSteadyUpload},
    };
}

bool RunCall(TFtpClient& client, Call call) {
    switch (call) {
    case Call::Login:
        return client.Login();
    case Call::Fetch:
        return client.Fetch();
    case Call::Store:
        return client.Store();
    }
    return false;
}

// A whole download and upload on a fresh server with the same client object.
void CheckNextRunWorks(TFtpClient& client) {
    const std::string bytes = testfiles::RandomBytes(150000, 24);
    FakeFtpServer next(
        LoginScript() +
        Retr({Send("150 Opening\r\n"), ConnectData(), SendData(bytes), CloseData(), Send("226 Done\r\n")}) +
        Stor({ConnectData(), Send("150 Opening\r\n"), ReceiveDataUntilClose(), Send("226 Done\r\n"),
              WaitForClientClose()}));
    next.Start();
    Aim(client, next);
    ASSERT_TRUE(client.Login()) << client.GetErrorMessage();
    EXPECT_TRUE(client.Fetch()) << client.GetErrorMessage();
    EXPECT_TRUE(testfiles::ReadFile(client.LocalFileName) == bytes);
    EXPECT_TRUE(client.Store()) << client.GetErrorMessage();
    client.AbortRequest();
    EXPECT_TRUE(next.Finish()) << ErrorsOf(next);
    EXPECT_TRUE(next.DataReceived() == bytes);
}

void RunRows(const std::vector<Row>& rows) {
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const bool failedBefore = ::testing::Test::HasFailure();
        ScratchDir scratch;
        TFtpClient client(nullptr);
        Recorder rec(client);
        client.SpeedLimit = kLimit;
        client.SpeedTime = kSeconds;
        client.Timeout = kSilence;
        client.Passive = row.passive;
        client.HostFileName = "f";
        client.LocalFileName = (scratch.Path() / "local.bin").string();
        testfiles::WriteFile(client.LocalFileName, row.localContent);

        FakeFtpServer server((row.call == Call::Login ? std::vector<Step>{} : LoginScript()) + row.script +
                             std::vector<Step>{WaitForClientClose()});
        server.SetDataReceiveBuffer(row.receiveBuffer);
        server.Start();
        Aim(client, server);
        if (row.call != Call::Login) {
            ASSERT_TRUE(client.Login()) << client.GetErrorMessage();
        }

        const auto start = std::chrono::steady_clock::now();
        const bool ok = RunCall(client, row.call);
        const auto spent = std::chrono::steady_clock::now() - start;

        const std::string& message = client.GetErrorMessage();
        if (!row.failure) {
            EXPECT_TRUE(ok) << message;
        } else {
            EXPECT_FALSE(ok);
            EXPECT_EQ(message.rfind(row.failure->first, 0), 0u) << message;
            EXPECT_TRUE(message.size() > row.failure->second.size() &&
                        message.compare(message.size() - row.failure->second.size(), std::string::npos,
                                        row.failure->second) == 0)
                << message;
            EXPECT_EQ(client.GetRequestError(), 426);
            EXPECT_GE(spent, std::chrono::seconds(kSeconds)) << "cut before a whole window had passed";
            EXPECT_LT(spent, std::chrono::seconds(kSilence)) << "ended by the time-out, not by the rule";
            EXPECT_FALSE(client.ControlOpen());
            EXPECT_EQ(client.GetClientState(), ftpIdle);
        }
        EXPECT_EQ(client.GetTransferSocket()->GetState(), wsClosed);
        if (row.call == Call::Fetch && row.failure) {
            EXPECT_EQ(testfiles::ReadFile(client.LocalFileName), kPrecious);
            std::size_t entries = 0;
            for ([[maybe_unused]] const auto& entry : fs::directory_iterator(scratch.Path()))
                ++entries;
            EXPECT_EQ(entries, 1u) << "the download's replacement is left behind";
        }

        client.AbortRequest();
        EXPECT_TRUE(server.Finish()) << ErrorsOf(server);
        if (row.serverGot) {
            EXPECT_TRUE(server.DataReceived() == *row.serverGot) << server.DataReceived().size() << " bytes";
        }
        if (::testing::Test::HasFailure() && !failedBefore) {
            for (const std::string& line : rec.Traces)
                std::printf("  trace: %s\n", line.c_str());
        }
        client.Passive = false;
        CheckNextRunWorks(client);
    }
}

TEST(LowSpeed, AStalledTransferEndsInBoundedTimeAndTheNextRunWorks) {
    RunRows(StallingTransfers());
}

TEST(LowSpeed, AReplyThatNeverEndsEndsTheRequestAndTheNextRunWorks) {
    RunRows(RepliesThatNeverEnd());
}

TEST(LowSpeed, ASlowButSteadyTransferAboveTheLimitIsNotCut) {
    RunRows(SteadyTransfers());
}

// The engine's own rule, with no blocking call and no silence time-out at
// all: the asynchronous client ends the request by itself.
TEST(LowSpeed, TheAsynchronousClientEndsATrickleOnItsOwn) {
    ScratchDir scratch;
    TCustomFtpCli client(nullptr);
    Recorder rec(client);
    client.SpeedLimit = kLimit;
    client.SpeedTime = kSeconds;
    client.HostFileName = "f";
    client.LocalFileName = (scratch.Path() / "local.bin").string();
    FakeFtpServer server(
        LoginScript() +
        Retr({Send("150 Opening\r\n"), ConnectData(), SendDataUntilClientLeaves(kDribble, 1, 500)}) +
        std::vector<Step>{WaitForClientClose()});
    server.Start();
    Aim(client, server);
    client.RunLogin();
    ASSERT_TRUE(rec.WaitDones(1));
    ASSERT_EQ(rec.Dones[0].error, 0) << client.GetErrorMessage();
    client.RunFetch();
    ASSERT_TRUE(rec.WaitDones(2, 20000));
    EXPECT_EQ(rec.Dones[1].error, 426);
    EXPECT_EQ(client.GetErrorMessage().rfind("426 Transfer too slow: ", 0), 0u) << client.GetErrorMessage();
    EXPECT_FALSE(client.ControlOpen());
    EXPECT_TRUE(server.Finish()) << ErrorsOf(server);
}

// SpeedLimit or SpeedTime 0 turns the rule off: the same dribble then runs
// until the server is done.
TEST(LowSpeed, ZeroTurnsTheRuleOff) {
    for (const bool limitZero : {true, false}) {
        SCOPED_TRACE(limitZero ? "SpeedLimit 0" : "SpeedTime 0");
        ScratchDir scratch;
        TFtpClient client(nullptr);
        // A window of one second, so that the reply and the data, a byte
        // every 250 ms, each take well over one.
        client.SpeedLimit = limitZero ? 0 : kLimit;
        client.SpeedTime = limitZero ? 1 : 0;
        client.Timeout = kSilence;
        client.HostFileName = "f";
        client.LocalFileName = (scratch.Path() / "local.bin").string();
        const std::string trickle(8, 't');
        FakeFtpServer server(LoginScript() +
                             Retr({SendSplit("150 Go\r\n", 1, 250), ConnectData(), SendData(trickle, 1, 250),
                                   CloseData(), Send("226 Done\r\n"), WaitForClientClose()}));
        server.Start();
        Aim(client, server);
        ASSERT_TRUE(client.Login()) << client.GetErrorMessage();
        EXPECT_TRUE(client.Fetch()) << client.GetErrorMessage();
        EXPECT_EQ(testfiles::ReadFile(client.LocalFileName), trickle);
        client.AbortRequest();
        EXPECT_TRUE(server.Finish()) << ErrorsOf(server);
    }
}

} // namespace
