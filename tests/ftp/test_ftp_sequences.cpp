// High-level requests of the FTP client as transcripts of the command lines a
// scripted server received: which steps run, which are skipped, what a
// failure keeps, and what ends a request that a step cannot start.

#include "FtpTestLoop.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

using namespace ftptest;
using namespace ftploop;
using namespace std::string_literals;
namespace fs = std::filesystem;

namespace {

using Lines = std::vector<std::string>;

using testfiles::ReadFile;

// The commands with the PORT arguments cut off, which depend on the port the
// client listens on.
Lines Transcript(const Lines& commands) {
    Lines lines;
    // Searching from position 0 makes rfind a prefix test: a line that starts with PORT and a
    // space shrinks to the bare word, every other line passes unchanged, so tests can compare
    // whole lists with ==.
    for (const std::string& c : commands)
        lines.push_back(c.rfind("PORT ", 0) == 0 ? "PORT" : c);
    return lines;
}

// Gives each test a client, a recorder of its completion reports and a scripted server. A test
// calls Serve first, then runs a request, waits on rec for the report, checks the results and
// calls Finish for the transcript. Table tests repeat that cycle for every row, and Serve replaces
// all three objects each time.
class SequenceTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running. With an empty dir, paths such as dir
    // / "f.bin" would be relative and land in the working directory.
    void SetUp() override { ASSERT_FALSE(dir.empty()); }

    // A fresh client (or the one given) and server for the script; the
    // client is aimed at it.
    void Serve(std::vector<Step> script, std::unique_ptr<TFtpClient> fresh = nullptr) {
        // The recorder was built on the previous client, so it has to go before the next line
        // destroys that client.
        rec.reset();
        client = fresh ? std::move(fresh) : std::make_unique<TFtpClient>(nullptr);
        // Made before any request runs, so the first report of the new client lands in Dones[0].
        rec = std::make_unique<Recorder>(*client);
        server = std::make_unique<FakeFtpServer>(std::move(script));
        server->Start();
        Aim(*client, *server);
    }
    void LogIn() {
        ASSERT_TRUE(client->Login()) << client->GetErrorMessage();
        // Waits for the login's own report, which takes Dones[0]. A request run after LogIn
        // therefore reports in Dones[1] and the test waits for two.
        ASSERT_TRUE(rec->WaitDones(1));
    }
    // Ends the session, waits for the script and gives the commands it got.
    Lines Finish() {
        // The scripts end with WaitForClientClose, so the client has to leave before the server is
        // asked to finish. The commands are read after that, when the script has run to its end.
        client->AbortRequest();
        EXPECT_TRUE(server->Finish()) << ErrorsOf(*server);
        return Transcript(server->Commands());
    }

    // Members are built in this order and destroyed in reverse: dir refers to the path held by
    // scratch, so scratch comes first, and rec is declared after client so that it is gone before
    // the client it watches.
    const ScratchDir scratch;
    const fs::path& dir = scratch.Path();
    std::unique_ptr<TFtpClient> client;
    std::unique_ptr<Recorder> rec;
    std::unique_ptr<FakeFtpServer> server;
};

// Every row is one login on a new client and server. The error column is the code in the
// completion report, 0 for success, and the message column is the client's error text, empty for
// success.
TEST_F(SequenceTest, LoginAsksForThePasswordOnlyWhenTheServerDoes) {
    struct Case {
        const char* name;
        std::vector<Step> script;
        bool result;
        std::uint16_t error;
        std::string errorMessage;
        Lines commands;
    };
    // In the row with both replies in one read, the 230 arrives before PASS is sent and the script
    // sends nothing afterwards, so the client must keep it as the answer to PASS. In the row ended
    // by another code, the closing line "331 x" decides, not the opening "230-", so PASS must
    // still go out.
    const Case cases[] = {
        {"230 to USER skips PASS",
         {Send("220 hi\r\n"), Expect("USER user"), Send("230 Welcome\r\n")},
         true,
         0,
         "",
         {"USER user"}},
        {"331 then 230", LoginScript(), true, 0, "", {"USER user", "PASS secret"}},
        {"both replies in one read",
         {Send("220 hi\r\n"), Expect("USER user"), Send("331 pw\r\n230 ok\r\n"), Expect("PASS secret")},
         true,
         0,
         "",
         {"USER user", "PASS secret"}},
        {"multi-line replies with plain text lines",
         {Send("220-Welcome\r\n  to the server\r\n220 hi\r\n"), Expect("USER user"),
          Send("331-Password\r\n please\r\n331 pw\r\n"), Expect("PASS secret"),
          Send("230-Hello\r\n Enjoy your stay\r\n\r\n230 Logged in\r\n")},
         true,
         0,
         "",
         {"USER user", "PASS secret"}},
        {"a multi-line reply ended by another code",
         {Send("220 hi\r\n"), Expect("USER user"), Send("230-Welcome\r\n text\r\n331 x\r\n"),
          Expect("PASS secret"), Send("230 ok\r\n")},
         true,
         0,
         "",
         {"USER user", "PASS secret"}},
        {"USER refused",
         {Send("220 hi\r\n"), Expect("USER user"), Send("530 Not allowed\r\n")},
         false,
         530,
         "530 Not allowed",
         {"USER user"}},
        {"PASS refused",
         {Send("220 hi\r\n"), Expect("USER user"), Send("331 pw\r\n"), Expect("PASS secret"),
          Send("530 Login incorrect.\r\n")},
         false,
         530,
         "530 Login incorrect.",
         {"USER user", "PASS secret"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Step> script = c.script;
        // The rows leave this step out. It keeps the server's side open until Finish closes the
        // client, which the ControlOpen check below relies on.
        script.push_back(WaitForClientClose());
        Serve(script);
        EXPECT_EQ(client->Login(), c.result);
        ASSERT_TRUE(rec->WaitDones(1));
        EXPECT_EQ(rec->Dones[0].request, ftpRqLogin);
        EXPECT_EQ(rec->Dones[0].error, c.error);
        EXPECT_EQ(client->GetErrorMessage(), c.errorMessage);
        // Holds for the refused rows too: a 530 ends the request but not the connection.
        EXPECT_TRUE(client->ControlOpen());
        EXPECT_EQ(Finish(), c.commands);
    }
}

TEST_F(SequenceTest, LoginOnAnOpenConnectionIsRefused) {
    Serve(Join({LoginScript(), {WaitForClientClose()}}));
    LogIn();
    try {
        // The refusal comes as an exception from the call itself. The transcript below still holds
        // just the first login's two commands, so nothing was sent, and the idle state shows that
        // the client was not left busy.
        client->RunLogin();
        ADD_FAILURE() << "no exception";
    } catch (const FtpException& e) {
        EXPECT_EQ(e.Message, "FTP component already connected");
    }
    EXPECT_EQ(client->GetClientState(), ftpIdle);
    EXPECT_EQ(Finish(), (Lines{"USER user", "PASS secret"}));
}

TEST_F(SequenceTest, DownloadSessionWithoutDirectorySkipsCwd) {
    // No LogIn here: the session logs in itself, so its single report is Dones[0], and the script
    // runs from the greeting to QUIT.
    Serve(Join({LoginScript(),
                {Expect("TYPE I"), Send("200 Type set\r\n"), Expect("PORT *"), Send("200 PORT ok\r\n"),
                 Expect("RETR remote.bin"), ConnectData(), Send("150 Opening\r\n"), SendData("hello world"),
                 CloseData(), Send("226 Transfer complete\r\n"), Expect("QUIT"), Send("221 Bye\r\n"),
                 WaitForClientClose()}}));
    client->HostFileName = "remote.bin";
    client->LocalFileName = (dir / "local.bin").string();
    client->RunDownloadSession();
    ASSERT_TRUE(rec->WaitDones(1));
    EXPECT_EQ(rec->Dones[0].request, ftpRqDownloadSession);
    EXPECT_EQ(rec->Dones[0].error, 0);
    // The transfer's reply is the request's last word, not QUIT's.
    EXPECT_EQ(client->GetLastReply(), "226 Transfer complete");
    EXPECT_FALSE(client->ControlOpen());
    EXPECT_EQ(ReadFile(dir / "local.bin"), "hello world");
    EXPECT_EQ(Finish(), (Lines{"USER user", "PASS secret", "TYPE I", "PORT", "RETR remote.bin", "QUIT"}));
}

TEST_F(SequenceTest, FailedStepStillQuitsAndKeepsItsReply) {
    Serve(Join(
        {LoginScript(),
         {Expect("CWD up"), Send("250 OK\r\n"), Expect("TYPE I"), Send("200 Type set\r\n"), Expect("PORT *"),
          Send("200 PORT ok\r\n"), Expect("STOR remote.txt"), Send("550 Permission denied\r\n"),
          Expect("QUIT"), Send("221 Bye\r\n"), WaitForClientClose()}}));
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the client opens it for the upload.
    std::ofstream(dir / "up.txt") << "some text";
    client->HostDirName = "up";
    client->HostFileName = "remote.txt";
    client->LocalFileName = (dir / "up.txt").string();
    client->RunUploadSession();
    ASSERT_TRUE(rec->WaitDones(1));
    EXPECT_EQ(rec->Dones[0].request, ftpRqUploadSession);
    // The report carries the code of the step that failed, 550 from STOR, although QUIT ran after
    // it and got a 221.
    EXPECT_EQ(rec->Dones[0].error, 550);
    EXPECT_EQ(client->GetLastReply(), "550 Permission denied");
    EXPECT_EQ(client->GetErrorMessage(), "550 Permission denied");
    EXPECT_EQ(client->GetRequestError(), 0); // QUIT's own, which succeeded
    EXPECT_FALSE(client->ControlOpen());
    EXPECT_EQ(Finish(),
              (Lines{"USER user", "PASS secret", "CWD up", "TYPE I", "PORT", "STOR remote.txt", "QUIT"}));
}

// The 350 to RNFR is what lets RNTO follow. After a 550 the transcript must end at RNFR.
TEST_F(SequenceTest, RenameStopsWhenTheOldNameIsRefused) {
    struct Case {
        const char* name;
        std::vector<Step> script;
        std::uint16_t error;
        Lines commands;
    };
    const Case cases[] = {
        {"RNFR 550",
         {Expect("RNFR old.txt"), Send("550 No such file\r\n")},
         550,
         {"USER user", "PASS secret", "RNFR old.txt"}},
        {"both accepted",
         {Expect("RNFR old.txt"), Send("350 Ready\r\n"), Expect("RNTO new.txt"), Send("250 Renamed\r\n")},
         0,
         {"USER user", "PASS secret", "RNFR old.txt", "RNTO new.txt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Serve(Join({LoginScript(), c.script, {WaitForClientClose()}}));
        LogIn();
        client->HostFileName = "old.txt";
        // A rename touches no local file: LocalFileName carries the new name, which goes out as
        // the argument of RNTO.
        client->LocalFileName = "new.txt";
        client->RunRename();
        ASSERT_TRUE(rec->WaitDones(2));
        EXPECT_EQ(rec->Dones[1].request, ftpRqRename);
        EXPECT_EQ(rec->Dones[1].error, c.error);
        // Unlike the session requests, a plain rename sends no QUIT, so the connection stays open
        // whether it succeeded or not.
        EXPECT_TRUE(client->ControlOpen());
        EXPECT_EQ(Finish(), c.commands);
    }
}

// A client whose CWD step ends at once with a code and nothing else: no
// reply, no text. The sequencer must judge the step by that code alone.
class BareCodeClient : public TFtpClient {
public:
    explicit BareCodeClient(std::int32_t code) : TFtpClient(nullptr), code(code) {}
    // Stands in for the real CWD step: it makes the step active and ends it at once with the given
    // code. No command goes out, so CWD is missing from the transcripts of this test.
    void SendCwd() override {
        RequireReadyAndConnected();
        ActiveStep = ftpStepCwd;
        EndStepWithoutCommand(code);
    }

private:
    std::int32_t code;
};

TEST_F(SequenceTest, AStepEndingWithAFailureCodeAloneStopsTheSequence) {
    struct Case {
        const char* name;
        std::int32_t code;
        std::vector<Step> script;
        std::uint16_t error;
        Lines commands;
    };
    // Code 0 counts as success, so SIZE follows and its 213 ends the request well. Code 550 skips
    // SIZE, goes straight to QUIT and becomes the error in the report.
    const Case cases[] = {
        {"0 goes on to SIZE",
         0,
         {Expect("SIZE f"), Send("213 5\r\n"), Expect("QUIT"), Send("221 Bye\r\n")},
         0,
         {"USER user", "PASS secret", "SIZE f", "QUIT"}},
        {"550 leaves only QUIT",
         550,
         {Expect("QUIT"), Send("221 Bye\r\n")},
         550,
         {"USER user", "PASS secret", "QUIT"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Serve(Join({LoginScript(), c.script, {WaitForClientClose()}}),
              std::make_unique<BareCodeClient>(c.code));
        // The directory must not be empty, because a session without one skips CWD and the
        // override would not run.
        client->HostDirName = "d";
        client->HostFileName = "f";
        client->RunSizeSession();
        ASSERT_TRUE(rec->WaitDones(1));
        // The size session reports under the same request code as the plain size command, where
        // the download session has a code of its own.
        EXPECT_EQ(rec->Dones[0].request, ftpRqSize);
        EXPECT_EQ(rec->Dones[0].error, c.error);
        EXPECT_EQ(Finish(), c.commands);
    }
}

// REST is sent for the size of the local file; only a 350 lets RETR go on
// from there.
TEST_F(SequenceTest, RestFetchResumesOnlyAfter350) {
    // The length is what the client must put in REST: 600 bytes on disk give "REST 600".
    const std::string old(600, 'a');
    struct Case {
        const char* name;
        bool localFile;
        std::vector<Step> script;
        std::uint16_t error;
        std::string content;
        Lines commands;
    };
    const std::vector<Step> retr = {Expect("RETR f.bin"), ConnectData(), Send("150 Opening\r\n"),
                                    SendData("BBBB"),     CloseData(),   Send("226 Done\r\n")};
    // After a 350 the four new bytes are appended, giving 604 in all. After the 502 no RETR goes
    // out and the 600 old bytes stay as they were. Without a local file there is no offset to
    // send, so REST is left out.
    const Case cases[] = {
        {"350 resumes",
         true,
         Join({{Expect("REST 600"), Send("350 Restarting at 600\r\n")}, retr}),
         0,
         old + "BBBB",
         {"PORT", "REST 600", "RETR f.bin"}},
        {"502 ends the request",
         true,
         {Expect("REST 600"), Send("502 Not implemented\r\n")},
         502,
         old,
         {"PORT", "REST 600"}},
        {"no local file fetches it whole", false, retr, 0, "BBBB", {"PORT", "RETR f.bin"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path local = dir / "f.bin";
        // The rows share one path, and the file left by the row before would otherwise make the
        // last row send REST.
        fs::remove(local);
        if (c.localFile)
            std::ofstream(local, std::ios::binary) << old;
        // PORT is answered ahead of the row's own steps because the client sends it before REST.
        Serve(Join(
            {LoginScript(), {Expect("PORT *"), Send("200 PORT ok\r\n")}, c.script, {WaitForClientClose()}}));
        LogIn();
        client->HostFileName = "f.bin";
        client->LocalFileName = local.string();
        client->RunRestFetch();
        ASSERT_TRUE(rec->WaitDones(2));
        EXPECT_EQ(rec->Dones[1].request, ftpRqRestFetch);
        EXPECT_EQ(rec->Dones[1].error, c.error);
        EXPECT_EQ(ReadFile(local), c.content);
        Lines expected = {"USER user", "PASS secret"};
        expected.insert(expected.end(), c.commands.begin(), c.commands.end());
        EXPECT_EQ(Finish(), expected);
    }
}

// A step that cannot start ends the whole request with a report at once,
// instead of leaving it to the time-out.
TEST_F(SequenceTest, StepThatCannotStartEndsTheRequest) {
    // The script goes from the greeting straight to PWD: with no user name the login sends no
    // command, yet the connection it opened stays usable.
    Serve({Send("220 hi\r\n"), Expect("PWD"), Send("257 \"/\"\r\n"), WaitForClientClose()});
    client->UserName.clear();
    // Long enough that the failure checked below cannot be the time-out's work.
    client->Timeout = 60;
    EXPECT_FALSE(client->Login());
    EXPECT_EQ(client->GetErrorMessage(), "500 UserName emtpy");
    EXPECT_EQ(client->GetClientState(), ftpIdle);
    ASSERT_TRUE(rec->WaitDones(1));
    EXPECT_EQ(rec->Dones[0].request, ftpRqLogin);
    EXPECT_EQ(rec->Dones[0].error, 500);

    // Nothing of the sequence is left behind: the next command reports as
    // itself, once.
    client->SendPwd();
    ASSERT_TRUE(rec->WaitDones(2));
    EXPECT_EQ(rec->Dones[1].request, ftpRqPwd);
    EXPECT_EQ(rec->Dones[1].error, 0);
    // Keeps the message loop running for a moment, so that a second report, had one been pending,
    // would be counted below.
    RunFor(50);
    EXPECT_EQ(rec->Dones.size(), 2u);
    EXPECT_EQ(Finish(), (Lines{"PWD"}));
}

// Builds the client by hand instead of through Serve, since the host name has to stay empty. There
// is no server, so Finish must not be called here, and the 500 in the report is the client's own
// code.
TEST_F(SequenceTest, EmptyHostNameFailsTheLoginAndLeavesTheClientIdle) {
    client = std::make_unique<TFtpClient>(nullptr);
    rec = std::make_unique<Recorder>(*client);
    client->UserName = "user";
    client->PassWord = "secret";
    EXPECT_FALSE(client->Login());
    EXPECT_EQ(client->GetClientState(), ftpIdle);
    EXPECT_FALSE(client->GetErrorMessage().empty());
    ASSERT_TRUE(rec->WaitDones(1));
    EXPECT_EQ(rec->Dones[0].error, 500);
}

// Every field a request's steps put on a command line is checked before the
// first step runs: nothing is connected, nothing reported.
TEST_F(SequenceTest, LineBreaksInAnyFieldStopTheRequestBeforeItConnects) {
    client = std::make_unique<TFtpClient>(nullptr);
    rec = std::make_unique<Recorder>(*client);
    struct Case {
        // Pointers to members let a row name both the request to run and the field to spoil, so
        // one loop body serves all rows.
        void (TCustomFtpCli::*operation)();
        std::string TCustomFtpCli::*field;
        // A std::string, filled from s literals where a NUL is inside: "pw\0x"s keeps all four
        // characters, while a plain literal would be cut to "pw" and hold nothing to refuse.
        std::string value;
        const char* message;
    };
    // LocalFileName is checked where it reaches the control connection: as the new name in a
    // rename, and as the command line itself in the raw line session.
    const Case cases[] = {
        {&TCustomFtpCli::RunUploadSession, &TCustomFtpCli::HostFileName, "f\r\nDELE x",
         "HostFileName must not contain CR, LF or NUL"},
        {&TCustomFtpCli::RunDownloadSession, &TCustomFtpCli::HostDirName, "/d\n",
         "HostDirName must not contain CR, LF or NUL"},
        {&TCustomFtpCli::RunLogin, &TCustomFtpCli::PassWord, "pw\0x"s,
         "PassWord must not contain CR, LF or NUL"},
        {&TCustomFtpCli::RunLogin, &TCustomFtpCli::UserName, "u\r",
         "UserName must not contain CR, LF or NUL"},
        {&TCustomFtpCli::RunLogin, &TCustomFtpCli::HostName, "127.0.0.1\n",
         "HostName must not contain CR, LF or NUL"},
        {&TCustomFtpCli::RunRenameSession, &TCustomFtpCli::LocalFileName, "new\nname",
         "LocalFileName must not contain CR, LF or NUL"},
        {&TCustomFtpCli::RunRawLineSession, &TCustomFtpCli::LocalFileName, "NOOP\r\nDELE x",
         "LocalFileName must not contain CR, LF or NUL"},
        {&TCustomFtpCli::RunSizeSession, &TCustomFtpCli::HostFileName, "a\0b"s,
         "HostFileName must not contain CR, LF or NUL"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // One client serves all rows, so every field is set to a good value again before one is
        // spoiled. Otherwise the bad value of an earlier row could raise the exception instead.
        client->HostName = "127.0.0.1";
        client->Port = std::to_string(FakeFtpServer::UnusedLoopbackPort());
        client->UserName = "user";
        client->PassWord = "secret";
        client->HostDirName = "/d";
        client->HostFileName = "f";
        client->LocalFileName = (dir / "f").string();
        (*client).*c.field = c.value;
        try {
            ((*client).*c.operation)();
            ADD_FAILURE() << "no exception";
        } catch (const FtpException& e) {
            EXPECT_EQ(e.Message, c.message);
        }
        // The exception alone would not prove that the check came first. A closed control
        // connection and an idle client show that no step had begun.
        EXPECT_FALSE(client->ControlOpen());
        EXPECT_EQ(client->GetClientState(), ftpIdle);
    }
    // A report could arrive late through the message loop, so the loop runs a little before the
    // list is checked, once for all the rows together.
    RunFor(100);
    EXPECT_TRUE(rec->Dones.empty());
}

} // namespace
