// Faults on the control connection, end to end through the blocking client:
// servers that refuse, stay silent, greet wrongly or answer with odd replies,
// and fields that must never reach the wire. Each row says what the call
// returns, the error text and code it leaves, what the server received and
// whether the connection is still open; every row also shows that the call
// ended in time, reported success only after a positive final reply, left
// the client idle and never showed the password.

#include "FtpTestLoop.h"
#include "support/TestFiles.h"

#include "WinsockErrorText.h"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

using namespace ftptest;
using namespace ftploop;
using namespace std::string_literals;
namespace fs = std::filesystem;

namespace {

using Lines = std::vector<std::string>;

// Distinctive, so that any trace or text that carries it is found.
const std::string kPassword = "Pw-7q!Zx";
// Content of the local file before each row. Rows marked localUntouched must find exactly this
// text afterwards.
const std::string kOriginal = "original local bytes\n";

// The blocking call a row puts to the test; Run turns the value into the call on the client.
enum class Call { Login, ChangeDir, Fetch, Store, Logout };
// Decides where RunRow points the client and how it judges the server's side afterwards.
enum class Server {
    Scripted, // the row's script plays the server
    Refused,  // nothing listens on the port
    Unused,   // a server listens, but the call must never connect to it
};

// One fault and everything expected of the client after it. The order of the fields matters:
// designated initializers must follow it, and Refused and the InputGuard helpers fill the first
// eight by position. The type must also stay an aggregate, so a constructor would break the
// tables.
struct Row {
    const char* name;
    std::vector<Step> script; // after the login script when loginFirst is set
    Call call;
    bool expectOk;
    std::string errorMessage; // exact, or a prefix when it ends in '*'
    // Compared with GetRequestError. It is 0 after success and also for a call refused because of
    // its fields, although the text of such a refusal begins with 500.
    std::int32_t requestError;
    Lines commands; // received by the server after the login, PORT cut short
    bool openAfter;
    bool loginFirst = false;
    // Becomes the client's Timeout, and with 10 seconds added it is the limit for the measured
    // call.
    int timeoutSeconds = 3;
    // Runs after the optional login and just before the call, so a bad field cannot disturb the
    // login that the row depends on.
    std::function<void(TFtpClient&)> setup = nullptr;
    Server server = Server::Scripted;
    // It is 0 for a call that is turned down before any request starts.
    std::size_t reports = 1; // OnRequestDone reports of the call itself
    // Asks for the old content and for no second file beside it, so a leftover partial download is
    // noticed too.
    bool localUntouched = false;
    std::function<void(const TFtpClient&, const Recorder&)> extra = nullptr;

    // This and the following methods return a changed copy, so they can be chained in a table, as
    // in .AfterLogin().Timeout(1). A row that uses them has to be written as Row{...}, because a
    // bare brace list has no methods to call.
    Row AfterLogin() const {
        Row r = *this;
        r.loginFirst = true;
        return r;
    }
    Row Timeout(int seconds) const {
        Row r = *this;
        r.timeoutSeconds = seconds;
        return r;
    }
    Row LocalUntouched() const {
        Row r = *this;
        r.localUntouched = true;
        return r;
    }
    Row Setup(std::function<void(TFtpClient&)> change) const {
        Row r = *this;
        r.setup = std::move(change);
        return r;
    }
    Row Extra(std::function<void(const TFtpClient&, const Recorder&)> check) const {
        Row r = *this;
        r.extra = std::move(check);
        return r;
    }
};

// Makes the received commands comparable between runs by dropping the first skip entries and the
// arguments of PORT. With skip 2, USER, PASS, "PORT 127,0,0,1,200,10" and "RETR remote.bin" become
// {"PORT", "RETR remote.bin"}. A list no longer than skip gives an empty result.
Lines Transcript(const Lines& commands, std::size_t skip) {
    Lines lines;
    for (std::size_t i = skip; i < commands.size(); ++i)
        lines.push_back(commands[i].rfind("PORT ", 0) == 0 ? "PORT" : commands[i]);
    return lines;
}

// The login for rows with loginFirst. It expects kPassword, and it takes two commands from the
// client, the number RunRow later leaves out of the transcript.
std::vector<Step> Login() {
    return {Send("220 ready\r\n"), Expect("USER user"), Send("331 password please\r\n"),
            Expect("PASS " + kPassword), Send("230 logged in\r\n")};
}

// A final reply line with a three-digit code of the positive completion
// class: the only kind of line after which a call may report success.
bool PositiveFinal(const std::string& line) {
    // The length is tested first, so the indexes below stay inside the line. The casts are needed
    // because isdigit is undefined for negative char values, which bytes above 127 can be.
    const bool digits = line.size() >= 3 && line[0] == '2' &&
                        std::isdigit(static_cast<unsigned char>(line[1])) &&
                        std::isdigit(static_cast<unsigned char>(line[2]));
    // "230" and "230 in" pass. "230-Hi" fails because more lines follow it, and "2300" fails
    // because its code does not end after three digits.
    return digits && (line.size() == 3 || line[3] == ' ');
}

// A final '*' turns the expected text into a prefix, so "Unable to open local file *" matches
// whatever path follows. Without it the texts must be equal, and an empty expectation matches only
// an empty message.
bool MatchesText(const std::string& expected, const std::string& actual) {
    if (!expected.empty() && expected.back() == '*')
        return actual.rfind(expected.substr(0, expected.size() - 1), 0) == 0;
    return actual == expected;
}

bool Run(Call call, TFtpClient& client) {
    switch (call) {
    case Call::Login:
        return client.Login();
    case Call::ChangeDir:
        return client.ChangeDir();
    case Call::Fetch:
        return client.Fetch();
    case Call::Store:
        return client.Store();
    case Call::Logout:
        return client.Logout();
    }
    // Reached only for a value outside the enum. As the switch has no default, a compiler can warn
    // when a new Call is not handled.
    return false;
}

// Every text the client produced in one row; none may carry the password.
struct Seen {
    // Trace lines, error texts and last replies of the rows run so far.
    Lines texts;
    // Counts the "> PASS " lines in the traces, which shows that there was something to mask.
    std::size_t maskedPassLines = 0;
    // Counts the rows in which the server really received the password, at most once per row.
    std::size_t passwordsSent = 0;
};

// Runs one row in a fixed order: set up the file, the client and the server, make the call, judge
// the client, close the connection and only then judge the server. Texts are added to seen on the
// way, so that the caller can search the whole table for the password at the end.
void RunRow(const Row& row, Seen& seen) {
    SCOPED_TRACE(row.name);
    const ScratchDir scratch;
    ASSERT_FALSE(scratch.Path().empty());
    const fs::path local = scratch.Path() / "local.bin";
    // The stream is a temporary, so the file is written and closed by the end of this statement,
    // before the client can open it.
    std::ofstream(local, std::ios::binary) << kOriginal;

    TFtpClient client(nullptr);
    Recorder rec(client);
    std::unique_ptr<FakeFtpServer> server;
    std::vector<Step> script = row.loginFirst ? Join({Login(), row.script}) : row.script;
    if (row.server != Server::Refused) {
        server = std::make_unique<FakeFtpServer>(script);
        // Nobody is expected to connect, so Finish has to sit out the server's whole waiting time;
        // half a second keeps these rows quick.
        if (row.server == Server::Unused)
            server->SetTimeout(std::chrono::milliseconds(500));
        server->Start();
        Aim(client, *server);
    } else {
        client.HostName = "127.0.0.1";
        client.Port = std::to_string(FakeFtpServer::UnusedLoopbackPort());
        client.UserName = "user";
    }
    // Must come after Aim, which sets another password than the one the scripts expect.
    client.PassWord = kPassword;
    client.HostDirName = "/pub";
    client.HostFileName = "remote.bin";
    client.LocalFileName = local.string();
    client.Timeout = row.timeoutSeconds;
    if (row.loginFirst) {
        ASSERT_TRUE(client.Login()) << client.GetErrorMessage();
        // The login's report can arrive after Login has returned. Waiting for it here keeps it out
        // of the reports counted for the call under test.
        ASSERT_TRUE(rec.WaitDones(1));
    }
    if (row.setup)
        row.setup(client);
    // Both counts are taken after the login and the setup, so only what the call itself adds is
    // judged below.
    const std::size_t donesBefore = rec.Dones.size();
    const std::size_t responsesBefore = rec.Responses.size();

    // A steady clock, so that a change of the system time cannot disturb the measurement.
    const auto started = std::chrono::steady_clock::now();
    const bool ok = Run(row.call, client);
    const auto spent = std::chrono::steady_clock::now() - started;

    EXPECT_LE(spent, std::chrono::seconds(row.timeoutSeconds + 10)) << "hang guard";
    EXPECT_EQ(ok, row.expectOk);
    EXPECT_TRUE(MatchesText(row.errorMessage, client.GetErrorMessage()))
        << "ErrorMessage: '" << client.GetErrorMessage() << "'";
    EXPECT_EQ(client.GetRequestError(), row.requestError);
    if (ok) {
        // At least one reply must have arrived during this very call. The fatal check also keeps
        // back() below from being used on an empty list.
        ASSERT_GT(rec.Responses.size(), responsesBefore);
        EXPECT_TRUE(PositiveFinal(rec.Responses.back())) << "success after '" << rec.Responses.back() << "'";
    }
    const TFtpClientState state = client.GetClientState();
    // With the connection open only ftpIdle counts as finished; ftpBetweenSteps is accepted once
    // the connection has gone.
    EXPECT_TRUE(state == ftpIdle || (state == ftpBetweenSteps && !client.ControlOpen())) << "state " << state;
    EXPECT_EQ(client.ControlOpen(), row.openAfter);

    EXPECT_TRUE(RunUntil([&] { return rec.Dones.size() >= donesBefore + row.reports; }, 5000));
    // The wait above ends as soon as enough reports are in. This extra time lets a surplus one
    // arrive, which the exact comparison below then catches.
    RunFor(20);
    ASSERT_EQ(rec.Dones.size(), donesBefore + row.reports);
    // With one report, the last entry belongs to this call. With none, the list may be empty or
    // end with the login's report, so there is nothing to compare.
    if (row.reports == 1) {
        EXPECT_EQ(rec.Dones.back().error == 0, row.expectOk);
    }

    if (row.localUntouched) {
        EXPECT_EQ(testfiles::ReadFile(local.string()), kOriginal);
        EXPECT_EQ(std::distance(fs::directory_iterator(scratch.Path()), fs::directory_iterator()), 1);
    }
    if (row.extra)
        row.extra(client, rec);

    seen.texts.insert(seen.texts.end(), rec.Traces.begin(), rec.Traces.end());
    seen.texts.push_back(client.GetErrorMessage());
    seen.texts.push_back(client.GetLastReply());
    for (const std::string& line : rec.Traces)
        seen.maskedPassLines += line.rfind("> PASS ", 0) == 0 ? 1 : 0;

    // Many scripts end by waiting for the client to close, so the connection has to go before
    // Finish is called. The state, the texts and the error code were read earlier, so the abort
    // cannot change what was judged.
    client.AbortRequest();
    // A refused port has no server side to check.
    if (server == nullptr)
        return;
    if (row.server == Server::Unused) {
        // The listener gives up waiting: nobody ever connected.
        EXPECT_FALSE(server->Finish());
        // Fatal, because the next line reads the first error.
        ASSERT_EQ(server->Errors().size(), 1u);
        EXPECT_EQ(server->Errors()[0].rfind("no control connection", 0), 0u) << ErrorsOf(*server);
        EXPECT_TRUE(server->Commands().empty());
        return;
    }
    EXPECT_TRUE(server->Finish()) << ErrorsOf(*server);
    // USER and PASS from the login that came before the call.
    const std::size_t loginCommands = row.loginFirst ? 2 : 0;
    EXPECT_EQ(Transcript(server->Commands(), loginCommands), row.commands);
    // The raw bytes are searched with the line end included, so a password that was cut short or
    // had something added does not count.
    if (server->ControlBytesReceived().find("PASS " + kPassword + "\r\n") != std::string::npos)
        ++seen.passwordsSent;
}

void RunTable(const std::vector<Row>& rows, Seen& seen) {
    // A fatal failure leaves only RunRow, so the remaining rows still run.
    for (const Row& row : rows)
        RunRow(row, seen);
}

// Meant for tables in which at least one row gets as far as PASS, since both counters must be
// above zero.
void ExpectNoPassword(const Seen& seen) {
    // The check is not empty: the password went over the wire and was
    // masked in the trace.
    EXPECT_GT(seen.passwordsSent, 0u);
    EXPECT_GT(seen.maskedPassLines, 0u);
    // Covers every text gathered from the table, so a leak in any row fails the test and prints
    // the text that held it.
    for (const std::string& text : seen.texts)
        EXPECT_EQ(text.find(kPassword), std::string::npos) << text;
}

// Built from kPassword, so it has to stay below it: objects at namespace scope in one file are
// initialised from top to bottom.
const Lines kUserPass = {"USER user", "PASS " + kPassword};

// The length includes the head, so Filled("331 ", 4094) is those 4 characters and 4090 times 'x'.
// It must not be smaller than the head, because the unsigned subtraction would wrap round to a
// huge count.
std::string Filled(const std::string& head, std::size_t length) {
    return head + std::string(length - head.size(), 'x');
}

// Login against a port on which nothing listens.
Row Refused(const std::string& message) {
    Row row{"refused port", {}, Call::Login, false, message, 500, {}, false};
    // The server field lies after the eight given by position, so it is set separately.
    row.server = Server::Refused;
    return row;
}

// ---- The greeting ----

TEST(FaultCatalogueControl, Greetings) {
    // 10061 is Winsock's number for a refused connection. The wording is taken from the same table
    // of texts, so only the frame around it is fixed here.
    const std::string refused = "500 " + WinsockErrorText(10061) + " (Winsock error #10061)";
    // Each row ends with the connection closed, whatever was wrong with the greeting. A reply code
    // from the server becomes the request error, a line without one gives 500 with the line itself
    // as the text, and a time-out or lost connection gives 426. Only the last row sees USER on the
    // wire, because it alone gets a complete and positive greeting. The HTTP row shows that the
    // first line settles the matter and the rest of the banner is not added to the message.
    const std::vector<Row> rows = {
        Refused(refused),
        Row{.name = "silent server",
            .script = {WaitForClientClose()},
            .call = Call::Login,
            .expectOk = false,
            .errorMessage = "426 Timeout",
            .requestError = 426,
            .commands = {},
            .openAfter = false}
            .Timeout(1),
        {.name = "421 then close",
         .script = {Send("421 Service not available, closing control connection.\r\n"), CloseControl()},
         .call = Call::Login,
         .expectOk = false,
         .errorMessage = "421 Service not available, closing control connection.",
         .requestError = 421,
         .commands = {},
         .openAfter = false},
        {.name = "554 then close",
         .script = {Send("554 No service here\r\n"), CloseControl()},
         .call = Call::Login,
         .expectOk = false,
         .errorMessage = "554 No service here",
         .requestError = 554,
         .commands = {},
         .openAfter = false},
        {.name = "garbage bytes",
         .script = {Send("\x16\x03\x01 hello?\r\n"), WaitForClientClose()},
         .call = Call::Login,
         .expectOk = false,
         .errorMessage = "\x16\x03\x01 hello?",
         .requestError = 500,
         .commands = {},
         .openAfter = false},
        {.name = "HTTP banner",
         .script = {Send("HTTP/1.1 400 Bad Request\r\nContent-Type: text/html\r\nConnection: "
                         "close\r\n\r\n<html></html>"),
                    CloseControl()},
         .call = Call::Login,
         .expectOk = false,
         .errorMessage = "HTTP/1.1 400 Bad Request",
         .requestError = 500,
         .commands = {},
         .openAfter = false},
        {.name = "17 KB greeting line",
         .script = {Send("220 " + std::string(17 * 1024, 'g') + "\r\n"), WaitForClientClose()},
         .call = Call::Login,
         .expectOk = false,
         .errorMessage = "426 Control connection closed",
         .requestError = 426,
         .commands = {},
         .openAfter = false},
        {.name = "closed while USER waits",
         .script = {Send("220 ready\r\n"), Expect("USER user"), CloseControl()},
         .call = Call::Login,
         .expectOk = false,
         .errorMessage = "426 Control connection closed",
         .requestError = 426,
         .commands = {"USER user"},
         .openAfter = false},
    };
    Seen seen;
    RunTable(rows, seen);
    // No row here gets as far as PASS, so the counters that ExpectNoPassword asks for would be
    // zero; the texts are searched directly instead.
    for (const std::string& text : seen.texts)
        EXPECT_EQ(text.find(kPassword), std::string::npos) << text;
}

// ---- How reply bytes are cut into lines and judged ----

TEST(FaultCatalogueControl, Replies) {
    // Ten thousand lines that all announce more to come, followed by the one that ends the reply.
    std::string continuation;
    for (int i = 0; i < 10000; ++i)
        continuation += "230-line " + std::to_string(i) + "\r\n";
    continuation += "230 done\r\n";
    // 4094 characters with CR and LF make 4096, and the login goes on to PASS. The next string
    // makes 4097, and the client drops the connection with a 426.
    const std::string fits = Filled("331 ", 4094);    // with CR LF exactly the buffer
    const std::string tooLong = Filled("331 ", 4095); // its LF no longer fits

    // A wrong or unreadable reply fails the call but leaves the connection open; an over-long line
    // or a QUIT closes it. A three-digit code is passed on as the request error even when it is
    // positive, as with 200 in place of 331. Anything else gives 500. 4294967526 is 2^32 + 230 and
    // would turn into 230 in 32 bits, and 65536 would turn into 0, the value for success, in 16
    // bits. A reply that arrives early, together with the greeting, is used as the answer to USER.
    const std::vector<Row> rows = {
        Row{.name = "one byte per read",
            .script = {SendSplit("220 ready\r\n", 1, 2), Expect("USER user"), SendSplit("331 pw\r\n", 1, 2),
                       Expect("PASS " + kPassword), SendSplit("230-Hi\r\n230 in\r\n", 1, 2),
                       WaitForClientClose()},
            .call = Call::Login,
            .expectOk = true,
            .errorMessage = "",
            .requestError = 0,
            .commands = kUserPass,
            .openAfter = true}
            .Extra([](const TFtpClient&, const Recorder& r) {
                // Bytes that arrive singly are joined into whole lines without their CR LF. Each
                // continuation line is reported as a response of its own, yet only "230 in"
                // completes the login.
                EXPECT_EQ(r.Responses, (Lines{"220 ready", "331 pw", "230-Hi", "230 in"}));
            }),
        {.name = "greeting and 331 in one write",
         .script = {Send("220 ready\r\n331 password please\r\n"), Expect("USER user"),
                    Expect("PASS " + kPassword), Send("230 in\r\n"), WaitForClientClose()},
         .call = Call::Login,
         .expectOk = true,
         .errorMessage = "",
         .requestError = 0,
         .commands = kUserPass,
         .openAfter = true},
        {.name = "greeting and 230 stacked",
         .script = {Send("220 ready\r\n230 already in\r\n"), Expect("USER user"), WaitForClientClose()},
         .call = Call::Login,
         .expectOk = true,
         .errorMessage = "",
         .requestError = 0,
         .commands = {"USER user"},
         .openAfter = true},
        {.name = "17 KB reply line",
         .script = {Send("220 ready\r\n"), Expect("USER user"),
                    Send("331 " + std::string(17 * 1024, 'r') + "\r\n"), WaitForClientClose()},
         .call = Call::Login,
         .expectOk = false,
         .errorMessage = "426 Control connection closed",
         .requestError = 426,
         .commands = {"USER user"},
         .openAfter = false},
        {.name = "line that exactly fills the buffer",
         .script = {Send("220 ready\r\n"), Expect("USER user"), Send(fits + "\r\n"),
                    Expect("PASS " + kPassword), Send("230 in\r\n"), WaitForClientClose()},
         .call = Call::Login,
         .expectOk = true,
         .errorMessage = "",
         .requestError = 0,
         .commands = kUserPass,
         .openAfter = true},
        {.name = "line one byte longer than the buffer",
         .script = {Send("220 ready\r\n"), Expect("USER user"), Send(tooLong + "\r\n"), WaitForClientClose()},
         .call = Call::Login,
         .expectOk = false,
         .errorMessage = "426 Control connection closed",
         .requestError = 426,
         .commands = {"USER user"},
         .openAfter = false},
        Row{.name = "10 000 continuation lines",
            .script = {Send("220 ready\r\n"), Expect("USER user"), Send(continuation), WaitForClientClose()},
            .call = Call::Login,
            .expectOk = true,
            .errorMessage = "",
            .requestError = 0,
            .commands = {"USER user"},
            .openAfter = true}
            .Extra([](const TFtpClient& c, const Recorder& r) {
                // One greeting, 10000 continuation lines and the final line make 10002 responses,
                // so none was dropped or merged.
                EXPECT_EQ(r.Responses.size(), 1u + 10001u);
                // The final line must replace the continuation lines as the last reply.
                EXPECT_EQ(c.GetLastReply(), "230 done");
            }),
        Row{.name = "NUL and control bytes",
            .script = {Send("220 a\0b\x01\x1b[0m\x7f\r\n"s), Expect("USER user"), Send("331 \0\0pw\r\n"s),
                       Expect("PASS " + kPassword), Send("230 ok\x08\t\r\n"), WaitForClientClose()},
            .call = Call::Login,
            .expectOk = true,
            .errorMessage = "",
            .requestError = 0,
            .commands = kUserPass,
            .openAfter = true}
            .Extra([](const TFtpClient&, const Recorder& r) {
                // The s suffix keeps the NULs inside the strings: "331 \0\0pw"s has 8 characters,
                // while a plain literal would end after "331 ". Control bytes must come through
                // unchanged, and the codes in front of them must still be understood.
                EXPECT_EQ(r.Responses, (Lines{"220 a\0b\x01\x1b[0m\x7f"s, "331 \0\0pw"s, "230 ok\x08\t"}));
            }),
        // The final line decides, whatever code the continuation lines had.
        {.name = "multi-line ended by another code",
         .script = {Send("220 ready\r\n"), Expect("USER user"), Send("230-Welcome\r\n331 x\r\n"),
                    Expect("PASS " + kPassword), Send("230 in\r\n"), WaitForClientClose()},
         .call = Call::Login,
         .expectOk = true,
         .errorMessage = "",
         .requestError = 0,
         .commands = kUserPass,
         .openAfter = true},
        {.name = "bare code without text",
         .script = {Send("220\r\n"), Expect("USER user"), Send("331\r\n"), Expect("PASS " + kPassword),
                    Send("230\r\n"), WaitForClientClose()},
         .call = Call::Login,
         .expectOk = true,
         .errorMessage = "",
         .requestError = 0,
         .commands = kUserPass,
         .openAfter = true},
        {.name = "314 to USER",
         .script = {Send("220 ready\r\n"), Expect("USER user"), Send("314 odd\r\n"), WaitForClientClose()},
         .call = Call::Login,
         .expectOk = false,
         .errorMessage = "314 odd",
         .requestError = 314,
         .commands = {"USER user"},
         .openAfter = true},
        {.name = "200 where 331 is due",
         .script = {Send("220 ready\r\n"), Expect("USER user"), Send("200 fine\r\n"), WaitForClientClose()},
         .call = Call::Login,
         .expectOk = false,
         .errorMessage = "200 fine",
         .requestError = 200,
         .commands = {"USER user"},
         .openAfter = true},
        {.name = "331 to PASS",
         .script = {Send("220 ready\r\n"), Expect("USER user"), Send("331 pw\r\n"),
                    Expect("PASS " + kPassword), Send("331 again\r\n"), WaitForClientClose()},
         .call = Call::Login,
         .expectOk = false,
         .errorMessage = "331 again",
         .requestError = 331,
         .commands = kUserPass,
         .openAfter = true},
        // A line without a reply code is no positive reply to anything.
        {.name = "garbage to USER",
         .script = {Send("220 ready\r\n"), Expect("USER user"), Send("hello there\r\n"),
                    WaitForClientClose()},
         .call = Call::Login,
         .expectOk = false,
         .errorMessage = "hello there",
         .requestError = 500,
         .commands = {"USER user"},
         .openAfter = true},
        // Found by fuzzing: an empty line, and numbers that wrap into a
        // success code or past the 16-bit request error.
        {.name = "empty line to USER",
         .script = {Send("220 ready\r\n"), Expect("USER user"), Send("\r\n"), WaitForClientClose()},
         .call = Call::Login,
         .expectOk = false,
         .errorMessage = "500 Empty reply from the server",
         .requestError = 500,
         .commands = {"USER user"},
         .openAfter = true},
        {.name = "code that wraps to 230",
         .script = {Send("220 ready\r\n"), Expect("USER user"), Send("4294967526 wrapped\r\n"),
                    WaitForClientClose()},
         .call = Call::Login,
         .expectOk = false,
         .errorMessage = "4294967526 wrapped",
         .requestError = 500,
         .commands = {"USER user"},
         .openAfter = true},
        {.name = "code past 16 bits",
         .script = {Send("220 ready\r\n"), Expect("USER user"), Send("65536 x\r\n"), WaitForClientClose()},
         .call = Call::Login,
         .expectOk = false,
         .errorMessage = "65536 x",
         .requestError = 500,
         .commands = {"USER user"},
         .openAfter = true},
        {.name = "garbage to PASS",
         .script = {Send("220 ready\r\n"), Expect("USER user"), Send("331 pw\r\n"),
                    Expect("PASS " + kPassword), Send("OK\r\n"), WaitForClientClose()},
         .call = Call::Login,
         .expectOk = false,
         .errorMessage = "OK",
         .requestError = 500,
         .commands = kUserPass,
         .openAfter = true},
        Row{.name = "garbage to CWD",
            .script = {Expect("CWD /pub"), Send("done.\r\n"), WaitForClientClose()},
            .call = Call::ChangeDir,
            .expectOk = false,
            .errorMessage = "done.",
            .requestError = 500,
            .commands = {"CWD /pub"},
            .openAfter = true}
            .AfterLogin(),
        Row{.name = "garbage to QUIT",
            .script = {Expect("QUIT"), Send("bye\r\n"), WaitForClientClose()},
            .call = Call::Logout,
            .expectOk = false,
            .errorMessage = "bye",
            .requestError = 500,
            .commands = {"QUIT"},
            .openAfter = false}
            .AfterLogin(),
        Row{.name = "garbage to PORT",
            .script = {Expect("PORT *"), Send("fine\r\n"), WaitForClientClose()},
            .call = Call::Fetch,
            .expectOk = false,
            .errorMessage = "fine",
            .requestError = 500,
            .commands = {"PORT"},
            .openAfter = true}
            .AfterLogin()
            .LocalUntouched(),
        Row{.name = "garbage first reply to RETR",
            .script = {Expect("PORT *"), Send("200 ok\r\n"), Expect("RETR remote.bin"), Send("sending\r\n"),
                       WaitForClientClose()},
            .call = Call::Fetch,
            .expectOk = false,
            .errorMessage = "sending",
            .requestError = 500,
            .commands = {"PORT", "RETR remote.bin"},
            .openAfter = true}
            .AfterLogin()
            .LocalUntouched(),
        Row{.name = "garbage final reply to RETR",
            .script = {Expect("PORT *"), Send("200 ok\r\n"), Expect("RETR remote.bin"), Send("150 go\r\n"),
                       ConnectData(), SendData("new remote bytes"), CloseData(), Send("all sent\r\n"),
                       WaitForClientClose()},
            .call = Call::Fetch,
            .expectOk = false,
            .errorMessage = "all sent",
            .requestError = 500,
            .commands = {"PORT", "RETR remote.bin"},
            .openAfter = true}
            .AfterLogin()
            .LocalUntouched(),
        Row{.name = "garbage first reply to STOR",
            .script = {Expect("PORT *"), Send("200 ok\r\n"), Expect("STOR remote.bin"), Send("go ahead\r\n"),
                       WaitForClientClose()},
            .call = Call::Store,
            .expectOk = false,
            .errorMessage = "go ahead",
            .requestError = 500,
            .commands = {"PORT", "STOR remote.bin"},
            .openAfter = true}
            .AfterLogin()
            .LocalUntouched(),
    };
    Seen seen;
    RunTable(rows, seen);
    ExpectNoPassword(seen);
}

// ---- Logging in ----

TEST(FaultCatalogueControl, Login) {
    // The dialogue up to the point where the server has the password; the rows that share it add
    // only the server's answer.
    const std::vector<Step> askPass = {Send("220 ready\r\n"), Expect("USER user"), Send("331 pw\r\n"),
                                       Expect("PASS " + kPassword)};
    // A refusal by the server leaves the connection open and passes on its code and text, while
    // silence ends in a 426 that also closes the connection. When 230 answers USER directly, the
    // login is complete and the password must stay at home, so the transcript holds USER alone.
    const std::vector<Row> rows = {
        {.name = "530 after PASS",
         .script = Join({askPass, {Send("530 Login incorrect.\r\n"), WaitForClientClose()}}),
         .call = Call::Login,
         .expectOk = false,
         .errorMessage = "530 Login incorrect.",
         .requestError = 530,
         .commands = kUserPass,
         .openAfter = true},
        {.name = "430 after PASS",
         .script = Join({askPass, {Send("430 Invalid username or password\r\n"), WaitForClientClose()}}),
         .call = Call::Login,
         .expectOk = false,
         .errorMessage = "430 Invalid username or password",
         .requestError = 430,
         .commands = kUserPass,
         .openAfter = true},
        {.name = "230 right after USER: PASS never sent",
         .script = {Send("220 ready\r\n"), Expect("USER user"), Send("230 no password needed\r\n"),
                    WaitForClientClose()},
         .call = Call::Login,
         .expectOk = true,
         .errorMessage = "",
         .requestError = 0,
         .commands = {"USER user"},
         .openAfter = true},
        Row{.name = "silent after PASS",
            .script = Join({askPass, {WaitForClientClose()}}),
            .call = Call::Login,
            .expectOk = false,
            .errorMessage = "426 Timeout",
            .requestError = 426,
            .commands = kUserPass,
            .openAfter = false}
            .Timeout(1),
        Row{.name = "silent after CWD",
            .script = {Expect("CWD /pub"), WaitForClientClose()},
            .call = Call::ChangeDir,
            .expectOk = false,
            .errorMessage = "426 Timeout",
            .requestError = 426,
            .commands = {"CWD /pub"},
            .openAfter = false}
            .AfterLogin()
            .Timeout(1),
    };
    Seen seen;
    RunTable(rows, seen);
    ExpectNoPassword(seen);
}

// ---- Fields that would put a second command on the wire ----

TEST(FaultCatalogueControl, InputGuard) {
    // Builds a setup function that puts one value into one field, chosen through a pointer to
    // member.
    const auto set = [](std::string TCustomFtpCli::*field, std::string value) {
        // Captured by value, because the function is called later from RunRow, when the parameters
        // of set are gone.
        return [field, value](TFtpClient& c) { c.*field = value; };
    };
    // A login that must be turned down before a connection is tried. The listening server exists
    // to prove it, since RunRow requires that nobody connected to it.
    const auto refusedLogin = [&](const char* name, std::string TCustomFtpCli::*field, std::string value,
                                  const char* message) {
        Row row{name, {}, Call::Login, false, message, 0, {}, false};
        row.setup = set(field, value);
        row.server = Server::Unused;
        // No request was started, so OnRequestDone must stay silent, and the request error remains
        // 0.
        row.reports = 0;
        return row;
    };
    // The same refusal on a session that is already open. The connection must survive it, and the
    // empty command list shows that nothing beyond the login reached the server.
    const auto refusedAfterLogin = [&](const char* name, Call call, std::string TCustomFtpCli::*field,
                                       std::string value, const char* message) {
        Row row = Row{name, {WaitForClientClose()}, call, false, message, 0, {}, true}.AfterLogin();
        row.setup = set(field, value);
        row.reports = 0;
        // ChangeDir has no local file to harm, so the check is left to Fetch and Store.
        row.localUntouched = call != Call::ChangeDir;
        return row;
    };
    // Sent as it stands, "/pub\r\nDELE x" would reach the server as two commands, CWD /pub and
    // DELE x. The last two rows differ because LocalFileName is not sent: PORT still goes out, and
    // the call fails when the file is opened, with 550 for a fetch and 426 for a store. A C
    // function would stop at the NUL and open the real local.bin, which is why that file must be
    // found untouched.
    const std::vector<Row> rows = {
        refusedLogin("CR LF in HostName", &TCustomFtpCli::HostName, "127.0.0.1\r\nx",
                     "500 HostName must not contain CR, LF or NUL"),
        refusedLogin("LF in UserName", &TCustomFtpCli::UserName, "user\nDELE x",
                     "500 UserName must not contain CR, LF or NUL"),
        refusedLogin("NUL in UserName", &TCustomFtpCli::UserName, "us\0er"s,
                     "500 UserName must not contain CR, LF or NUL"),
        refusedLogin("CR LF in PassWord", &TCustomFtpCli::PassWord, kPassword + "\r\nDELE x",
                     "500 PassWord must not contain CR, LF or NUL"),
        refusedLogin("NUL in PassWord", &TCustomFtpCli::PassWord, kPassword + "\0x"s,
                     "500 PassWord must not contain CR, LF or NUL"),
        refusedAfterLogin("CR LF in HostDirName", Call::ChangeDir, &TCustomFtpCli::HostDirName,
                          "/pub\r\nDELE x", "500 HostDirName must not contain CR, LF or NUL"),
        refusedAfterLogin("NUL in HostDirName", Call::ChangeDir, &TCustomFtpCli::HostDirName, "/pub\0x"s,
                          "500 HostDirName must not contain CR, LF or NUL"),
        refusedAfterLogin("CR LF in HostFileName to fetch", Call::Fetch, &TCustomFtpCli::HostFileName,
                          "remote.bin\r\nDELE x", "500 HostFileName must not contain CR, LF or NUL"),
        refusedAfterLogin("LF in HostFileName to store", Call::Store, &TCustomFtpCli::HostFileName,
                          "remote.bin\nDELE x", "500 HostFileName must not contain CR, LF or NUL"),
        refusedAfterLogin("NUL in HostFileName to store", Call::Store, &TCustomFtpCli::HostFileName,
                          "remote\0.bin"s, "500 HostFileName must not contain CR, LF or NUL"),
        Row{.name = "NUL in LocalFileName to fetch",
            .script = {Expect("PORT *"), Send("200 ok\r\n"), WaitForClientClose()},
            .call = Call::Fetch,
            .expectOk = false,
            .errorMessage = "Unable to open local file *",
            .requestError = 550,
            .commands = {"PORT"},
            .openAfter = true}
            .AfterLogin()
            .Setup([](TFtpClient& c) { c.LocalFileName += "\0.part"s; })
            .LocalUntouched(),
        Row{.name = "NUL in LocalFileName to store",
            .script = {Expect("PORT *"), Send("200 ok\r\n"), WaitForClientClose()},
            .call = Call::Store,
            .expectOk = false,
            .errorMessage = "426 Unable to open local file *",
            .requestError = 426,
            .commands = {"PORT"},
            .openAfter = true}
            .AfterLogin()
            .Setup([](TFtpClient& c) { c.LocalFileName += "\0.part"s; })
            .LocalUntouched(),
    };
    Seen seen;
    RunTable(rows, seen);
    // Two of the rows put the password itself into the refused field, so this also shows that the
    // refusal does not quote the value.
    ExpectNoPassword(seen);
}

// A refusal names its own reason, not the text an earlier request left, and
// leaves the text of a request that is still running alone.
TEST(FaultCatalogueControl, InputGuardTextAgainstOtherRequests) {
    // One connection serves the whole test: the failed login leaves it open, and PWD follows on
    // it. The pause before the 257 keeps PWD running while ChangeDir is refused.
    FakeFtpServer server({Send("220 ready\r\n"), Expect("USER user"), Send("331 pw\r\n"),
                          Expect("PASS " + kPassword), Send("530 Login incorrect.\r\n"), Expect("PWD"),
                          Pause(300), Send("257 \"/\"\r\n"), WaitForClientClose()});
    server.Start();
    TFtpClient client(nullptr);
    Recorder rec(client);
    Aim(client, server);
    // Replaces the password set by Aim, which this script does not expect.
    client.PassWord = kPassword;
    client.Timeout = 3;
    EXPECT_FALSE(client.Login());
    EXPECT_EQ(client.GetErrorMessage(), "530 Login incorrect.");

    // The first Login left "530 Login incorrect." behind, so the check below fails if the refusal
    // does not write its own text.
    client.UserName = "user\r\nDELE x";
    EXPECT_FALSE(client.Login());
    EXPECT_EQ(client.GetErrorMessage(), "500 UserName must not contain CR, LF or NUL");

    // The valid name is put back, and SendPwd starts a request without waiting for its reply, so
    // PWD is still open when ChangeDir is called.
    client.UserName = "user";
    client.SendPwd();
    client.HostDirName = "/pub\nDELE x";
    EXPECT_FALSE(client.ChangeDir());
    // The text is still the one about UserName: the refusal of HostDirName must not write over it
    // while PWD is running.
    EXPECT_EQ(client.GetErrorMessage(), "500 UserName must not contain CR, LF or NUL");
    // The first login and PWD make two reports. Both refused calls add none, so the entry at index
    // 1 belongs to PWD.
    ASSERT_TRUE(rec.WaitDones(2));
    EXPECT_EQ(rec.Dones[1].request, ftpRqPwd);
    // The refusal in between must not have spoiled the running request.
    EXPECT_EQ(rec.Dones[1].error, 0);
    // Closes the connection, which the last step of the script is waiting for.
    client.AbortRequest();
    EXPECT_TRUE(server.Finish()) << ErrorsOf(server);
    // There is no second USER, no CWD and no DELE, so neither refused call put anything on the
    // wire.
    EXPECT_EQ(server.Commands(), (Lines{"USER user", "PASS " + kPassword, "PWD"}));
}

} // namespace
