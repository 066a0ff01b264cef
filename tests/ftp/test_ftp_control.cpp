// The control connection of the FTP client against a scripted server: the
// greeting, splitting replies into lines, single commands and what their
// replies leave behind, failures to connect, the time-out and the checks that
// keep bad text off the wire.

#include "FtpTestLoop.h"

#include "WinsockErrorText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>

using namespace ftptest;
using namespace ftploop;
using namespace std::string_literals;

namespace {

// The text of the FtpException the operation raises; empty when none.
std::string FtpErrorOf(const std::function<void()>& operation) {
    // Only FtpException is caught here. Any other exception leaves the function and fails the
    // calling test, so a refusal of the wrong type cannot pass for an expected message.
    try {
        operation();
    } catch (const FtpException& e) {
        return e.Message;
    }
    return {};
}

// Fixture for tests that need one client for their whole length. Tests driven by a table build a
// fresh client, recorder and server for each row instead, so that nothing carries over from one
// row to the next.
class ControlTest : public ::testing::Test {
protected:
    // Has to run before FinishServer, which dereferences server. Tests that never reach a server,
    // such as the one with an unknown host, call neither.
    void Serve(std::vector<Step> script) {
        server = std::make_unique<FakeFtpServer>(std::move(script));
        server->Start();
        Aim(client, *server);
    }
    // Ends the session and waits for the script; true when it ran cleanly.
    bool FinishServer() {
        // The abort comes before Finish because most scripts end in WaitForClientClose: the
        // server's script can only run out once the client has let go of the connection.
        client.AbortRequest();
        const bool clean = server->Finish();
        EXPECT_TRUE(clean) << ErrorsOf(*server);
        return clean;
    }
    // The ASSERT macros return only from this helper, not from the test that calls it. Waiting for
    // the first entry in Dones fixes the numbering for the tests: Dones[0] is the login, Dones[1]
    // the request made after it.
    void LogIn() {
        ASSERT_TRUE(client.Login()) << client.GetErrorMessage();
        ASSERT_TRUE(RunUntil([&] { return rec.Dones.size() == 1; }));
    }

    // The order of these members matters. rec is constructed from client, so client has to come
    // first, and destruction in reverse order takes down the server, then the recorder, then the
    // client.
    TFtpClient client{nullptr};
    Recorder rec{client};
    std::unique_ptr<FakeFtpServer> server;
};

// Both parsers return the index at which they stopped and write their result through the last
// argument.
TEST(FtpReplyText, ParseNumberAndQuoted) {
    struct NumberCase {
        std::string text;
        std::int64_t number;
        std::size_t stop;
    };
    // The stop index counts skipped white space and the sign. In "  -12x" the sign is at 2 and the
    // digits at 3 and 4, so parsing stops at 5. In the last row four white-space characters
    // precede the two digits, which gives 6.
    const NumberCase numbers[] = {
        {"  -12x", -12, 5}, {"abc", 0, 0}, {"+7 ok", 7, 2}, {"213 5000000000", 213, 3}, {"\t\r\n 42", 42, 6},
    };
    for (const NumberCase& c : numbers) {
        // Starting from 99 shows that the number is written even when there are no digits: "abc"
        // has to turn it into 0 with the stop index still 0.
        std::int64_t n = 99;
        EXPECT_EQ(ParseNumber(c.text, 0, n), c.stop) << c.text;
        EXPECT_EQ(n, c.number) << c.text;
    }
    // Parsing from index 3 skips the reply code and the blank after it. The value needs more than
    // 32 bits, so it also guards the width of the result.
    std::int64_t size = 0;
    ParseNumber("213 5000000000", 3, size);
    EXPECT_EQ(size, 5000000000LL);

    struct QuotedCase {
        std::string text;
        std::string quoted;
        std::size_t stop;
    };
    // A doubled quote stands for one quote inside the name. In the first row the opening quote is
    // at 1, the doubled pair at 9 and 10 and the closing quote at 12, so the stop is 13. Without
    // an opening quote only the blanks are skipped, and without a closing one the rest of the text
    // is taken.
    const QuotedCase quoted[] = {
        {R"( "/home/a""b" is here)", R"(/home/a"b)", 13},
        {"  no quote", "", 2},
        {R"("open)", "open", 5},
        {R"("")", "", 2},
    };
    for (const QuotedCase& c : quoted) {
        // The old content must go even when nothing quoted is found, or a caller would take an
        // earlier directory for the new one.
        std::string s = "stale";
        EXPECT_EQ(ParseQuoted(c.text, 0, s), c.stop) << c.text;
        EXPECT_EQ(s, c.quoted) << c.text;
    }
}

TEST(FtpComponent, DefaultsAndShareModes) {
    TFtpClient client(nullptr);
    EXPECT_EQ(client.GetClientState(), ftpIdle);
    EXPECT_TRUE(client.GetBinary());
    EXPECT_EQ(client.Port, "ftp");
    EXPECT_EQ(client.GetShareMode(), ftpShareExclusive);
    EXPECT_EQ(client.Timeout, 15);
    EXPECT_FALSE(client.ControlOpen());
    // Each mode is set and read back, so a setter that drops or maps a value shows up at once.
    for (TFtpShareMode mode :
         {ftpShareCompat, ftpShareExclusive, ftpShareDenyWrite, ftpShareDenyRead, ftpShareDenyNone}) {
        client.SetShareMode(mode);
        EXPECT_EQ(client.GetShareMode(), mode);
    }
}

// Greetings and the way bytes are cut into lines: what OnResponse saw, how
// the connect request ended, and whether the connection stayed open.
TEST_F(ControlTest, GreetingsAndLineFraming) {
    // An error of 0 means the greeting was accepted. Otherwise it is the number that OnRequestDone
    // must carry: the server's own code, or 426 when the client gives up by itself.
    struct Case {
        const char* name;
        std::vector<Step> script;
        std::vector<std::string> responses;
        std::uint16_t error;
        bool openAfter;
    };
    // With 5000 characters before its CRLF the line cannot be held whole. The client must drop the
    // connection with 426 and report no response, not even a truncated one.
    const std::string longLine = std::string(5000, 'x') + "\r\n";
    // A multi-line greeting ends only at a line that starts with three digits and has no dash
    // after them. " 220 not yet" starts with a blank and "220-still" has the dash, so both are
    // plain text, while a bare "220" does end it. The row with the NUL needs the s suffix, since a
    // plain literal would be cut at that byte.
    const Case cases[] = {
        {"single", {Send("220 hello\r\n")}, {"220 hello"}, 0, true},
        {"three lines",
         {Send("220-one\r\n220-two\r\n220 three\r\n")},
         {"220-one", "220-two", "220 three"},
         0,
         true},
        {"not 220", {Send("421 Too many users\r\n")}, {"421 Too many users"}, 421, false},
        {"split over reads",
         {SendSplit("220-x\r\n220 Welcome\r\n", 6, 30)},
         {"220-x", "220 Welcome"},
         0,
         true},
        {"bare LF is no line end",
         {Send("220 one\n"), Pause(150), Send(" two\r\n")},
         {"220 one\n two"},
         0,
         true},
        {"NUL is an ordinary byte", {Send("220 a\0b\r\n"s)}, {"220 a\0b"s}, 0, true},
        {"text lines inside a multi-line reply",
         {Send("220-Welcome\r\n  to the server\r\nplain text\r\n 220 not yet\r\n220-still\r\n220 ready\r\n")},
         {"220-Welcome", "  to the server", "plain text", " 220 not yet", "220-still", "220 ready"},
         0,
         true},
        {"three digits alone end a multi-line reply",
         {Send("220-Welcome\r\n text\r\n220\r\n")},
         {"220-Welcome", " text", "220"},
         0,
         true},
        {"a multi-line reply ends at another code",
         {Send("220-Welcome\r\n text\r\n421 Too many users\r\n")},
         {"220-Welcome", " text", "421 Too many users"},
         421,
         false},
        {"line longer than the buffer", {Send(longLine)}, {}, 426, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TFtpClient fresh(nullptr);
        Recorder r(fresh);
        // The row is const, so its script is copied before the last step is added. That step makes
        // the server wait for the client to close, so a connection found closed after a refusal
        // was closed from the client's side.
        std::vector<Step> script = c.script;
        script.push_back(WaitForClientClose());
        FakeFtpServer s(script);
        s.Start();
        Aim(fresh, s);

        fresh.StartConnect();
        ASSERT_TRUE(r.WaitDones(1));
        EXPECT_EQ(r.Responses, c.responses);
        EXPECT_EQ(r.Dones[0].request, ftpRqConnect);
        EXPECT_EQ(r.Dones[0].error, c.error);
        EXPECT_EQ(fresh.ControlOpen(), c.openAfter);
        EXPECT_EQ(fresh.GetClientState(), ftpIdle);
        // A session counts as connected only once the greeting is accepted. A 421 arrives over a
        // working connection and must still leave this at 0.
        EXPECT_EQ(r.SessionsConnected, c.error == 0 ? 1 : 0);
        // A refusal becomes the error text word for word, taken from the last line of the reply.
        // The row with the overlong line has no responses to compare with, hence the second
        // condition.
        if (c.error != 0 && !c.responses.empty()) {
            EXPECT_EQ(fresh.GetErrorMessage(), c.responses.back());
        }
        fresh.AbortRequest();
        EXPECT_TRUE(s.Finish()) << ErrorsOf(s);
    }
}

TEST_F(ControlTest, MultiLineGreetingReachesGreetedOnlyAtItsLastLine) {
    Serve({Send("220-one\r\n220-two\r\n220 three\r\n"), WaitForClientClose()});
    client.StartConnect();
    ASSERT_TRUE(rec.WaitDones(1));
    // OnResponse fires before a line is interpreted: all three lines are seen
    // while the greeting is still awaited, and only then is it complete.
    EXPECT_EQ(rec.StatesAtResponse,
              (std::vector<TFtpClientState>{ftpAwaitingGreeting, ftpAwaitingGreeting, ftpAwaitingGreeting}));
    // Three lines cause a single step to ftpGreeted. If the client moved on at "220-one",
    // ftpGreeted would already show in StatesAtResponse for the second line.
    EXPECT_EQ(rec.States,
              (std::vector<TFtpClientState>{ftpResolvingHost, ftpAwaitingGreeting, ftpGreeted, ftpIdle}));
    EXPECT_EQ(rec.Traces, (std::vector<std::string>{"< 220-one", "< 220-two", "< 220 three"}));
    FinishServer();
}

// Each change of state is traced once, before OnStateChange, naming the
// state left and the state entered.
TEST_F(ControlTest, StateChangesAreTracedByTheirNames) {
    Serve({Send("220 hi\r\n"), WaitForClientClose()});
    std::vector<std::string> traced;
    std::vector<std::size_t> tracedAtChange;
    client.OnStateTrace = [&](TObject*, const std::string& line) { traced.push_back(line); };
    client.OnStateChange = [&](TObject*) { tracedAtChange.push_back(traced.size()); };
    client.StartConnect();
    ASSERT_TRUE(rec.WaitDones(1));
    client.AbortRequest();
    EXPECT_EQ(traced, (std::vector<std::string>{"ftpIdle -> ftpResolvingHost",
                                                "ftpResolvingHost -> ftpAwaitingGreeting",
                                                "ftpAwaitingGreeting -> ftpGreeted", "ftpGreeted -> ftpIdle",
                                                "ftpIdle -> ftpAborting", "ftpAborting -> ftpIdle"}));
    EXPECT_EQ(tracedAtChange, (std::vector<std::size_t>{1, 2, 3, 4, 5, 6}));
    FinishServer();
}

// One command after a login: the line sent, how its reply is judged and what
// the reply leaves behind.
TEST_F(ControlTest, SingleCommandsAndWhatTheirRepliesLeave) {
    const ScratchDir scratch;
    const std::filesystem::path& dir = scratch.Path();
    ASSERT_FALSE(dir.empty());
    const std::string thousand = (dir / "thousand.bin").string();
    // The stream is a temporary, so the file is written out and closed at the end of this
    // statement, before any row asks for its size. Its 1000 bytes are what turns into "REST 1000".
    std::ofstream(thousand, std::ios::binary) << std::string(1000, 'z');

    // The reply is given without its last CRLF, which is added when the script is built. The error
    // is 0 when the reply code is accepted for that command, otherwise the code itself.
    struct Case {
        const char* name;
        std::function<void(TFtpClient&)> start;
        std::string line;
        std::string reply;
        TFtpRequest request;
        std::uint16_t error;
        std::string dirReply;
        std::int64_t sizeReply;
    };
    // Commands take their arguments from the client's public fields, so each starter sets the
    // field first and then sends.
    const auto cwd = [](TFtpClient& c) {
        c.HostDirName = "/pub";
        c.SendCwd();
    };
    const auto size = [](TFtpClient& c) {
        c.HostFileName = "big.iso";
        c.SendSize();
    };
    // For a raw line LocalFileName holds the text of the command itself, not the name of a file.
    const auto quote = [](TFtpClient& c) {
        c.LocalFileName = "NOOP";
        c.SendRawLine();
    };
    // SendRest takes no offset: it is derived from the size of the file named in LocalFileName.
    const auto rest = [thousand](TFtpClient& c) {
        c.LocalFileName = thousand;
        c.SendRest();
    };
    // Each command has its own list of accepted codes. CWD takes 250 and 257 but fails on 200, and
    // CDUP fails on the same 257 that CWD accepts and then leaves no directory behind. The raw
    // line accepts even 421 and fails at 500.
    const Case cases[] = {
        {"CWD 257 names the directory", cwd, "CWD /pub", "257 \"/pub\" is current", ftpRqCwd, 0, "/pub", 0},
        {"CWD multi-line 250", cwd, "CWD /pub", "250-Welcome\r\n250 Done", ftpRqCwd, 0, "", 0},
        {"CWD 200 is not in its list", cwd, "CWD /pub", "200 Whatever", ftpRqCwd, 200, "", 0},
        {"CDUP 257 fails", [](TFtpClient& c) { c.SendCdup(); }, "CDUP", "257 \"/\"", ftpRqCdup, 257, "", 0},
        {"PWD doubled quote", [](TFtpClient& c) { c.SendPwd(); }, "PWD", "257 \"/home/a\"\"b\" is current",
         ftpRqPwd, 0, "/home/a\"b", 0},
        {"MKD 257",
         [](TFtpClient& c) {
             c.HostFileName = "new";
             c.SendMkd();
         },
         "MKD new", "257 \"/new\" created", ftpRqMkd, 0, "/new", 0},
        {"SIZE", size, "SIZE big.iso", "213 12345", ftpRqSize, 0, "", 12345},
        {"SIZE beyond 32 bits", size, "SIZE big.iso", "213 5000000000", ftpRqSize, 0, "", 5000000000LL},
        {"SIZE 550", size, "SIZE big.iso", "550 No such file", ftpRqSize, 550, "", 0},
        {"SIZE through the blocking call",
         [](TFtpClient& c) {
             // The blocking call has finished when the starter returns, yet it must report its
             // request just like the Send calls, so the same wait for the second entry in Dones
             // covers both.
             c.HostFileName = "big.iso";
             EXPECT_TRUE(c.Size());
         },
         "SIZE big.iso", "213 777", ftpRqSize, 0, "", 777},
        {"QUOTE any reply below 500", quote, "NOOP", "421 Closing soon", ftpRqRawLine, 0, "", 0},
        {"QUOTE 500 fails", quote, "NOOP", "500 Unknown", ftpRqRawLine, 500, "", 0},
        {"REST from the local size", rest, "REST 1000", "350 Restarting at 1000", ftpRqRest, 0, "", 0},
        {"REST 502", rest, "REST 1000", "502 Not implemented", ftpRqRest, 502, "", 0},
        {"DELE 550",
         [](TFtpClient& c) {
             c.HostFileName = "gone";
             c.SendDele();
         },
         "DELE gone", "550 Denied", ftpRqDele, 550, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TFtpClient fresh(nullptr);
        Recorder r(fresh);
        FakeFtpServer s(
            Join({LoginScript(), {Expect(c.line), Send(c.reply + "\r\n"), WaitForClientClose()}}));
        s.Start();
        Aim(fresh, s);
        ASSERT_TRUE(fresh.Login()) << fresh.GetErrorMessage();
        // Login can return before its own completion is reported. Without this wait the command
        // could start while Dones is still empty, and the indexes below would not be settled.
        ASSERT_TRUE(RunUntil([&] { return r.Dones.size() == 1; }));

        c.start(fresh);
        ASSERT_TRUE(r.WaitDones(2));
        // For a reply of one line rfind returns npos, and npos + 1 wraps to 0, so the whole text
        // is kept. In "250-Welcome\r\n250 Done" the line feed is at 12, so the text from 13 on,
        // "250 Done", is the final line.
        const std::string finalLine = c.reply.substr(c.reply.rfind('\n') + 1);
        EXPECT_EQ(r.Dones[1].request, c.request);
        EXPECT_EQ(r.Dones[1].error, c.error);
        EXPECT_EQ(fresh.GetRequestError(), c.error);
        EXPECT_EQ(fresh.GetLastReply(), finalLine);
        EXPECT_EQ(fresh.GetErrorMessage(), c.error != 0 ? finalLine : "");
        EXPECT_EQ(fresh.GetSocketError(), 0); // a refusal by the server is no socket error
        EXPECT_EQ(fresh.GetDirReply(), c.dirReply);
        EXPECT_EQ(fresh.GetSizeReply(), c.sizeReply);
        EXPECT_EQ(fresh.GetClientState(), ftpIdle);
        fresh.AbortRequest();
        EXPECT_TRUE(s.Finish()) << ErrorsOf(s);
    }
}

TEST_F(ControlTest, RestWithoutLocalFileSendsNothingAndReportsLater) {
    Serve(Join({LoginScript(), {WaitForClientClose()}}));
    LogIn();
    const ScratchDir scratch;
    // The directory exists but the file was never created, so its size cannot be read and there is
    // no offset to send.
    client.LocalFileName = (scratch.Path() / "no_such_file.bin").string();
    client.SendRest();
    // Ended inside the call, reported only from the loop.
    EXPECT_EQ(client.GetClientState(), ftpIdle);
    EXPECT_EQ(rec.Dones.size(), 1u);
    ASSERT_TRUE(rec.WaitDones(2));
    EXPECT_EQ(rec.Dones[1].error, 0);
    EXPECT_EQ(rec.Dones[1].request, ftpRqLogin); // a REST that sent nothing keeps the request type
    // An offset of -1 tells "size not available" from 0, which is a valid place to start.
    EXPECT_EQ(client.GetRestartOffset(), -1);
    FinishServer();
    // The server's list of commands proves that no REST went out, which the client's own fields
    // could not show.
    EXPECT_EQ(server->Commands(), (std::vector<std::string>{"USER user", "PASS secret"}));
}

TEST_F(ControlTest, RequestDoneArrivesAfterTheClientIsIdle) {
    Serve(Join({LoginScript(), {WaitForClientClose()}}));
    std::vector<std::size_t> donesWhenIdle;
    // Notes how many completions had been reported each time the client became idle. The single 0
    // expected below says two things: the login goes idle once, not between connecting, USER and
    // PASS, and its completion is reported only after that.
    client.OnStateChange = [&](TObject*) {
        if (client.GetClientState() == ftpIdle)
            donesWhenIdle.push_back(rec.Dones.size());
    };
    LogIn();
    EXPECT_EQ(donesWhenIdle, (std::vector<std::size_t>{0}));
    FinishServer();
}

TEST_F(ControlTest, QuitClosesTheControlConnection) {
    Serve(Join({LoginScript(), {Expect("QUIT"), Send("221 Goodbye\r\n"), WaitForClientClose()}}));
    LogIn();
    // The close that follows QUIT is the expected end, so the call succeeds with error 0. The same
    // close during another command is reported as 426.
    EXPECT_TRUE(client.Logout());
    EXPECT_FALSE(client.ControlOpen());
    EXPECT_EQ(rec.SessionsClosed, 1);
    ASSERT_TRUE(rec.WaitDones(2));
    EXPECT_EQ(rec.Dones[1].request, ftpRqQuit);
    EXPECT_EQ(rec.Dones[1].error, 0);
    FinishServer();
}

TEST_F(ControlTest, ServerClosingWhileIdleReportsNoRequest) {
    Serve(Join({LoginScript(), {CloseControl()}}));
    LogIn();
    ASSERT_TRUE(RunUntil([&] { return rec.SessionsClosed == 1; }));
    // The extra turns of the loop give a wrongly posted completion time to arrive. Checking the
    // count at once would pass even if one were still queued.
    RunFor(100);
    EXPECT_EQ(rec.Dones.size(), 1u);
    EXPECT_FALSE(client.ControlOpen());
    EXPECT_EQ(client.GetClientState(), ftpBetweenSteps);
    FinishServer();
}

// The final reply and the server's close handled in one turn of the loop: the
// synchronous call still sees the request as ended, not as still running.
TEST_F(ControlTest, ServerClosingRightAfterTheLastReplyDoesNotHoldTheCall) {
    // Each wake-up is followed by a short nap, so that the close has arrived
    // by the time the reply is handled.
    platform::SetApplicationHooks({nullptr,
                                   [](std::uint32_t ms) {
                                       // The result is kept across the nap, because the loop must
                                       // still learn whether the wait ended through a message or
                                       // by running out.
                                       const bool woken = platform::WaitMessage(ms);
                                       platform::Sleep(50);
                                       return woken;
                                   },
                                   nullptr});
    // The reply and the close follow each other directly, and 230 after USER ends the login
    // without a PASS, so the 230 is the last reply that the call waits for.
    Serve(
        {Send("220 ready\r\n"), Expect("USER user"), Pause(100), Send("230 logged in\r\n"), CloseControl()});
    client.Timeout = 30;
    const bool loggedIn = client.Login();
    // The hooks are removed before the checks and before FinishServer, so the naps slow down only
    // the login and do not stay on for later tests.
    platform::SetApplicationHooks({});
    EXPECT_TRUE(loggedIn);
    EXPECT_EQ(client.GetErrorMessage(), "");
    FinishServer();
}

TEST_F(ControlTest, ConnectionLostWhileACommandWaitsIsAFailure) {
    Serve(Join({LoginScript(), {Expect("CWD /pub"), CloseControl()}}));
    LogIn();
    client.HostDirName = "/pub";
    EXPECT_FALSE(client.ChangeDir());
    // The server sent nothing here. The client makes up this text itself, in the form of a reply,
    // so callers read it like any other failure.
    EXPECT_EQ(client.GetErrorMessage(), "426 Control connection closed");
    EXPECT_FALSE(client.ControlOpen());
    FinishServer();
}

// Every single command refused while another runs leaves every field of the
// running request as it was: its step, its results, the type letter.
TEST_F(ControlTest, CommandWhileAnotherIsPendingIsRefusedWithoutHarm) {
    // The pause keeps SIZE unanswered while the refused calls are made.
    Serve(Join({LoginScript(), {Expect("SIZE f"), Pause(200), Send("213 42\r\n"), WaitForClientClose()}}));
    LogIn();
    const ScratchDir scratch;
    const std::string local = (scratch.Path() / "partial.bin").string();
    std::ofstream(local, std::ios::binary) << std::string(1000, 'z');
    client.HostFileName = "f";
    client.SendSize();
    // These values are bait. If a refused call got far enough to act, it would leave a trace:
    // SendRest would set the offset to 1000, and SendTypeAscii would clear the binary flag.
    client.HostDirName = "/other";
    client.LocalFileName = local;
    EXPECT_FALSE(client.ChangeDir());
    EXPECT_FALSE(client.Logout());
    // The blocking calls above report a refusal by returning false, while these throw. SendSize is
    // in the list too: a command may not overlap with another of its own kind either.
    const std::function<void()> refused[] = {
        [&] { client.SendCdup(); },      [&] { client.SendPwd(); },  [&] { client.SendUser(); },
        [&] { client.SendPass(); },      [&] { client.SendSize(); }, [&] { client.SendRest(); },
        [&] { client.SendTypeAscii(); }, [&] { client.SendQuit(); }, [&] { client.SendMkd(); },
        [&] { client.SendRawLine(); },   [&] { client.SendSyst(); }, [&] { client.SendRnto(); },
    };
    for (const auto& call : refused)
        EXPECT_EQ(FtpErrorOf(call), "FTP component not ready");
    EXPECT_TRUE(client.GetBinary());
    EXPECT_EQ(client.GetRestartOffset(), 0);
    ASSERT_TRUE(rec.WaitDones(2));
    EXPECT_EQ(rec.Dones[1].request, ftpRqSize);
    EXPECT_EQ(rec.Dones[1].error, 0);
    // If a refused call had replaced the request type, the 213 would be judged by another
    // command's rules and the size would be lost.
    EXPECT_EQ(client.GetSizeReply(), 42); // still read as SIZE's reply
    FinishServer();
    EXPECT_EQ(server->Commands(), (std::vector<std::string>{"USER user", "PASS secret", "SIZE f"}));
}

// A refused Logout during a download must not make the download's end look
// like QUIT's: when the server then drops the connection, the download has
// failed.
TEST_F(ControlTest, LogoutRefusedDuringADownloadThenConnectionLostIsAFailure) {
    Serve(Join({LoginScript(), {Expect("PORT *"), Send("200 ok\r\n"), Expect("RETR f"), CloseControl()}}));
    LogIn();
    const ScratchDir scratch;
    client.HostFileName = "f";
    client.LocalFileName = (scratch.Path() / "local.bin").string();
    bool refused = false;
    // The handler runs from within Fetch, as the RETR line is about to go out, so Logout meets a
    // request that is certain to be pending.
    client.OnCommand = [&](TObject*, std::string& line) {
        if (line == "RETR f")
            refused = !client.Logout();
    };
    EXPECT_FALSE(client.Fetch());
    EXPECT_TRUE(refused);
    EXPECT_NE(client.GetRequestError(), 0);
    EXPECT_EQ(client.GetErrorMessage(), "426 Control connection closed");
    // A failed download must not leave a local file behind that could be taken for a complete one.
    EXPECT_FALSE(std::filesystem::exists(client.LocalFileName));
    FinishServer();
}

// A refused ChangeDir during a login must not disturb the login's own rule
// that a USER answered with 230 needs no PASS.
TEST_F(ControlTest, ChangeDirRefusedDuringALoginChangesNothing) {
    // There is no PASS step in this script, because 230 already completes the login. A login that
    // lost track of its own request would go on and send more than USER.
    Serve({Send("220 ready\r\n"), Expect("USER user"), Send("230 no password needed\r\n"),
           WaitForClientClose()});
    client.HostDirName = "/pub";
    bool refused = false;
    client.OnCommand = [&](TObject*, std::string& line) {
        if (line == "USER user")
            refused = !client.ChangeDir();
    };
    EXPECT_TRUE(client.Login()) << client.GetErrorMessage();
    EXPECT_TRUE(refused);
    EXPECT_EQ(client.GetDirReply(), "");
    FinishServer();
    EXPECT_EQ(server->Commands(), (std::vector<std::string>{"USER user"}));
}

TEST_F(ControlTest, ChangeTypeSendsTheLetterBinaryNames) {
    Serve(Join(
        {LoginScript(),
         {Expect("TYPE I"), Send("200 Type set to I\r\n"), Expect("TYPE A"), Send("200 Type set to A\r\n"),
          Expect("TYPE I"), Send("504 Not implemented\r\n"), WaitForClientClose()}}));
    LogIn();
    EXPECT_TRUE(client.ChangeType());
    client.SetBinary(false);
    EXPECT_TRUE(client.ChangeType());
    client.SetBinary(true);
    EXPECT_FALSE(client.ChangeType());
    EXPECT_EQ(client.GetErrorMessage(), "504 Not implemented");
    FinishServer();
}

TEST_F(ControlTest, HostThatCannotBeFound) {
    client.HostName = "foo..bar";
    client.StartConnect();
    ASSERT_TRUE(rec.WaitDones(1));
    EXPECT_EQ(rec.Dones[0].request, ftpRqConnect);
    EXPECT_EQ(rec.Dones[0].error, 11001);
    EXPECT_EQ(client.GetLastReply(), "500 Host not found (Winsock error #11001)");

    EXPECT_FALSE(client.Login());
    EXPECT_EQ(client.GetErrorMessage(), "500 Host not found: foo..bar (Winsock error #11001)");
    EXPECT_EQ(client.GetSocketError(), 11001); // the number, for callers that must not parse texts
    EXPECT_EQ(client.GetClientState(), ftpIdle);
    EXPECT_FALSE(client.ControlOpen());
}

TEST_F(ControlTest, RefusedConnection) {
    client.HostName = "127.0.0.1";
    // A loopback port that nothing listens on makes the system refuse the connection with 10061 at
    // once, so the test does not have to sit through a time-out.
    client.Port = std::to_string(FakeFtpServer::UnusedLoopbackPort());
    const std::string refused = "500 " + WinsockErrorText(10061) + " (Winsock error #10061)";
    client.StartConnect();
    ASSERT_TRUE(rec.WaitDones(1));
    EXPECT_EQ(rec.Dones[0].error, 10061);
    EXPECT_EQ(client.GetErrorMessage(), refused);
    EXPECT_EQ(client.GetClientState(), ftpIdle);
    EXPECT_FALSE(client.ControlOpen());

    client.UserName = "user";
    client.PassWord = "secret";
    EXPECT_FALSE(client.Login());
    EXPECT_EQ(client.GetErrorMessage(), refused);
    EXPECT_EQ(client.GetSocketError(), 10061);
    EXPECT_EQ(client.GetClientState(), ftpIdle);
}

TEST_F(ControlTest, EmptyHostNameLeavesTheClientIdle) {
    // HostName is still empty here. The error comes straight out of the call as a socket
    // exception, not as a completed request, so no completion may follow.
    EXPECT_THROW(client.StartConnect(), ESocketException);
    EXPECT_EQ(client.GetClientState(), ftpIdle);
    RunFor(50);
    EXPECT_TRUE(rec.Dones.empty());

    // Not stuck: the next request runs.
    Serve(Join({LoginScript(), {WaitForClientClose()}}));
    // LogIn waits for exactly one entry in Dones, so it would also fail if the rejected
    // StartConnect reported something late.
    LogIn();
    FinishServer();
}

TEST_F(ControlTest, TimeoutAbortsAndClosesBothConnections) {
    const ScratchDir scratch;
    const std::filesystem::path& dir = scratch.Path();
    ASSERT_FALSE(dir.empty());
    // The server opens the data connection but sends nothing over it and gives no reply to RETR.
    // Only the client's time-out can end this download, at a moment when both connections are
    // open.
    Serve(Join({LoginScript(),
                {Expect("PORT *"), Send("200 PORT ok\r\n"), Expect("RETR f.bin"), ConnectData(),
                 WaitForClientClose()}}));
    LogIn();
    // Shortened only after the login, which keeps the default limit and cannot fail on a slow
    // machine because of this test.
    client.Timeout = 1;
    client.HostFileName = "f.bin";
    client.LocalFileName = (dir / "f.bin").string();
    EXPECT_FALSE(client.Fetch());
    EXPECT_EQ(client.GetErrorMessage(), "426 Timeout");
    EXPECT_EQ(client.GetReplyCode(), 426);
    EXPECT_EQ(client.GetClientState(), ftpIdle);
    EXPECT_FALSE(client.ControlOpen());
    EXPECT_EQ(client.GetTransferSocket()->GetState(), wsClosed);
    ASSERT_TRUE(RunUntil([&] { return rec.Dones.size() == 2; }));
    EXPECT_NE(rec.Dones[1].error, 0);
    EXPECT_TRUE(std::filesystem::is_empty(dir));
    FinishServer();
}

// Installs application hooks that count what the synchronous wait asks of
// the loop; removes them again at the end of the test.
struct CountingHooks {
    // The hooks capture this, so the object has to stay where it is for as long as they are
    // installed. The destructor removes them on every way out of a test, including a failed
    // ASSERT.
    CountingHooks() {
        platform::SetApplicationHooks({[this] {
                                           ++processed;
                                           platform::PumpMessages();
                                           // The flag is raised while messages are processed, and
                                           // only after a wait has been recorded, so the test sees
                                           // the client sleep at least once before the application
                                           // appears to end.
                                           if (terminateAfterFirstWait && !waits.empty())
                                               terminated = true;
                                       },
                                       [this](std::uint32_t ms) {
                                           waits.push_back(ms);
                                           return platform::WaitMessage(ms);
                                       },
                                       [this] { return terminated; }});
    }
    ~CountingHooks() { platform::SetApplicationHooks({}); }
    // Resets the counts but not the two flags.
    void Clear() {
        processed = 0;
        waits.clear();
    }
    int processed = 0;
    std::vector<std::uint32_t> waits;
    bool terminateAfterFirstWait = false;
    bool terminated = false;
};

// The wait sleeps in the loop between checks: with a silent server it asks
// the application's loop to wait a handful of times, never spins, and never
// sleeps past a second without looking at the terminated flag.
TEST_F(ControlTest, SynchronousWaitSleepsInsteadOfSpinning) {
    CountingHooks hooks;
    Serve(Join({LoginScript(), {Expect("CWD /a"), WaitForClientClose()}}));
    LogIn();
    client.HostDirName = "/a";
    client.Timeout = 1;
    // The login has also gone through the hooks. Its waits are dropped so that the limits below
    // apply to ChangeDir alone.
    hooks.Clear();
    EXPECT_FALSE(client.ChangeDir());
    EXPECT_EQ(client.GetErrorMessage(), "426 Timeout");
    // The bound is loose on purpose: a wait of one second needs a handful of turns, whereas a loop
    // that spins would pass 50 almost at once.
    EXPECT_LT(hooks.processed, 50);
    for (std::uint32_t ms : hooks.waits)
        EXPECT_LE(ms, 1000u);
    FinishServer();
}

TEST_F(ControlTest, WaitWithoutLimitEndsWhenTheApplicationTerminates) {
    CountingHooks hooks;
    Serve(Join({LoginScript(), {Expect("CWD /b"), WaitForClientClose()}}));
    LogIn();
    client.HostDirName = "/b";
    // A limit of 0 means wait for ever, so neither the silent server nor the clock can end this
    // call. It ends only through the terminated flag, and that is reported with the same text as a
    // time-out.
    client.Timeout = 0;
    hooks.Clear();
    // Set after Clear. With waits left over from the login, the first processing of messages would
    // end the application before ChangeDir had waited at all.
    hooks.terminateAfterFirstWait = true;
    EXPECT_FALSE(client.ChangeDir());
    EXPECT_EQ(client.GetErrorMessage(), "426 Timeout");
    EXPECT_FALSE(client.ControlOpen());
    ASSERT_FALSE(hooks.waits.empty());
    for (std::uint32_t ms : hooks.waits) {
        // A wait of 0 would return immediately and turn the loop into a busy one. The upper limit
        // makes sure the terminated flag is looked at once a second or more often.
        EXPECT_GT(ms, 0u);
        EXPECT_LE(ms, 1000u);
    }
    FinishServer();
}

TEST_F(ControlTest, AnExceptionWhileReadingARepliesEndsTheRequest) {
    Serve(Join({LoginScript(), {Expect("PWD"), Send("257 \"/x\"\r\n"), WaitForClientClose()}}));
    LogIn();
    // Installed after the login, so that only the reply to PWD meets it. The exception must not
    // escape into the message loop. It ends the request with 500, and its text follows that number
    // as the error message.
    client.OnResponse = [](TObject*) { throw std::runtime_error("handler failed"); };
    client.SendPwd();
    ASSERT_TRUE(rec.WaitDones(2));
    EXPECT_EQ(rec.Dones[1].error, 500);
    EXPECT_EQ(client.GetErrorMessage(), "500 handler failed");
    EXPECT_EQ(client.GetClientState(), ftpIdle);
    FinishServer();
}

// A CR, LF or NUL in a field would let a second command ride on the first
// line: every single operation refuses it before anything is sent.
TEST_F(ControlTest, LineBreaksInFieldsNeverReachTheServer) {
    Serve(Join({LoginScript(), {WaitForClientClose()}}));
    LogIn();
    // A pointer to member lets each row spoil one field and leave the others valid, so the field
    // named in the message is the one really checked.
    struct Case {
        std::string TCustomFtpCli::*field;
        std::string value;
        std::function<void()> operation;
        const char* message;
    };
    const Case cases[] = {
        {&TCustomFtpCli::HostName, "127.0.0.1\r\n", [&] { client.StartConnect(); },
         "HostName must not contain CR, LF or NUL"},
        {&TCustomFtpCli::UserName, "user\r\nDELE x", [&] { client.SendUser(); },
         "UserName must not contain CR, LF or NUL"},
        {&TCustomFtpCli::PassWord, "sec\nret", [&] { client.SendPass(); },
         "PassWord must not contain CR, LF or NUL"},
        {&TCustomFtpCli::HostDirName, "/d\0x"s, [&] { client.SendCwd(); },
         "HostDirName must not contain CR, LF or NUL"},
        {&TCustomFtpCli::HostFileName, "f\r\nDELE x", [&] { client.SendDele(); },
         "HostFileName must not contain CR, LF or NUL"},
        {&TCustomFtpCli::HostFileName, "f\nx", [&] { client.SendSize(); },
         "HostFileName must not contain CR, LF or NUL"},
        {&TCustomFtpCli::HostFileName, "f\rx", [&] { client.SendRetr(); },
         "HostFileName must not contain CR, LF or NUL"},
        {&TCustomFtpCli::HostFileName, "f\0x"s, [&] { client.SendStor(); },
         "HostFileName must not contain CR, LF or NUL"},
        {&TCustomFtpCli::LocalFileName, "NOOP\r\nDELE x", [&] { client.SendRawLine(); },
         "LocalFileName must not contain CR, LF or NUL"},
        {&TCustomFtpCli::LocalFileName, "new\nname", [&] { client.SendRnto(); },
         "LocalFileName must not contain CR, LF or NUL"},
    };
    for (const Case& c : cases) {
        const std::string saved = client.*c.field;
        client.*c.field = c.value;
        EXPECT_EQ(FtpErrorOf(c.operation), c.message);
        // The good value is put back before the next row. Otherwise a later operation could be
        // refused because of a field spoiled earlier.
        client.*c.field = saved;
        EXPECT_EQ(client.GetClientState(), ftpIdle) << c.message;
    }
    RunFor(50);
    EXPECT_EQ(rec.Dones.size(), 1u);
    FinishServer();
    // Compares the raw bytes and not the list of commands, so that even part of a line without its
    // CRLF would be noticed.
    EXPECT_EQ(server->ControlBytesReceived(), "USER user\r\nPASS secret\r\n");
}

TEST_F(ControlTest, PasswordNeverShowsInTheTrace) {
    Serve({Send("220 hi\r\n"), Expect("USER user"), Send("331 pw\r\n"), Expect("PASS secret"),
           Send("530 Login incorrect.\r\n"), WaitForClientClose()});
    EXPECT_FALSE(client.Login());
    EXPECT_EQ(client.GetErrorMessage(), "530 Login incorrect.");
    // The mask has eight stars for a password of six letters, so the trace does not give away its
    // length either.
    EXPECT_NE(std::find(rec.Traces.begin(), rec.Traces.end(), "> PASS ********"), rec.Traces.end());
    for (const std::string& line : rec.Traces)
        EXPECT_EQ(line.find("secret"), std::string::npos) << line;
    FinishServer();
    // The server must still have received the real password: the masking applies to the trace and
    // not to the line that is sent.
    EXPECT_NE(server->ControlBytesReceived().find("PASS secret\r\n"), std::string::npos);
}

} // namespace
