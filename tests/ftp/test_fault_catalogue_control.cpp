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
const std::string kOriginal = "original local bytes\n";

enum class Call { Login, ChangeDir, Fetch, Store, Logout };
enum class Server {
    Scripted, // the row's script plays the server
    Refused,  // nothing listens on the port
    Unused,   // a server listens, but the call must never connect to it
};

struct Row {
    const char* name;
    std::vector<Step> script; // after the login script when loginFirst is set
    Call call;
    bool expectOk;
    std::string errorMessage; // exact, or a prefix when it ends in '*'
    std::int32_t requestError;
    Lines commands; // received by the server after the login, PORT cut short
    bool openAfter;
    bool loginFirst = false;
    int timeoutSeconds = 3;
    std::function<void(TFtpClient&)> setup = nullptr;
    Server server = Server::Scripted;
    std::size_t reports = 1; // OnRequestDone reports of the call itself
    bool localUntouched = false;
    std::function<void(const TFtpClient&, const Recorder&)> extra = nullptr;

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

std::string ErrorsOf(const FakeFtpServer& server) {
    std::string text;
    for (const std::string& e : server.Errors())
        text += e + "; ";
    return text;
}

Lines Transcript(const Lines& commands, std::size_t skip) {
    Lines lines;
    for (std::size_t i = skip; i < commands.size(); ++i)
        lines.push_back(commands[i].rfind("PORT ", 0) == 0 ? "PORT" : commands[i]);
    return lines;
}

std::vector<Step> Login() {
    return {Send("220 ready\r\n"), Expect("USER user"), Send("331 password please\r\n"),
            Expect("PASS " + kPassword), Send("230 logged in\r\n")};
}

// A final reply line with a three-digit code of the positive completion
// class: the only kind of line after which a call may report success.
bool PositiveFinal(const std::string& line) {
    const bool digits = line.size() >= 3 && line[0] == '2' &&
                        std::isdigit(static_cast<unsigned char>(line[1])) &&
                        std::isdigit(static_cast<unsigned char>(line[2]));
    return digits && (line.size() == 3 || line[3] == ' ');
}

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
    return false;
}

// Every text the client produced in one row; none may carry the password.
struct Seen {
    Lines texts;
    std::size_t maskedPassLines = 0;
    std::size_t passwordsSent = 0;
};

void RunRow(const Row& row, Seen& seen) {
    SCOPED_TRACE(row.name);
    const ScratchDir scratch;
    ASSERT_FALSE(scratch.Path().empty());
    const fs::path local = scratch.Path() / "local.bin";
    std::ofstream(local, std::ios::binary) << kOriginal;

    TFtpClient client(nullptr);
    Recorder rec(client);
    std::unique_ptr<FakeFtpServer> server;
    std::vector<Step> script = row.loginFirst ? Join({Login(), row.script}) : row.script;
    if (row.server != Server::Refused) {
        server = std::make_unique<FakeFtpServer>(script);
        if (row.server == Server::Unused)
            server->SetTimeout(std::chrono::milliseconds(500));
        server->Start();
        Aim(client, *server);
    } else {
        client.HostName = "127.0.0.1";
        client.Port = std::to_string(FakeFtpServer::UnusedLoopbackPort());
        client.UserName = "user";
    }
    client.PassWord = kPassword;
    client.HostDirName = "/pub";
    client.HostFileName = "remote.bin";
    client.LocalFileName = local.string();
    client.Timeout = row.timeoutSeconds;
    if (row.loginFirst) {
        ASSERT_TRUE(client.Login()) << client.GetErrorMessage();
        ASSERT_TRUE(rec.WaitDones(1));
    }
    if (row.setup)
        row.setup(client);
    const std::size_t donesBefore = rec.Dones.size();
    const std::size_t responsesBefore = rec.Responses.size();

    const auto started = std::chrono::steady_clock::now();
    const bool ok = Run(row.call, client);
    const auto spent = std::chrono::steady_clock::now() - started;

    EXPECT_LE(spent, std::chrono::seconds(row.timeoutSeconds + 10)) << "hang guard";
    EXPECT_EQ(ok, row.expectOk);
    EXPECT_TRUE(MatchesText(row.errorMessage, client.GetErrorMessage()))
        << "ErrorMessage: '" << client.GetErrorMessage() << "'";
    EXPECT_EQ(client.GetRequestError(), row.requestError);
    if (ok) {
        ASSERT_GT(rec.Responses.size(), responsesBefore);
        EXPECT_TRUE(PositiveFinal(rec.Responses.back())) << "success after '" << rec.Responses.back() << "'";
    }
    const TFtpClientState state = client.GetClientState();
    EXPECT_TRUE(state == ftpIdle || (state == ftpBetweenSteps && !client.ControlOpen())) << "state " << state;
    EXPECT_EQ(client.ControlOpen(), row.openAfter);

    EXPECT_TRUE(RunUntil([&] { return rec.Dones.size() >= donesBefore + row.reports; }, 5000));
    RunFor(20);
    ASSERT_EQ(rec.Dones.size(), donesBefore + row.reports);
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

    client.AbortRequest();
    if (server == nullptr)
        return;
    if (row.server == Server::Unused) {
        // The listener gives up waiting: nobody ever connected.
        EXPECT_FALSE(server->Finish());
        ASSERT_EQ(server->Errors().size(), 1u);
        EXPECT_EQ(server->Errors()[0].rfind("no control connection", 0), 0u) << ErrorsOf(*server);
        EXPECT_TRUE(server->Commands().empty());
        return;
    }
    EXPECT_TRUE(server->Finish()) << ErrorsOf(*server);
    const std::size_t loginCommands = row.loginFirst ? 2 : 0;
    EXPECT_EQ(Transcript(server->Commands(), loginCommands), row.commands);
    if (server->ControlBytesReceived().find("PASS " + kPassword + "\r\n") != std::string::npos)
        ++seen.passwordsSent;
}

void RunTable(const std::vector<Row>& rows, Seen& seen) {
    for (const Row& row : rows)
        RunRow(row, seen);
}

void ExpectNoPassword(const Seen& seen) {
    // The check is not empty: the password went over the wire and was
    // masked in the trace.
    EXPECT_GT(seen.passwordsSent, 0u);
    EXPECT_GT(seen.maskedPassLines, 0u);
    for (const std::string& text : seen.texts)
        EXPECT_EQ(text.find(kPassword), std::string::npos) << text;
}

const Lines kUserPass = {"USER user", "PASS " + kPassword};

std::string Filled(const std::string& head, std::size_t length) {
    return head + std::string(length - head.size(), 'x');
}

// Login against a port on which nothing listens.
Row Refused(const std::string& message) {
    Row row{"refused port", {}, Call::Login, false, message, 500, {}, false};
    row.server = Server::Refused;
    return row;
}

// ---- The greeting ----

TEST(FaultCatalogueControl, Greetings) {
    const std::string refused = "500 " + WinsockErrorText(10061) + " (Winsock error #10061)";
    const std::vector<Row> rows = {
        Refused(refused),
        Row{"silent server", {WaitForClientClose()}, Call::Login, false, "426 Timeout", 426, {}, false}
            .Timeout(1),
        {"421 then close",
         {Send("421 Service not available, closing control connection.\r\n"), CloseControl()},
         Call::Login,
         false,
         "421 Service not available, closing control connection.",
         421,
         {},
         false},
        {"554 then close",
         {Send("554 No service here\r\n"), CloseControl()},
         Call::Login,
         false,
         "554 No service here",
         554,
         {},
         false},
        {"garbage bytes",
         {Send("\x16\x03\x01 hello?\r\n"), WaitForClientClose()},
         Call::Login,
         false,
         "\x16\x03\x01 hello?",
         500,
         {},
         false},
        {"HTTP banner",
         {Send("HTTP/1.1 400 Bad Request\r\nContent-Type: text/html\r\nConnection: "
               "close\r\n\r\n<html></html>"),
          CloseControl()},
         Call::Login,
         false,
         "HTTP/1.1 400 Bad Request",
         500,
         {},
         false},
        {"17 KB greeting line",
         {Send("220 " + std::string(17 * 1024, 'g') + "\r\n"), WaitForClientClose()},
         Call::Login,
         false,
         "426 Control connection closed",
         426,
         {},
         false},
        {"closed while USER waits",
         {Send("220 ready\r\n"), Expect("USER user"), CloseControl()},
         Call::Login,
         false,
         "426 Control connection closed",
         426,
         {"USER user"},
         false},
    };
    Seen seen;
    RunTable(rows, seen);
    for (const std::string& text : seen.texts)
        EXPECT_EQ(text.find(kPassword), std::string::npos) << text;
}

// ---- How reply bytes are cut into lines and judged ----

TEST(FaultCatalogueControl, Replies) {
    std::string continuation;
    for (int i = 0; i < 10000; ++i)
        continuation += "230-line " + std::to_string(i) + "\r\n";
    continuation += "230 done\r\n";
    const std::string fits = Filled("331 ", 4094);    // with CR LF exactly the buffer
    const std::string tooLong = Filled("331 ", 4095); // its LF no longer fits

    const std::vector<Row> rows = {
        Row{"one byte per read",
            {SendSplit("220 ready\r\n", 1, 2), Expect("USER user"), SendSplit("331 pw\r\n", 1, 2),
             Expect("PASS " + kPassword), SendSplit("230-Hi\r\n230 in\r\n", 1, 2), WaitForClientClose()},
            Call::Login,
            true,
            "",
            0,
            kUserPass,
            true}
            .Extra([](const TFtpClient&, const Recorder& r) {
                EXPECT_EQ(r.Responses, (Lines{"220 ready", "331 pw", "230-Hi", "230 in"}));
            }),
        {"greeting and 331 in one write",
         {Send("220 ready\r\n331 password please\r\n"), Expect("USER user"), Expect("PASS " + kPassword),
          Send("230 in\r\n"), WaitForClientClose()},
         Call::Login,
         true,
         "",
         0,
         kUserPass,
         true},
        {"greeting and 230 stacked",
         {Send("220 ready\r\n230 already in\r\n"), Expect("USER user"), WaitForClientClose()},
         Call::Login,
         true,
         "",
         0,
         {"USER user"},
         true},
        {"17 KB reply line",
         {Send("220 ready\r\n"), Expect("USER user"), Send("331 " + std::string(17 * 1024, 'r') + "\r\n"),
          WaitForClientClose()},
         Call::Login,
         false,
         "426 Control connection closed",
         426,
         {"USER user"},
         false},
        {"line that exactly fills the buffer",
         {Send("220 ready\r\n"), Expect("USER user"), Send(fits + "\r\n"), Expect("PASS " + kPassword),
          Send("230 in\r\n"), WaitForClientClose()},
         Call::Login,
         true,
         "",
         0,
         kUserPass,
         true},
        {"line one byte longer than the buffer",
         {Send("220 ready\r\n"), Expect("USER user"), Send(tooLong + "\r\n"), WaitForClientClose()},
         Call::Login,
         false,
         "426 Control connection closed",
         426,
         {"USER user"},
         false},
        Row{"10 000 continuation lines",
            {Send("220 ready\r\n"), Expect("USER user"), Send(continuation), WaitForClientClose()},
            Call::Login,
            true,
            "",
            0,
            {"USER user"},
            true}
            .Extra([](const TFtpClient& c, const Recorder& r) {
                EXPECT_EQ(r.Responses.size(), 1u + 10001u);
                EXPECT_EQ(c.GetLastReply(), "230 done");
            }),
        Row{"NUL and control bytes",
            {Send("220 a\0b\x01\x1b[0m\x7f\r\n"s), Expect("USER user"), Send("331 \0\0pw\r\n"s),
             Expect("PASS " + kPassword), Send("230 ok\x08\t\r\n"), WaitForClientClose()},
            Call::Login,
            true,
            "",
            0,
            kUserPass,
            true}
            .Extra([](const TFtpClient&, const Recorder& r) {
                EXPECT_EQ(r.Responses, (Lines{"220 a\0b\x01\x1b[0m\x7f"s, "331 \0\0pw"s, "230 ok\x08\t"}));
            }),
        // The final line decides, whatever code the continuation lines had.
        {"multi-line ended by another code",
         {Send("220 ready\r\n"), Expect("USER user"), Send("230-Welcome\r\n331 x\r\n"),
          Expect("PASS " + kPassword), Send("230 in\r\n"), WaitForClientClose()},
         Call::Login,
         true,
         "",
         0,
         kUserPass,
         true},
        {"bare code without text",
         {Send("220\r\n"), Expect("USER user"), Send("331\r\n"), Expect("PASS " + kPassword), Send("230\r\n"),
          WaitForClientClose()},
         Call::Login,
         true,
         "",
         0,
         kUserPass,
         true},
        {"314 to USER",
         {Send("220 ready\r\n"), Expect("USER user"), Send("314 odd\r\n"), WaitForClientClose()},
         Call::Login,
         false,
         "314 odd",
         314,
         {"USER user"},
         true},
        {"200 where 331 is due",
         {Send("220 ready\r\n"), Expect("USER user"), Send("200 fine\r\n"), WaitForClientClose()},
         Call::Login,
         false,
         "200 fine",
         200,
         {"USER user"},
         true},
        {"331 to PASS",
         {Send("220 ready\r\n"), Expect("USER user"), Send("331 pw\r\n"), Expect("PASS " + kPassword),
          Send("331 again\r\n"), WaitForClientClose()},
         Call::Login,
         false,
         "331 again",
         331,
         kUserPass,
         true},
        // A line without a reply code is no positive reply to anything.
        {"garbage to USER",
         {Send("220 ready\r\n"), Expect("USER user"), Send("hello there\r\n"), WaitForClientClose()},
         Call::Login,
         false,
         "hello there",
         500,
         {"USER user"},
         true},
        // Found by fuzzing: an empty line, and numbers that wrap into a
        // success code or past the 16-bit request error.
        {"empty line to USER",
         {Send("220 ready\r\n"), Expect("USER user"), Send("\r\n"), WaitForClientClose()},
         Call::Login,
         false,
         "500 Empty reply from the server",
         500,
         {"USER user"},
         true},
        {"code that wraps to 230",
         {Send("220 ready\r\n"), Expect("USER user"), Send("4294967526 wrapped\r\n"), WaitForClientClose()},
         Call::Login,
         false,
         "4294967526 wrapped",
         500,
         {"USER user"},
         true},
        {"code past 16 bits",
         {Send("220 ready\r\n"), Expect("USER user"), Send("65536 x\r\n"), WaitForClientClose()},
         Call::Login,
         false,
         "65536 x",
         500,
         {"USER user"},
         true},
        {"garbage to PASS",
         {Send("220 ready\r\n"), Expect("USER user"), Send("331 pw\r\n"), Expect("PASS " + kPassword),
          Send("OK\r\n"), WaitForClientClose()},
         Call::Login,
         false,
         "OK",
         500,
         kUserPass,
         true},
        Row{"garbage to CWD",
            {Expect("CWD /pub"), Send("done.\r\n"), WaitForClientClose()},
            Call::ChangeDir,
            false,
            "done.",
            500,
            {"CWD /pub"},
            true}
            .AfterLogin(),
        Row{"garbage to QUIT",
            {Expect("QUIT"), Send("bye\r\n"), WaitForClientClose()},
            Call::Logout,
            false,
            "bye",
            500,
            {"QUIT"},
            false}
            .AfterLogin(),
        Row{"garbage to PORT",
            {Expect("PORT *"), Send("fine\r\n"), WaitForClientClose()},
            Call::Fetch,
            false,
            "fine",
            500,
            {"PORT"},
            true}
            .AfterLogin()
            .LocalUntouched(),
        Row{"garbage first reply to RETR",
            {Expect("PORT *"), Send("200 ok\r\n"), Expect("RETR remote.bin"), Send("sending\r\n"),
             WaitForClientClose()},
            Call::Fetch,
            false,
            "sending",
            500,
            {"PORT", "RETR remote.bin"},
            true}
            .AfterLogin()
            .LocalUntouched(),
        Row{"garbage final reply to RETR",
            {Expect("PORT *"), Send("200 ok\r\n"), Expect("RETR remote.bin"), Send("150 go\r\n"),
             ConnectData(), SendData("new remote bytes"), CloseData(), Send("all sent\r\n"),
             WaitForClientClose()},
            Call::Fetch,
            false,
            "all sent",
            500,
            {"PORT", "RETR remote.bin"},
            true}
            .AfterLogin()
            .LocalUntouched(),
        Row{"garbage first reply to STOR",
            {Expect("PORT *"), Send("200 ok\r\n"), Expect("STOR remote.bin"), Send("go ahead\r\n"),
             WaitForClientClose()},
            Call::Store,
            false,
            "go ahead",
            500,
            {"PORT", "STOR remote.bin"},
            true}
            .AfterLogin()
            .LocalUntouched(),
    };
    Seen seen;
    RunTable(rows, seen);
    ExpectNoPassword(seen);
}

// ---- Logging in ----

TEST(FaultCatalogueControl, Login) {
    const std::vector<Step> askPass = {Send("220 ready\r\n"), Expect("USER user"), Send("331 pw\r\n"),
                                       Expect("PASS " + kPassword)};
    const std::vector<Row> rows = {
        {"530 after PASS", Join({askPass, {Send("530 Login incorrect.\r\n"), WaitForClientClose()}}),
         Call::Login, false, "530 Login incorrect.", 530, kUserPass, true},
        {"430 after PASS",
         Join({askPass, {Send("430 Invalid username or password\r\n"), WaitForClientClose()}}), Call::Login,
         false, "430 Invalid username or password", 430, kUserPass, true},
        {"230 right after USER: PASS never sent",
         {Send("220 ready\r\n"), Expect("USER user"), Send("230 no password needed\r\n"),
          WaitForClientClose()},
         Call::Login,
         true,
         "",
         0,
         {"USER user"},
         true},
        Row{"silent after PASS", Join({askPass, {WaitForClientClose()}}), Call::Login, false, "426 Timeout",
            426, kUserPass, false}
            .Timeout(1),
        Row{"silent after CWD",
            {Expect("CWD /pub"), WaitForClientClose()},
            Call::ChangeDir,
            false,
            "426 Timeout",
            426,
            {"CWD /pub"},
            false}
            .AfterLogin()
            .Timeout(1),
    };
    Seen seen;
    RunTable(rows, seen);
    ExpectNoPassword(seen);
}

// ---- Fields that would put a second command on the wire ----

TEST(FaultCatalogueControl, InputGuard) {
    const auto set = [](std::string TCustomFtpCli::*field, std::string value) {
        return [field, value](TFtpClient& c) { c.*field = value; };
    };
    const auto refusedLogin = [&](const char* name, std::string TCustomFtpCli::*field, std::string value,
                                  const char* message) {
        Row row{name, {}, Call::Login, false, message, 0, {}, false};
        row.setup = set(field, value);
        row.server = Server::Unused;
        row.reports = 0;
        return row;
    };
    const auto refusedAfterLogin = [&](const char* name, Call call, std::string TCustomFtpCli::*field,
                                       std::string value, const char* message) {
        Row row = Row{name, {WaitForClientClose()}, call, false, message, 0, {}, true}.AfterLogin();
        row.setup = set(field, value);
        row.reports = 0;
        row.localUntouched = call != Call::ChangeDir;
        return row;
    };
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
        Row{"NUL in LocalFileName to fetch",
            {Expect("PORT *"), Send("200 ok\r\n"), WaitForClientClose()},
            Call::Fetch,
            false,
            "Unable to open local file *",
            550,
            {"PORT"},
            true}
            .AfterLogin()
            .Setup([](TFtpClient& c) { c.LocalFileName += "\0.part"s; })
            .LocalUntouched(),
        Row{"NUL in LocalFileName to store",
            {Expect("PORT *"), Send("200 ok\r\n"), WaitForClientClose()},
            Call::Store,
            false,
            "426 Unable to open local file *",
            426,
            {"PORT"},
            true}
            .AfterLogin()
            .Setup([](TFtpClient& c) { c.LocalFileName += "\0.part"s; })
            .LocalUntouched(),
    };
    Seen seen;
    RunTable(rows, seen);
    ExpectNoPassword(seen);
}

// A refusal names its own reason, not the text an earlier request left, and
// leaves the text of a request that is still running alone.
TEST(FaultCatalogueControl, InputGuardTextAgainstOtherRequests) {
    FakeFtpServer server({Send("220 ready\r\n"), Expect("USER user"), Send("331 pw\r\n"),
                          Expect("PASS " + kPassword), Send("530 Login incorrect.\r\n"), Expect("PWD"),
                          Pause(300), Send("257 \"/\"\r\n"), WaitForClientClose()});
    server.Start();
    TFtpClient client(nullptr);
    Recorder rec(client);
    Aim(client, server);
    client.PassWord = kPassword;
    client.Timeout = 3;
    EXPECT_FALSE(client.Login());
    EXPECT_EQ(client.GetErrorMessage(), "530 Login incorrect.");

    client.UserName = "user\r\nDELE x";
    EXPECT_FALSE(client.Login());
    EXPECT_EQ(client.GetErrorMessage(), "500 UserName must not contain CR, LF or NUL");

    client.UserName = "user";
    client.SendPwd();
    client.HostDirName = "/pub\nDELE x";
    EXPECT_FALSE(client.ChangeDir());
    EXPECT_EQ(client.GetErrorMessage(), "500 UserName must not contain CR, LF or NUL");
    ASSERT_TRUE(rec.WaitDones(2));
    EXPECT_EQ(rec.Dones[1].request, ftpRqPwd);
    EXPECT_EQ(rec.Dones[1].error, 0);
    client.AbortRequest();
    EXPECT_TRUE(server.Finish()) << ErrorsOf(server);
    EXPECT_EQ(server.Commands(), (Lines{"USER user", "PASS " + kPassword, "PWD"}));
}

} // namespace
