// Destroying the client in every state it can be in: nothing it opened may
// outlive it (descriptors, threads, the local file or a half-written
// replacement), and nothing queued for it may reach it afterwards.
#include "FtpTestLoop.h"
#include "support/ProcessCounts.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <unistd.h>

using namespace ftptest;
using namespace ftploop;
using namespace proccount;
namespace fs = std::filesystem;

namespace {

// Every row starts with this text in the local file. A download that is cut short must leave it
// there, so it is read back after the client is gone.
const std::string kPrecious = "precious: the local file as it was before the transfer";

// Logs in without the blocking facade, so that the base class can be used.
bool LogIn(TCustomFtpCli& client) {
    // RunLogin only starts the login, so the loop has to run until the client is idle again. The
    // open connection is asked for as well, because being idle without one is no login.
    client.RunLogin();
    return RunUntil([&] { return client.GetClientState() == ftpIdle && client.ControlOpen(); }, 10000);
}

// The whole trace line must match. The rows use the client's "> " lines to learn that a command
// has gone out.
bool Traced(const Recorder& rec, const std::string& line) {
    return std::find(rec.Traces.begin(), rec.Traces.end(), line) != rec.Traces.end();
}

// Both references point into the block in RunTeardownRow that destroys the client, so a reach
// function must not keep them after it returns.
struct Scene {
    TCustomFtpCli& client;
    Recorder& rec;
};

// One state to destroy the client in: the script holds the server at a certain point, and reach
// drives the client there and confirms it.
struct TeardownRow {
    const char* name;
    std::vector<Step> script; // empty: no server
    // Brings the client into the state it is destroyed in; false when the
    // state was never reached.
    std::function<bool(Scene&)> reach;
    // Set where reach casts the client to TFtpClient. The test skips such a row for the base
    // class, for which that cast would be undefined behaviour.
    bool needsFacade = false;
};

// Half a mebibyte is far more than the 4096 bytes the download row waits for, so the transfer is
// still under way when the client goes.
const std::string kBig = testfiles::RandomBytes(512 * 1024, 2);

std::vector<TeardownRow> Rows() {
    // The wildcard stands for the address and port, which differ from run to run.
    const std::vector<Step> port = {Expect("PORT *"), Send("200 PORT ok\r\n")};
    return {
        {"resolving the host name",
         {},
         [](Scene& s) {
             s.client.HostName = "localhost";
             s.client.Port = "21";
             // The state is read straight after the call, without running the loop, because the
             // loop could complete the lookup and move the client on.
             s.client.RunLogin();
             return s.client.GetClientState() == ftpResolvingHost;
         }},
        {"connecting",
         {WaitForClientClose()},
         [](Scene& s) {
             // Again the loop does not run before the check: a connection over loopback completes
             // quickly, and the state would be missed.
             s.client.RunLogin();
             return s.client.GetClientState() == ftpAwaitingGreeting &&
                    s.client.GetCommandSocket()->GetState() == wsConnecting;
         }},
        {"waiting for the greeting",
         {WaitForClientClose()},
         [](Scene& s) {
             s.client.RunLogin();
             // The server accepts but sends nothing, so the socket gets connected while the client
             // goes on waiting for its greeting.
             return RunUntil([&] { return s.client.GetCommandSocket()->GetState() == wsConnected; }) &&
                    s.client.GetClientState() == ftpAwaitingGreeting;
         }},
        {"waiting for a reply", LoginScript() + std::vector<Step>{Expect("PWD"), WaitForClientClose()},
         [](Scene& s) {
             if (!LogIn(s.client))
                 return false;
             s.client.SendPwd();
             return RunUntil([&] { return Traced(s.rec, "> PWD"); });
         }},
        {"the data listener open",
         LoginScript() + port + std::vector<Step>{Expect("RETR f"), WaitForClientClose()},
         [](Scene& s) {
             if (!LogIn(s.client))
                 return false;
             s.client.RunFetch();
             // The server neither answers RETR nor connects back, so the data socket is still
             // listening when the command appears in the trace.
             return RunUntil([&] { return Traced(s.rec, "> RETR f"); }) &&
                    s.client.GetTransferSocket()->GetState() == wsListening;
         }},
        // The server never reads: the upload stops with its buffers full.
        {"transferring up",
         LoginScript() + port +
             std::vector<Step>{Expect("STOR f"), ConnectData(), Send("150 Opening\r\n"),
                               WaitForClientClose()},
         [](Scene& s) {
             // The file grows to 64 MiB so that it cannot fit into the socket buffers. More than
             // 64 KiB sent then shows a running upload that cannot finish.
             fs::resize_file(s.client.LocalFileName, 64 * 1024 * 1024);
             if (!LogIn(s.client))
                 return false;
             s.client.RunStore();
             return RunUntil([&] { return s.client.GetTransferredBytes() > 64 * 1024; });
         }},
        {"transferring down",
         LoginScript() + port +
             std::vector<Step>{Expect("RETR f"), Send("150 Opening\r\n"), ConnectData(),
                               SendData(kBig, 1024, 20)},
         [](Scene& s) {
             if (!LogIn(s.client))
                 return false;
             s.client.RunFetch();
             return RunUntil([&] { return s.client.GetTransferredBytes() > 4096; });
         }},
        {"after a time-out", LoginScript() + port + std::vector<Step>{Expect("RETR f"), WaitForClientClose()},
         [](Scene& s) {
             auto& client = static_cast<TFtpClient&>(s.client);
             if (!LogIn(client))
                 return false;
             // The short limit is set after the login, so it applies to Fetch alone, which returns
             // false once the silent server has used it up.
             client.Timeout = 1;
             return !client.Fetch() && client.GetErrorMessage() == "426 Timeout";
         },
         true},
    };
}

// Everything a test needs exists before the count starts: the thread's event
// loop keeps its descriptors for the thread's lifetime.
void WarmUp() {
    TFtpClient warm(nullptr);
    warm.GetCommandSocket()->LookupHost("localhost");
    RunFor(50);
}

// The counts are taken before the inner block and compared after it. The server, the client and
// the recorder live inside that block, so whatever is still open afterwards was left behind.
void RunTeardownRow(const TeardownRow& row, bool asFacade) {
    SCOPED_TRACE(std::string(row.name) + (asFacade ? " (TFtpClient)" : " (TCustomFtpCli)"));
    ScratchDir scratch;
    ASSERT_FALSE(scratch.Path().empty());
    const fs::path local = scratch.Path() / "local.bin";
    testfiles::WriteFile(local, kPrecious);
    const int descriptors = OpenDescriptors();
    const int threads = Threads();
    {
        std::unique_ptr<FakeFtpServer> server;
        if (!row.script.empty()) {
            server = std::make_unique<FakeFtpServer>(row.script);
            server->SetTimeout(std::chrono::seconds(10));
            server->Start();
        }
        std::unique_ptr<TCustomFtpCli> client =
            asFacade ? std::make_unique<TFtpClient>(nullptr) : std::make_unique<TCustomFtpCli>(nullptr);
        // The client's handlers point into rec. The explicit reset below destroys the client
        // first, so an event raised during its destruction still finds the recorder.
        Recorder rec(*client);
        if (server)
            Aim(*client, *server);
        client->HostFileName = "f";
        client->LocalFileName = local.string();
        Scene scene{*client, rec};
        // The result is kept and checked only after the reset, so the client is destroyed and the
        // leak checks run even when the state was missed.
        const bool reached = row.reach(scene);
        // The upload row replaces the file's size on purpose, so the old content is compared only
        // where a RETR went out.
        const bool downloading = Traced(rec, "> RETR f");
        client.reset();
        EXPECT_TRUE(reached);
        RunFor(200); // whatever was queued for the client arrives now, and must find nothing
        if (downloading) {
            EXPECT_EQ(testfiles::ReadFile(local), kPrecious);
        }
    }
    EXPECT_EQ(OpenFilesUnder(scratch.Path()), std::vector<std::string>{});
    std::set<std::string> entries;
    for (const auto& entry : fs::directory_iterator(scratch.Path()))
        entries.insert(entry.path().filename().string());
    EXPECT_EQ(entries, std::set<std::string>{"local.bin"}); // no replacement left behind
    // Threads and descriptors may take a moment to go, hence the repeated check. Descriptors must
    // match exactly, while fewer threads than before are accepted.
    EXPECT_TRUE(Eventually([&] { return OpenDescriptors() == descriptors && Threads() <= threads; }))
        << "descriptors " << OpenDescriptors() << " (was " << descriptors << "), threads " << Threads()
        << " (was " << threads << ")";
}

TEST(ClientTeardown, DestroyedInEveryStateLeavesNothingBehind) {
    WarmUp();
    for (const TeardownRow& row : Rows()) {
        for (const bool asFacade : {false, true}) {
            if (row.needsFacade && !asFacade)
                continue;
            RunTeardownRow(row, asFacade);
        }
    }
}

} // namespace
