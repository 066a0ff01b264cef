// The data side of the FTP client against the scripted server: PORT, downloads
// and uploads in every order of replies and connection events, the local file
// (replacement, resume, share locks), faults cut by the client, the time-out
// during transfers, and the statistics line.

#include "FtpClient.h"
#include "FtpNames.h"
#include "LocalFile.h"
#include "Messages.h"
#include "TickCount.h"
#include "WSocket.h"
#include "WSocketNames.h"
#include "WinsockErrorText.h"
#include "WinsockErrors.h"
#include "support/FakeFtpServer.h"
#include "support/FtpScripts.h"
#include "support/PrivateTmpfs.h"
#include "support/RunLoop.h"
#include "support/ScratchDir.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace ftptest;
namespace fs = std::filesystem;

namespace {

// Empty, one byte, exactly one block, one byte more, a last short block: at
// whatever block and receive sizes the build uses.
constexpr std::size_t kBlock = kFtpSendBlockSize;
constexpr std::size_t kPiece = kFtpReceiveSize;
// With 3 * kBlock + 7 bytes the content splits into three full blocks and a short one of 7,
// provided a block is larger than 7 bytes. Sizes that coincide because kBlock and kPiece happen to
// be equal only repeat a case.
const std::vector<std::size_t> kSizes = {0,      1,          kBlock,         kBlock + 1,
                                         kPiece, kPiece + 1, 3 * kBlock + 7, 100000};

// Bytes that include CR, LF and NUL, so that no translation goes unnoticed.
std::string Pattern(std::size_t size, unsigned seed = 1) {
    std::string bytes(size, '\0');
    // The i / 251 term breaks the period. Since 131 * 256 is a multiple of 256, the bytes would
    // otherwise repeat every 256 positions and swapped or doubled blocks would compare equal. With
    // seed 1, byte 0 is 7, byte 1 is 138, and byte 256 is 8 instead of 7 again.
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 131 + i / 251 + seed * 7) & 0xFF);
    return bytes;
}

using testfiles::ReadFile;

using testfiles::WriteFile;

using testloop::RunUntil;

// The user name and password here must match the ones that Serve() and the held-client test give
// to the client. These steps account for the first two entries of Commands(), so the first PORT is
// found at index 2.
const std::vector<Step> kLogin = LoginScript("u", "p");
const std::vector<Step> kPort = PortOk();

// The plain successful download, starting at PORT. Closing the data connection is what marks the
// end of the content, and the final reply follows it.
std::vector<Step> Download(const std::string& bytes) {
    return kPort + std::vector<Step>{Expect("RETR f"), Send("150 go\r\n"), ConnectData(),
                                     SendData(bytes),  CloseData(),        Send("226 done\r\n")};
}

// The server sends its final reply only after the client has closed the data connection, so a
// client that waited for the 226 before closing would never finish.
std::vector<Step> Upload() {
    return kPort + std::vector<Step>{Expect("STOR f"), ConnectData(), Send("150 go\r\n"),
                                     ReceiveDataUntilClose(), Send("226 done\r\n")};
}

// Fixture for one client talking to one scripted server. SetUp() builds the client, a test adds
// its settings and handlers, Serve() starts the server and logs in, and FinishServer() ends the
// conversation so that the server's records can be read. Table-driven tests call Fresh() at the
// start of each case instead of relying on one SetUp() per test.
class TransferTest : public ::testing::Test {
protected:
    void SetUp() override {
        scratch = std::make_unique<testfiles::ScratchDir>("ftp_transfers");
        ASSERT_FALSE(scratch->Path().empty());
        dir = scratch->Path();
        // Fresh() runs SetUp() again on the same fixture object, so lines from the previous case
        // have to go, or Traced() would find them.
        trace.clear();
        client = std::make_unique<TFtpClient>(nullptr);
        client->OnDisplay = [this](TObject*, std::string& line) { trace.push_back(line); };
        client->HostFileName = "f";
        client->LocalFileName = Local();
    }
    void TearDown() override {
        // HasFailure() covers the whole test, so after one failed case of a table the traces of
        // the later cases are printed as well.
        if (HasFailure()) {
            for (const std::string& line : trace)
                std::printf("  trace: %s\n", line.c_str());
        }
        // The client goes before Finish(), because the script's last step waits for the client to
        // close the control connection. After FinishServer() the client is already null and
        // Finish() is simply called a second time.
        client.reset();
        if (server) {
            EXPECT_TRUE(server->Finish()) << ErrorsOf(*server);
        }
        server.reset();
        scratch.reset();
    }

    // A new client, directory and server for the next case of a table.
    void Fresh() {
        // TearDown() also checks the script of the previous case. In a loop that has already set
        // its SCOPED_TRACE, an error found here is reported under the new case's name; a case that
        // ends with FinishServer() reports it under its own.
        TearDown();
        SetUp();
    }

    fs::path Local(const std::string& name = "local.bin") const { return dir / name; }

    // Plays the greeting and the login, then `steps`, and logs the client in.
    // The server keeps the control connection until the client closes it, as
    // a real one would.
    void Serve(const std::vector<Step>& steps) {
        // Handlers and settings such as Timeout are set on the client before this call when they
        // have to be in force from the login on. The steps contain only what follows the login,
        // including the PORT exchange.
        server = std::make_unique<FakeFtpServer>(kLogin + steps + std::vector<Step>{WaitForClientClose()});
        server->Start();
        client->HostName = "127.0.0.1";
        // The port is read from the running server, so the client can be pointed at it only after
        // Start().
        client->Port = std::to_string(server->Port());
        client->UserName = "u";
        client->PassWord = "p";
        // A fatal assertion leaves only this helper. The calling test goes on, and its own checks
        // then fail as well.
        ASSERT_TRUE(client->Login()) << client->GetErrorMessage();
    }

    // Lets the client go, so that the server's script ends; what the server
    // saw may be read then.
    void FinishServer() {
        // The client pointer is null from here on, so everything a test wants to ask the client
        // must be asked before. The server object stays, for Commands() and DataReceived().
        client.reset();
        ASSERT_TRUE(server->Finish()) << ErrorsOf(*server);
    }

    // A match at the start of the line is enough, because the rest may vary from run to run, such
    // as the seconds and the rate in the statistics line. rfind() with position 0 tests the start
    // only and does not search the line.
    bool Traced(const std::string& prefix) const {
        for (const std::string& line : trace)
            if (line.rfind(prefix, 0) == 0)
                return true;
        return false;
    }

    // Every name in the directory: a replacement left behind shows up here.
    std::set<std::string> Entries() const { return Entries(dir); }
    static std::set<std::string> Entries(const fs::path& in) {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(in))
            names.insert(entry.path().filename().string());
        return names;
    }

    // Starts an asynchronous request and runs the loop until it is reported;
    // the reported error, or -1 when nothing was reported.
    int RunRequest(const std::function<void()>& start) {
        // The reported error is an unsigned 16-bit value, so -1 cannot be mistaken for one, and
        // the wait can end on any value from 0 up. The handler refers to this local variable,
        // which is why it is removed before the function returns.
        int reported = -1;
        client->OnRequestDone = [&](TObject*, TFtpRequest, std::uint16_t error) { reported = error; };
        start();
        RunUntil([&] { return reported >= 0; });
        client->OnRequestDone = nullptr;
        return reported;
    }

    std::unique_ptr<testfiles::ScratchDir> scratch;
    fs::path dir;
    std::unique_ptr<FakeFtpServer> server;
    std::unique_ptr<TFtpClient> client;
    std::vector<std::string> trace;
};

// ---- PORT ----

TEST_F(TransferTest, PortAnnouncesControlAddressAndListeningPortAsHighAndLow) {
    // The listener's port as the system chose it, read while PORT goes out.
    std::string expected;
    // The port is taken apart as PORT wants it: port 50000 becomes 195,80, since 195 * 256 + 80 =
    // 50000. It has to be read inside this handler, while the transfer socket is the listener; the
    // socket is closed again once the request is over.
    client->OnCommand = [&](TObject*, std::string& line) {
        if (line.rfind("PORT ", 0) != 0)
            return;
        sockaddr_in local{};
        int length = sizeof local;
        client->GetTransferSocket()->GetSockName(local, length);
        const unsigned port = ntohs(local.sin_port);
        expected = "PORT 127,0,0,1," + std::to_string(port / 256) + "," + std::to_string(port % 256);
    };
    Serve(Download("x"));
    ASSERT_TRUE(client->Fetch()) << client->GetErrorMessage();
    FinishServer();
    // Index 2, after USER and PASS.
    EXPECT_EQ(server->Commands().at(2), expected);
}

TEST_F(TransferTest, PortRepliesJudged) {
    struct Case {
        const char* reply;
        bool accepted;
    };
    // Any of the 2xx replies in the table lets the transfer go on, not just 200. A refusal ends
    // the request with the reply's own code as its error.
    for (const Case& c : {Case{"200 ok", true}, Case{"227 fine too", true}, Case{"500 no", false}}) {
        SCOPED_TRACE(c.reply);
        Fresh();
        std::vector<Step> steps = {Expect("PORT *"), Send(std::string(c.reply) + "\r\n")};
        if (c.accepted)
            steps = steps + std::vector<Step>{Expect("RETR f"), Send("150 go\r\n"), ConnectData(),
                                              SendData("x"),    CloseData(),        Send("226 done\r\n")};
        Serve(steps);
        EXPECT_EQ(client->Fetch(), c.accepted);
        EXPECT_EQ(client->GetRequestError(), c.accepted ? 0 : 500);
        EXPECT_EQ(client->GetTransferSocket()->GetState(), wsClosed);
        FinishServer();
        EXPECT_EQ(server->Commands().size(), c.accepted ? 4u : 3u); // no RETR after a refusal
    }
}

TEST_F(TransferTest, PortStepWorksAgainAfterARefusal) {
    // The script expects two complete PORT steps on one control connection: the refused one, then
    // the one at the head of Download(). The second Fetch() therefore has to set up a listener
    // again on the same client.
    Serve(std::vector<Step>{Expect("PORT *"), Send("500 not now\r\n")} + Download("again"));
    EXPECT_FALSE(client->Fetch());
    EXPECT_EQ(client->GetErrorMessage(), "500 not now");
    ASSERT_TRUE(client->Fetch()) << client->GetErrorMessage();
    EXPECT_EQ(ReadFile(Local()), "again");
}

// ---- Downloads ----

TEST_F(TransferTest, DownloadCompletesInEveryOrderOfRepliesAndConnection) {
    const std::string bytes = Pattern(5000);
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    // Each list starts after RETR. The pauses keep two events apart, so that the client handles
    // the first before the second arrives; without them both could be waiting in the same pass of
    // the loop and the order under test would be lost. The last case has reply lines without a
    // code, even an empty one, and the reply ends only at the line with 226 and a blank.
    const std::vector<Case> cases = {
        {"150 before connect",
         {Send("150 go\r\n"), Pause(100), ConnectData(), SendData(bytes), CloseData(), Send("226 done\r\n")}},
        {"connect before 150",
         {ConnectData(), Pause(100), Send("150 go\r\n"), SendData(bytes), CloseData(), Send("226 done\r\n")}},
        {"close before 226",
         {Send("150 go\r\n"), ConnectData(), SendData(bytes), CloseData(), Pause(150), Send("226 done\r\n")}},
        {"226 before close",
         {Send("150 go\r\n"), ConnectData(), SendData(bytes), Send("226 done\r\n"), Pause(150), CloseData()}},
        {"150 and 226 in one write",
         {ConnectData(), SendData(bytes), Send("150 go\r\n226 done\r\n"), Pause(100), CloseData()}},
        {"125 as the final reply",
         {Send("150 go\r\n"), ConnectData(), SendData(bytes), CloseData(), Send("125 done\r\n")}},
        {"multi-line first and final replies",
         {Send("150-one\r\n150-two\r\n"), Pause(100), Send("150 go\r\n"), ConnectData(), SendData(bytes),
          CloseData(), Send("226-all\r\n226 done\r\n")}},
        {"final reply with plain text lines",
         {Send("150 go\r\n"), ConnectData(), SendData(bytes), CloseData(),
          Send("226-Transfer statistics\r\n  bytes: 5000\r\n\r\n226 Done\r\n")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        Serve(kPort + std::vector<Step>{Expect("RETR f")} + c.steps);
        ASSERT_TRUE(client->Fetch()) << client->GetErrorMessage();
        EXPECT_EQ(ReadFile(Local()), bytes);
        EXPECT_EQ(client->GetTransferredBytes(), 5000);
        EXPECT_TRUE(Traced("! 5000 bytes received/sent in "));
        // The content is written to a second file beside the target until the transfer has
        // succeeded, so a leftover of it would appear as another name here.
        EXPECT_EQ(Entries(), std::set<std::string>{"local.bin"});
        FinishServer();
    }
}

// Servers may open the data connection as soon as they accept PORT (RFC 959
// allows it), or only after the transfer command, or after their final
// reply. Whenever it comes, it is taken over and the transfer completes.
TEST_F(TransferTest, DataConnectionArrivingAtAnyMomentIsTakenOver) {
    const std::string bytes = Pattern(70000);
    struct Case {
        const char* name;
        bool upload;
        std::vector<Step> steps; // from PORT on
    };
    const std::vector<Step> sendFile = {SendData(bytes), CloseData()};
    // In the third case both replies are in before there is a data connection. The client may not
    // take the 226 as the end then; it has to wait until the connection has come, delivered its
    // bytes and closed.
    const std::vector<Case> cases = {
        {"download: connect at PORT, before its reply", false,
         std::vector<Step>{Expect("PORT *"), ConnectData(), Pause(150), Send("200 PORT ok\r\n"),
                           Expect("RETR f"),
                           Send("125 Data connection already open. Transfer starting.\r\n")} +
             sendFile + std::vector<Step>{Send("226 Transfer complete.\r\n")}},
        {"download: connect right after the PORT reply", false,
         std::vector<Step>{Expect("PORT *"), Send("200 PORT ok\r\n"), ConnectData(), Expect("RETR f"),
                           Send("150 go\r\n")} +
             sendFile + std::vector<Step>{Send("226 done\r\n")}},
        {"download: connect after the final reply", false,
         kPort +
             std::vector<Step>{Expect("RETR f"), Send("150 go\r\n226 done\r\n"), Pause(150), ConnectData()} +
             sendFile},
        {"upload: connect at PORT, before its reply",
         true,
         {Expect("PORT *"), ConnectData(), Pause(150), Send("200 PORT ok\r\n"), Expect("STOR f"),
          Send("125 Data connection already open. Transfer starting.\r\n"), ReceiveDataUntilClose(),
          Send("226 Transfer complete.\r\n")}},
        {"upload: connect right after the PORT reply",
         true,
         {Expect("PORT *"), Send("200 PORT ok\r\n"), ConnectData(), Expect("STOR f"), Send("150 go\r\n"),
          ReceiveDataUntilClose(), Send("226 done\r\n")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        if (c.upload)
            WriteFile(Local(), bytes);
        // These steps bring their own PORT exchange, because the moment of the connection relative
        // to the PORT reply is part of the case. kPort is added only where that moment does not
        // matter.
        Serve(c.steps);
        ASSERT_TRUE(c.upload ? client->Store() : client->Fetch()) << client->GetErrorMessage();
        EXPECT_TRUE(Traced("! 70000 bytes received/sent in "));
        // The upload's bytes are read from the server after its script has ended; before that it
        // may still be receiving.
        FinishServer();
        EXPECT_EQ(c.upload ? server->DataReceived() : ReadFile(Local()), bytes);
    }
}

// A connection accepted early and never used (the transfer is refused) is
// closed with the request, while the client lives on.
TEST_F(TransferTest, EarlyDataConnectionOfARefusedTransferIsClosed) {
    WriteFile(Local(), "precious");
    // The script reaches its last reply only if the client resets the unused data connection. That
    // reply goes out over the control connection, so seeing it also shows that the control
    // connection outlived the refused transfer.
    Serve({Expect("PORT *"), ConnectData(), Pause(150), Send("200 PORT ok\r\n"), Expect("RETR f"),
           Send("550 No such file\r\n"), ReceiveDataUntilReset(), Send("200 the client let it go\r\n")});
    EXPECT_FALSE(client->Fetch());
    EXPECT_EQ(client->GetErrorMessage(), "550 No such file");
    EXPECT_EQ(client->GetTransferSocket()->GetState(), wsClosed);
    EXPECT_EQ(ReadFile(Local()), "precious");
    // No request is running any more, so the loop must be turned here for the unrequested reply to
    // be read and traced. It has to happen before FinishServer(), which destroys the client.
    EXPECT_TRUE(RunUntil([&] { return Traced("< 200 the client let it go"); }));
    FinishServer();
}

// Only the server's address may connect; when nothing else ever comes, the
// time-out says which address was turned away.
TEST_F(TransferTest, TimeoutAfterARefusedDataPeerNamesIt) {
    client->Timeout = 1;
    Serve(kPort + std::vector<Step>{Expect("RETR f"), ConnectData("127.0.0.2"), Send("150 go\r\n")});
    EXPECT_FALSE(client->Fetch());
    EXPECT_EQ(client->GetErrorMessage(), "426 Timeout (data connection from 127.0.0.2 refused)");
    // A peer turned away is the client's own decision and not a socket failure, so no socket error
    // is kept.
    EXPECT_EQ(client->GetSocketError(), 0);
    EXPECT_TRUE(Traced("! Data connection from 127.0.0.2 refused"));
    FinishServer();

    // A later time-out with no refused peer says only that.
    Fresh();
    // Fresh() has built a new client, so the time-out must be set again.
    client->Timeout = 1;
    Serve(kPort + std::vector<Step>{Expect("RETR f"), Send("150 go\r\n")});
    EXPECT_FALSE(client->Fetch());
    EXPECT_EQ(client->GetErrorMessage(), "426 Timeout");
    FinishServer();
}

TEST_F(TransferTest, DownloadWritesEverySizeByteForByte) {
    for (std::size_t size : kSizes) {
        SCOPED_TRACE(size);
        Fresh();
        // This text is longer than the 0-byte and 1-byte downloads. If the target were written
        // over without being cut to length, its old tail would remain and the comparison would
        // fail for them.
        WriteFile(Local(), "an older and longer content than some of the downloads");
        // The size also serves as the seed, so the content differs between cases and not only its
        // length.
        const std::string bytes = Pattern(size, static_cast<unsigned>(size));
        Serve(Download(bytes));
        ASSERT_TRUE(client->Fetch()) << client->GetErrorMessage();
        EXPECT_EQ(ReadFile(Local()), bytes);
        EXPECT_EQ(client->GetTransferredBytes(), static_cast<std::int64_t>(size));
        EXPECT_EQ(Entries(), std::set<std::string>{"local.bin"});
        FinishServer();
    }
}

TEST_F(TransferTest, DownloadThatFailsLeavesTheExistingFileUntouched) {
    struct Case {
        const char* name;
        std::vector<Step> steps;
        int error;
        const char* message;
    };
    const std::string part = Pattern(3000);
    // In the last two cases 3000 bytes have already arrived when the refusal comes, so they show
    // that received data does not reach the target before the final reply is judged. A final reply
    // where a preliminary one is due also fails the request, and its code, 226, becomes the error.
    const std::vector<Case> cases = {
        {"RETR refused", {Send("550 no such file\r\n")}, 550, "550 no such file"},
        {"first reply already final", {Send("226 done\r\n")}, 226, "226 done"},
        {"data closed, then 426",
         {Send("150 go\r\n"), ConnectData(), SendData(part), CloseData(), Send("426 aborted\r\n")},
         426,
         "426 aborted"},
        {"data closed, then 451",
         {Send("150 go\r\n"), ConnectData(), SendData(part), CloseData(), Send("451 local error\r\n")},
         451,
         "451 local error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        WriteFile(Local(), "precious");
        Serve(kPort + std::vector<Step>{Expect("RETR f")} + c.steps);
        EXPECT_FALSE(client->Fetch());
        EXPECT_EQ(client->GetRequestError(), c.error);
        EXPECT_EQ(client->GetErrorMessage(), c.message);
        EXPECT_EQ(ReadFile(Local()), "precious");
        EXPECT_EQ(Entries(), std::set<std::string>{"local.bin"});
        // The failure line belongs to transfers that had begun: it is expected when the refusal
        // comes after the 150, and not when the first reply already ends the request.
        EXPECT_EQ(Traced("! RETR/LIST/NLST Failed"), c.error == 426 || c.error == 451);
        FinishServer();
    }
}

// In each case the server sends all its data and reports success, yet the client has lost the
// content on its own side. The request must then fail with 426 whatever the server's final reply
// says, and the old file must survive.
TEST_F(TransferTest, DownloadCutShortByTheClientFailsDespite226) {
    enum class Cut { Abort, WriteError, ReplacementLost };
    struct Case {
        const char* name;
        Cut cut;
        const char* stats;
    };
    // The counts tell where each cut falls. The abort comes before any byte is counted, while in
    // the other two cases all 1000 bytes were received and only the local side failed.
    const Case cases[] = {
        {"abort from OnProgress", Cut::Abort, "! 0 bytes received/sent in "},
        {"local write error", Cut::WriteError, "! 1000 bytes received/sent in "},
        {"replacement cannot be put in place", Cut::ReplacementLost, "! 1000 bytes received/sent in "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        WriteFile(Local(), "precious");
        std::unique_ptr<PrivateTmpfs> tiny;
        std::string message;
        switch (c.cut) {
        case Cut::Abort:
            client->OnProgress = [](TObject*, std::int64_t, bool& abort) { abort = true; };
            message = "426 Abort requested";
            break;
        case Cut::WriteError:
            // One page, which the old file fills.
            tiny = std::make_unique<PrivateTmpfs>(dir / "tiny", "4k");
            // Where the test may not mount a file system, this case is left out and the others
            // still run. No server exists yet at this point, so the next Fresh() has nothing to
            // finish.
            if (!tiny->Mounted()) {
                std::printf("  case skipped: %s\n", tiny->Problem().c_str());
                continue;
            }
            client->LocalFileName = (tiny->Path() / "local.bin").string();
            WriteFile(client->LocalFileName, "precious");
            message = "426 Error writing local file: No space left on device";
            break;
        case Cut::ReplacementLost:
            // Someone removes the file being written beside the target.
            client->OnProgress = [this](TObject*, std::int64_t, bool&) {
                // Entries() returns a finished set, so removing files in the loop does not disturb
                // a directory iteration in progress. The handler may run several times; later
                // calls find nothing left to remove.
                for (const std::string& name : Entries())
                    if (name != "local.bin")
                        fs::remove(dir / name);
            };
            // The message names the target with its links resolved, hence canonical(): a temporary
            // directory that is reached through a link would otherwise give a different text.
            message = "426 Error saving local file: " + fs::canonical(Local()).string() +
                      ": No such file or directory";
            break;
        }
        Serve(Download(Pattern(1000)));
        EXPECT_FALSE(client->Fetch());
        EXPECT_EQ(client->GetRequestError(), 426);
        EXPECT_EQ(client->GetErrorMessage(), message);
        EXPECT_TRUE(Traced(c.stats)); // the statistics are still traced
        EXPECT_EQ(ReadFile(client->LocalFileName), "precious");
        // The parent of the file actually used is listed, because the write-error case keeps its
        // file on the small mount and not directly in the fixture's directory.
        EXPECT_EQ(Entries(fs::path(client->LocalFileName).parent_path()), std::set<std::string>{"local.bin"});
        FinishServer();
        // The mount goes after FinishServer() has destroyed the client, so that no file the client
        // had open can keep it busy.
        tiny.reset();
    }
}

TEST_F(TransferTest, DownloadWhoseDataConnectionIsResetFails) {
    WriteFile(Local(), "precious");
    // The first pause lets the client take in the 500 bytes before the reset; the second lets it
    // notice the reset before the 226 arrives. The 226 must not turn the broken transfer into a
    // success.
    Serve(kPort + std::vector<Step>{Expect("RETR f"), Send("150 go\r\n"), ConnectData(),
                                    SendData(Pattern(500)), Pause(100), ResetData(), Pause(100),
                                    Send("226 done\r\n")});
    EXPECT_FALSE(client->Fetch());
    // The reset shows as a failed receive or as a close with an error code,
    // whichever the client meets first; either way the request fails with
    // 426 and its text names the socket error.
    EXPECT_EQ(client->GetRequestError(), 426);
    const std::set<std::string> reasons = {
        "426 Data: Receive error 10054",
        "426 Data connection lost: " + WinsockErrorText(platform::WSAECONNRESET) + " (Winsock error #10054)"};
    EXPECT_EQ(reasons.count(client->GetErrorMessage()), 1u) << client->GetErrorMessage();
    EXPECT_EQ(client->GetSocketError(), platform::WSAECONNRESET);
    EXPECT_EQ(ReadFile(Local()), "precious");
    EXPECT_EQ(Entries(), std::set<std::string>{"local.bin"});
}

TEST_F(TransferTest, ConnectionFromAnotherHostIsRefusedAndTheServersIsTakenOver) {
    // The foreign connection comes first and gets 200 ms to be turned away. Refusing it must leave
    // the listener open, or the server's own connection would find nobody to accept it.
    Serve(kPort + std::vector<Step>{Expect("RETR f"), ConnectData("127.0.0.2"), Pause(200), ConnectData(),
                                    Send("150 go\r\n"), SendData("from the server"), CloseData(),
                                    Send("226 done\r\n")});
    ASSERT_TRUE(client->Fetch()) << client->GetErrorMessage();
    EXPECT_EQ(ReadFile(Local()), "from the server");
    EXPECT_TRUE(Traced("! Data connection from 127.0.0.2 refused"));
}

TEST_F(TransferTest, ListToOnDisplayFileWithoutLocalFile) {
    std::vector<std::string> lines;
    client->OnDisplayFile = [&](TObject*, std::string& line) { lines.push_back(line); };
    client->DisplayFileFlag = true;
    client->LocalFileName.clear();
    // With no host file name the command goes out as a bare LIST, without an argument.
    client->HostFileName.clear();
    Serve(kPort + std::vector<Step>{Expect("LIST"), Send("150 go\r\n"), ConnectData(),
                                    SendData("one\r\ntwo\r\n\r\nthree"), CloseData(), Send("226 done\r\n")});
    EXPECT_EQ(RunRequest([&] { client->RunList(); }), 0);
    // The empty line is not reported, because the two line ends before "three" count as one
    // separator, and the last line is reported although no line end follows it. The byte count
    // still covers everything: 5 + 5 + 2 + 5 = 17.
    EXPECT_EQ(lines, (std::vector<std::string>{"one", "two", "three"}));
    EXPECT_EQ(client->GetTransferredBytes(), 17);
}

TEST_F(TransferTest, ResumeWritesInPlaceFromTheOffset) {
    // The client takes the restart offset from the size of the local file, so these 600 bytes lead
    // to REST 600. The different letters show whether the new part was put exactly behind the old
    // one.
    WriteFile(Local(), std::string(600, 'A'));
    std::vector<std::int64_t> counts;
    client->OnProgress = [&](TObject*, std::int64_t count, bool&) { counts.push_back(count); };
    Serve(kPort + std::vector<Step>{Expect("REST 600"), Send("350 restarting\r\n"), Expect("RETR f"),
                                    Send("150 go\r\n"), ConnectData(), SendData(std::string(400, 'B')),
                                    CloseData(), Send("226 done\r\n")});
    EXPECT_EQ(RunRequest([&] { client->RunRestFetch(); }), 0) << client->GetErrorMessage();
    EXPECT_EQ(ReadFile(Local()), std::string(600, 'A') + std::string(400, 'B'));
    ASSERT_FALSE(counts.empty());
    EXPECT_EQ(counts.front(), 600); // the offset, nothing received yet
    // Progress includes the offset, but the transfer count holds only what came over the
    // connection: 400 of the 1000 bytes. The offset is back at 0 afterwards, so it does not carry
    // over to the next transfer.
    EXPECT_EQ(client->GetTransferredBytes(), 400);
    EXPECT_EQ(client->GetRestartOffset(), 0);
}

TEST_F(TransferTest, ProgressPushesTheTimeoutOnDuringASlowDownload) {
    // The limit lies between the 500 ms gap and the 2.5 s total. A clock that ran from the start
    // of the request would end this download; one that restarts with each piece does not.
    client->Timeout = 2;
    const std::string bytes = Pattern(600);
    // Six pieces, 500 ms apart: 2.5 s in all, never 2 s without data.
    Serve(kPort + std::vector<Step>{Expect("RETR f"), Send("150 go\r\n"), ConnectData(),
                                    SendData(bytes, 100, 500), CloseData(), Send("226 done\r\n")});
    ASSERT_TRUE(client->Fetch()) << client->GetErrorMessage();
    EXPECT_EQ(ReadFile(Local()), bytes);
}

TEST_F(TransferTest, StalledDownloadTimesOut) {
    client->Timeout = 1;
    WriteFile(Local(), "precious");
    // The server sends four bytes and then only waits for the client to close. The time-out closes
    // the control connection too, which is what lets the script end.
    Serve(kPort + std::vector<Step>{Expect("RETR f"), Send("150 go\r\n"), ConnectData(), SendData("some")});
    EXPECT_FALSE(client->Fetch());
    EXPECT_EQ(client->GetErrorMessage(), "426 Timeout");
    EXPECT_FALSE(client->ControlOpen());
    EXPECT_EQ(ReadFile(Local()), "precious");
    EXPECT_EQ(Entries(), std::set<std::string>{"local.bin"});
}

// ---- Uploads ----

TEST_F(TransferTest, UploadCompletesInEveryOrderOfReplies) {
    const std::string bytes = Pattern(5000);
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    const std::vector<Case> cases = {
        {"150 before connect", {Send("150 go\r\n"), Pause(100), ConnectData(), ReceiveDataUntilClose()}},
        {"connect before 150", {ConnectData(), Pause(100), Send("150 go\r\n"), ReceiveDataUntilClose()}},
        {"125 and multi-line", {Send("125-a\r\n125 go\r\n"), ConnectData(), ReceiveDataUntilClose()}},
    };
    // Each of the three orders runs with a one-line and a multi-line final reply, six uploads in
    // all. In each of them the final reply is sent only once the server has seen the data
    // connection close.
    for (const char* final : {"226 done\r\n", "250-x\r\n250 done\r\n"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " / " + final);
            Fresh();
            WriteFile(Local(), bytes);
            Serve(kPort + std::vector<Step>{Expect("STOR f")} + c.steps + std::vector<Step>{Send(final)});
            ASSERT_TRUE(client->Store()) << client->GetErrorMessage();
            EXPECT_TRUE(Traced("! 5000 bytes received/sent in "));
            FinishServer();
            EXPECT_EQ(server->DataReceived(), bytes);
        }
    }
}

TEST_F(TransferTest, UploadArrivesByteForByteAtEverySize) {
    std::vector<std::size_t> sizes = kSizes;
    // At exact multiples of the block size the last block is full, so the end of the file shows
    // only in a further read that returns nothing. The other sizes lie just below or above a
    // block, at 64 KiB and one byte more, and well beyond it.
    for (std::size_t extra : {kBlock - 1, 2 * kBlock, 2 * kBlock + 1, std::size_t{65536}, std::size_t{65537},
                              std::size_t{300000}})
        sizes.push_back(extra);
    for (std::size_t size : sizes) {
        SCOPED_TRACE(size);
        Fresh();
        const std::string bytes = Pattern(size, static_cast<unsigned>(size));
        WriteFile(Local(), bytes);
        Serve(Upload());
        ASSERT_TRUE(client->Store()) << client->GetErrorMessage();
        EXPECT_EQ(client->GetTransferredBytes(), static_cast<std::int64_t>(size));
        FinishServer();
        // The size is compared first, and the content through EXPECT_TRUE, so that a failure does
        // not print up to 300000 bytes.
        EXPECT_EQ(server->DataReceived().size(), size);
        EXPECT_TRUE(server->DataReceived() == bytes);
    }
}

// A data socket whose sends stay queued until released, as when the system
// cannot take more for a while.
class HeldSocket : public TWSocket {
public:
    using TWSocket::TWSocket;
    // While held, this answers as a full socket buffer does: -1 with WSAEWOULDBLOCK, which means
    // "try again later" and not a failure of the connection.
    int SendRaw(const void* data, int length) override {
        if (held) {
            platform::WSASetLastError(platform::WSAEWOULDBLOCK);
            return -1;
        }
        return TWSocket::SendRaw(data, length);
    }
    // File data can leave by this call as well as by SendRaw(), so both have to be held, or the
    // block would slip past. The offset stays as it was, since nothing has been sent.
    int SendFileRaw(int file, std::int64_t& offset, int count) override {
        if (held) {
            platform::WSASetLastError(platform::WSAEWOULDBLOCK);
            return -1;
        }
        return TWSocket::SendFileRaw(file, offset, count);
    }
    // The system can take data again: it says so with a writable notice.
    void Release() {
        // The flag is cleared before the notice is posted, so that the send it triggers gets
        // through. Because the notice is posted, it is handled by the message loop later and not
        // within the caller, which here is a progress handler.
        held = false;
        platform::PostMessage(GetWindowHandle(), WM_SOCKET_EVENT,
                              static_cast<platform::WPARAM>(GetSocketHandle()),
                              platform::MakeSelectLParam(platform::FD_WRITE, 0));
    }
    bool held = true;
};

class HeldSendClient : public TFtpClient {
public:
    // The socket made by the base class is deleted and a HeldSocket put in its place before any
    // connection exists. The extra pointer refers to the same object and only saves a cast; it
    // does not own it.
    HeldSendClient() : TFtpClient(nullptr) {
        delete TransferSocket;
        socket = new HeldSocket(this);
        TransferSocket = socket;
    }
    HeldSocket* socket;
};

// The go-ahead's send step meets the end of the file while the last block is
// still queued: the close must wait for it.
TEST_F(TransferTest, LastUploadBlockStillQueuedAtTheEndOfTheFileIsDelivered) {
    // Serve() logs in the fixture's own client, so its steps are repeated here for the special
    // one. The fixture's client stays idle in this test.
    auto owned = std::make_unique<HeldSendClient>();
    HeldSendClient& held = *owned;
    held.HostFileName = "f";
    held.LocalFileName = Local();
    const std::string bytes = Pattern(kBlock); // one block
    WriteFile(Local(), bytes);
    server = std::make_unique<FakeFtpServer>(kLogin + Upload() + std::vector<Step>{WaitForClientClose()});
    server->Start();
    held.HostName = "127.0.0.1";
    held.Port = std::to_string(server->Port());
    held.UserName = "u";
    held.PassWord = "p";
    ASSERT_TRUE(held.Login());
    // The step that reads the only block queues it, held; a start message
    // posted behind it (or the go-ahead's own, if the go-ahead comes later)
    // then runs a step that meets the end of the file with the block still
    // queued. Only then may the system take data again.
    bool metEndWhileQueued = false;
    held.OnProgress = [&](TObject*, std::int64_t, bool&) {
        HeldSocket* data = held.socket;
        // Nothing is done before the data connection is up, nor after the release, so the block is
        // released exactly once.
        if (!data->held || data->GetState() != wsConnected)
            return;
        // With nothing queued yet, the block has not been read. The message is posted, not acted
        // on at once, so its send step runs after the present one has read and queued the block. A
        // later call then finds bytes queued and goes to the other branch.
        if (held.GetQueuedBytes() == 0) {
            platform::PostMessage(held.GetNotifyWindow(), WM_CLIENT_SEND_START, 0, 0);
        } else {
            metEndWhileQueued = !data->GetSendQueueEmpty();
            data->Release();
        }
    };
    ASSERT_TRUE(held.Store()) << held.GetErrorMessage();
    EXPECT_TRUE(metEndWhileQueued);
    // FinishServer() lets go only of the fixture's client. The server's script waits for this one
    // to close, so it must be destroyed first.
    owned.reset();
    FinishServer();
    EXPECT_TRUE(server->DataReceived() == bytes) << server->DataReceived().size() << " bytes arrived";
}

TEST_F(TransferTest, UploadCutShortByTheClientFailsDespite226) {
    struct Case {
        const char* name;
        std::string local;
        bool abortInProgress;
        const char* message;
    };
    // Reading /proc/self/mem from its start fails with an I/O error on Linux, because nothing is
    // mapped at address 0, although the file opens normally. That gives a read error without a
    // faulty disk.
    const std::vector<Case> cases = {
        {"abort from OnProgress", "", true, "426 Abort requested"},
        {"local read error", "/proc/self/mem", false, "426 Error reading file: Input/output error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        WriteFile(Local(), Pattern(3000));
        if (!c.local.empty())
            client->LocalFileName = c.local;
        // Aborted once the data connection is there, so that the server's
        // connect still finds the listener.
        if (c.abortInProgress)
            client->OnProgress = [this](TObject*, std::int64_t, bool& abort) {
                abort = client->GetTransferSocket()->GetState() == wsConnected;
            };
        // The server must see a broken connection, not the end of a file.
        Serve(kPort + std::vector<Step>{Expect("STOR f"), ConnectData(), Send("150 go\r\n"),
                                        ReceiveDataUntilReset(), Send("226 done\r\n")});
        EXPECT_FALSE(client->Store());
        EXPECT_EQ(client->GetRequestError(), 426);
        EXPECT_EQ(client->GetErrorMessage(), c.message);
        FinishServer();
        // In both cases the cut comes before the first byte is sent. An upload that ended in an
        // ordinary close would look to the server like a complete, empty file, which is why the
        // script demands a reset.
        EXPECT_TRUE(server->DataReceived().empty());
    }
}

TEST_F(TransferTest, UploadRefusals) {
    struct Case {
        const char* name;
        std::vector<Step> steps;
        int error;
        bool failedTrace;
    };
    // As with downloads, a final reply before any preliminary one fails the request with its own
    // code. The failure line is expected only where the transfer had begun, here with the 452.
    const std::vector<Case> cases = {
        {"STOR refused", {Send("553 not allowed\r\n")}, 553, false},
        {"first reply already final", {Send("226 done\r\n")}, 226, false},
        {"final reply refused",
         {ConnectData(), Send("150 go\r\n"), ReceiveDataUntilClose(), Send("452 disk full\r\n")},
         452,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        WriteFile(Local(), "data");
        Serve(kPort + std::vector<Step>{Expect("STOR f")} + c.steps);
        EXPECT_FALSE(client->Store());
        EXPECT_EQ(client->GetRequestError(), c.error);
        EXPECT_EQ(Traced("! STOR Failed"), c.failedTrace);
        FinishServer();
    }
}

// Failures found before the transfer command: nothing follows the PORT step.
TEST_F(TransferTest, TransferThatCannotStartSendsNoCommand) {
    struct Case {
        const char* name;
        bool upload;
        std::string local; // under the test's directory; empty: the fixture's file
        bool cancel;
        int error;
        std::string message; // followed by the local file's name when it ends in a blank
    };
    const std::vector<Case> cases = {
        {"download into a missing directory", false, "missing/local.bin", false, 550,
         "Unable to open local file "},
        {"upload of a missing file", true, "missing.bin", false, 426, "426 Unable to open local file "},
        {"upload of a file locked by another program", true, "locked.bin", false, 426,
         "426 Unable to open local file "},
        {"upload cancelled in OnReadyToTransmit", true, "", true, 426,
         "426 Transmit cancelled by application"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        WriteFile(Local(), "data");
        if (!c.local.empty())
            client->LocalFileName = Local(c.local);
        if (c.cancel)
            client->OnReadyToTransmit = [](TObject*, bool& cancel) { cancel = true; };
        int holder = -1;
        if (c.local == "locked.bin") {
            WriteFile(Local(c.local), "data");
            // A flock() lock belongs to the open file description and not to the process, so this
            // separate open conflicts with the client's even though both live in the same process.
            // The descriptor stays open until the case is over.
            holder = ::open(Local(c.local).c_str(), O_RDONLY | O_CLOEXEC);
            ASSERT_EQ(::flock(holder, LOCK_EX), 0);
        }
        const std::string cause = holder >= 0 ? ": locked by another program" : ": No such file or directory";
        // A trailing blank in the table means that the file name and the cause are still to be
        // added. The cancelled upload has no blank and is compared as it stands. Only the upload
        // messages begin with 426; the download's has no code in its text, although its error is
        // 550.
        const std::string message =
            c.message + (c.message.back() == ' ' ? client->LocalFileName + cause : "");
        Serve(kPort);
        EXPECT_FALSE(c.upload ? client->Store() : client->Fetch());
        EXPECT_EQ(client->GetRequestError(), c.error);
        EXPECT_EQ(client->GetErrorMessage(), message);
        EXPECT_EQ(Traced("! " + message), c.upload);
        // The condition is never true, so the loop runs for the full 300 ms. A transfer command
        // sent late would then show up in the count of commands below.
        RunUntil([] { return false; }, 300); // time for a command that must not come
        FinishServer();
        EXPECT_EQ(server->Commands().size(), 3u); // USER, PASS, PORT
        if (holder >= 0)
            ::close(holder);
    }
}

// ---- Statistics and the display of pieces ----

class DataSideProbe : public TCustomFtpCli {
public:
    DataSideProbe() : TCustomFtpCli(nullptr) {}
    // Fills in the fields that a transfer would have left behind and returns the text made from
    // them. The values stay set, so ReportTransferStats() can be called afterwards on the same
    // object.
    std::string Stats(std::int64_t bytes, std::uint32_t start, std::uint32_t stop) {
        Transfer.TransferredBytes = bytes;
        StartTick = start;
        StopTick = stop;
        return TransferStatsText();
    }
    std::vector<std::string> Lines(const std::string& piece) {
        std::vector<std::string> lines;
        OnDisplayFile = [&](TObject*, std::string& line) { lines.push_back(line); };
        DisplayPieceLines(piece.data(), static_cast<int>(piece.size()));
        // The handler refers to the local vector, so it must not stay set after the return.
        OnDisplayFile = nullptr;
        return lines;
    }
};

TEST(TransferStatistics, LineForCountAndTicks) {
    struct Case {
        std::int64_t bytes;
        std::uint32_t start, stop;
        const char* line;
    };
    // Seconds and rates are cut, not rounded: 2500 ms gives 2 seconds, but the rate uses the
    // ticks, 5000 * 1000 / 2500 = 2000. From 32768 bytes on the division comes first: 32768 / 1000
    // = 32, times 1000 is 32000, whereas 32767 gives the exact 32767. With no elapsed ticks the
    // rate is left out. In the last case the unsigned difference is 0x200, or 512 ms, and 1000000
    // / 512 = 1953.
    const Case cases[] = {
        {5000, 100, 2600, "5000 bytes received/sent in 2 seconds (2000 Bytes/sec)"},
        {100000, 0, 3000, "100000 bytes received/sent in 3 seconds (33000 Bytes/sec)"},
        {0, 77, 77, "0 bytes received/sent in 0 seconds"},
        {32767, 0, 1000, "32767 bytes received/sent in 1 seconds (32767 Bytes/sec)"},
        {32768, 0, 1000, "32768 bytes received/sent in 1 seconds (32000 Bytes/sec)"},
        {1000, 0, 1999, "1000 bytes received/sent in 1 seconds (500 Bytes/sec)"},
        {5000000000, 0, 2000, "5000000000 bytes received/sent in 2 seconds (2500000000 Bytes/sec)"},
        {1000, 0xFFFFFF00u, 0x100u, "1000 bytes received/sent in 0 seconds (1953 Bytes/sec)"}, // tick wrap
    };
    DataSideProbe probe;
    for (const Case& c : cases)
        EXPECT_EQ(probe.Stats(c.bytes, c.start, c.stop), c.line);
}

TEST(TransferStatistics, ReportTracesTheLineAndStopsTheClock) {
    DataSideProbe probe;
    std::vector<std::string> trace;
    probe.OnDisplay = [&](TObject*, std::string& line) { trace.push_back(line); };
    // The stop tick of 0 is a placeholder that ReportTransferStats() must replace with the current
    // time. Ten bytes in about 100 seconds is less than one byte per second, hence the rate of 0
    // expected below.
    probe.Stats(10, platform::GetTickCount() - 100000, 0);
    probe.ReportTransferStats();
    ASSERT_EQ(trace.size(), 1u);
    // About 100 s have passed since the start; the stop is now.
    const std::string head = "! 10 bytes received/sent in ";
    const std::string tail = " seconds (0 Bytes/sec)";
    ASSERT_EQ(trace[0].rfind(head, 0), 0u) << trace[0];
    ASSERT_GT(trace[0].size(), head.size() + tail.size());
    EXPECT_EQ(trace[0].substr(trace[0].size() - tail.size()), tail);
    // stoi() stops at the first character that is not a digit, so only the seconds are read. The
    // upper bound leaves a slow machine room and still catches a stop tick that was not renewed.
    const int seconds = std::stoi(trace[0].substr(head.size()));
    EXPECT_GE(seconds, 100);
    EXPECT_LT(seconds, 200);
}

TEST(DisplayPieces, SplitAtLineEndsPieceByPiece) {
    struct Case {
        std::string piece;
        std::vector<std::string> lines;
    };
    // A run of CR and LF in any mix separates only once, but one at the very start of a piece
    // gives an empty line first. A piece that ends in mid-line is reported as it is, not kept for
    // the next piece. The string with the NUL needs its length given, 10 characters and the line
    // end, or it would stop at the NUL.
    const Case cases[] = {
        {"a", {"a"}},
        {"one\r\ntwo\n\n\rthree", {"one", "two", "three"}},
        {"\r\nafter", {"", "after"}},
        {"half a li", {"half a li"}},
        {"end\r\n", {"end"}},
        {std::string("nul\0inside\r\n", 12), {std::string("nul\0inside", 10)}},
    };
    DataSideProbe probe;
    for (const Case& c : cases)
        EXPECT_EQ(probe.Lines(c.piece), c.lines) << c.piece;
}

// ---- The local file ----

class LocalFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "local_file_XXXXXX").string();
        // mkdtemp() writes the name it chose over the six X's in place, so it needs a writable
        // string, and the path is taken from that string afterwards. The directory starts empty,
        // which Count() relies on.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        target = dir / "target";
    }
    void TearDown() override { fs::remove_all(dir); }
    std::size_t Count() const {
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), {}));
    }

    fs::path dir;
    fs::path target;
    std::string error;
};

TEST_F(LocalFileTest, ShareModesAsAdvisoryLocks) {
    WriteFile(target, "x");
    struct Case {
        std::uint16_t held, wanted;
        bool opens;
    };
    // In this table 0 and 16 behave as exclusive, 32 and 48 as shared, and 64 takes no part in
    // locking: it neither keeps a 16 out nor is kept out by one. Both files are closed at the end
    // of each round, so no lock carries over.
    const Case cases[] = {{16, 16, false}, {0, 32, false}, {16, 64, true}, {32, 32, true},
                          {32, 16, false}, {48, 48, true}, {64, 16, true}, {64, 64, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.held) + " then " + std::to_string(c.wanted));
        auto first = TLocalFile::OpenForReading(target, c.held, &error);
        ASSERT_TRUE(first) << error;
        // Cleared so that the text checked below can only come from the second open.
        error.clear();
        auto second = TLocalFile::OpenForReading(target, c.wanted, &error);
        EXPECT_EQ(static_cast<bool>(second), c.opens);
        if (!c.opens) {
            EXPECT_EQ(error, "locked by another program");
        }
    }
}

TEST_F(LocalFileTest, ReplacementTakesThePlaceOnlyOnCommit) {
    WriteFile(target, "old");
    {
        auto discarded = TLocalFile::CreateReplacement(target, 16, &error);
        ASSERT_TRUE(discarded) << error;
        ASSERT_TRUE(discarded->WriteAll("new", 3));
        // The target and the unfinished replacement beside it. Leaving the block without Commit()
        // must remove the second one.
        EXPECT_EQ(Count(), 2u);
    }
    EXPECT_EQ(ReadFile(target), "old");
    EXPECT_EQ(Count(), 1u);

    auto kept = TLocalFile::CreateReplacement(target, 16, &error);
    ASSERT_TRUE(kept) << error;
    ASSERT_TRUE(kept->WriteAll("new content", 11));
    // Even with the new content fully written, readers of the target still see the old one until
    // Commit().
    EXPECT_EQ(ReadFile(target), "old");
    ASSERT_TRUE(kept->Commit(&error)) << error;
    kept.reset();
    EXPECT_EQ(ReadFile(target), "new content");
    EXPECT_EQ(Count(), 1u);
}

TEST_F(LocalFileTest, ReplacementModeLinkAndLockOfTheTarget) {
    // A new file gets the mode any new file gets; an existing one keeps its own.
    const mode_t mask = ::umask(022);
    ::umask(mask);
    auto fresh = TLocalFile::CreateReplacement(target, 16, &error);
    ASSERT_TRUE(fresh && fresh->Commit(&error)) << error;
    EXPECT_EQ(fs::status(target).permissions(), static_cast<fs::perms>(0666 & ~mask));
    // 0600 differs from the mode a new file gets under common masks (0644 with 022), so a
    // replacement that failed to carry the old mode over would be noticed.
    fs::permissions(target, static_cast<fs::perms>(0600));
    // The earlier object is still in scope, so this also requires that a committed replacement no
    // longer locks the target.
    auto again = TLocalFile::CreateReplacement(target, 16, &error);
    ASSERT_TRUE(again && again->Commit(&error)) << error;
    EXPECT_EQ(fs::status(target).permissions(), static_cast<fs::perms>(0600));

    // Through a link the file is replaced and the link stays.
    const fs::path link = dir / "link";
    fs::create_symlink(target, link);
    auto viaLink = TLocalFile::CreateReplacement(link, 16, &error);
    ASSERT_TRUE(viaLink && viaLink->WriteAll("linked", 6) && viaLink->Commit(&error)) << error;
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(ReadFile(target), "linked");

    // A target held exclusively by someone else is not replaced.
    auto holder = TLocalFile::OpenForReading(target, 16, &error);
    ASSERT_TRUE(holder);
    // The holder is opened in this same process and is enough to refuse the replacement, with the
    // reason in the error text.
    EXPECT_FALSE(TLocalFile::CreateReplacement(target, 16, &error));
    EXPECT_EQ(error, "locked by another program");
    EXPECT_FALSE(TLocalFile::CreateReplacement(dir, 16, &error)); // a directory is no file
}

TEST_F(LocalFileTest, WritingAtAnOffsetKeepsWhatLiesBeyond) {
    WriteFile(target, "0123456789");
    // Three bytes at offset 3 replace "345" and leave "6789" in place, so the file is not cut at
    // the offset. That also differs from a replacement: the target itself is written, and a
    // missing file is an error, not created.
    auto file = TLocalFile::OpenForWritingAt(target, 3, 16, &error);
    ASSERT_TRUE(file) << error;
    ASSERT_TRUE(file->WriteAll("abc", 3));
    file.reset();
    EXPECT_EQ(ReadFile(target), "012abc6789");
    EXPECT_FALSE(TLocalFile::OpenForWritingAt(dir / "none", 3, 16, &error));
    EXPECT_NE(error.find("No such file"), std::string::npos) << error;
}

TEST_F(LocalFileTest, ReadingInBlocksAndFromAnOffset) {
    WriteFile(target, Pattern(2500));
    auto file = TLocalFile::OpenForReading(target, 16, &error);
    ASSERT_TRUE(file) << error;
    char block[1024];
    // Of the 2500 bytes the first read fills the block. After the jump to 2000 only 500 are left,
    // so a short count is no error, and the next read returns 0 for the end of the file.
    EXPECT_EQ(file->Read(block, sizeof block), 1024);
    ASSERT_TRUE(file->SeekTo(2000));
    EXPECT_EQ(file->Read(block, sizeof block), 500);
    EXPECT_EQ(std::string(block, 500), Pattern(2500).substr(2000));
    EXPECT_EQ(file->Read(block, sizeof block), 0);
    EXPECT_FALSE(TLocalFile::OpenForReading(dir, 16, &error));
}

TEST_F(LocalFileTest, SizeOfAnEntry) {
    WriteFile(target, "12345");
    EXPECT_EQ(LocalFileSize(target), 5);
    // -1 marks an entry that cannot be found, including an empty name, and so stays distinct from
    // 0, the size of an empty file.
    EXPECT_EQ(LocalFileSize((dir / "none").string()), -1);
    EXPECT_EQ(LocalFileSize(""), -1);
    struct stat entry {};
    ASSERT_EQ(::stat(dir.c_str(), &entry), 0);
    EXPECT_EQ(LocalFileSize(dir), entry.st_size);
}

} // namespace
