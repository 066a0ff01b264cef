// Passive data connections against the scripted server: EPSV and PASV in the
// spellings servers use, the fall-back from one to the other, the address the
// client connects to, and every way the connect can fail.

#include "FtpTestLoop.h"
#include "WinsockErrorText.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace ftptest;
using namespace ftploop;

namespace {

// Byte i is (i * 131 + i / 251 + 7) mod 256, so the bytes begin 7, 138, 13. The i / 251 term grows
// by 1 or 2 over any 256 bytes, so bytes 256 apart always differ and a block that is lost, doubled
// or shifted by 256 shows in a comparison. CR, LF and NUL all occur early (at 2, 129 and 211),
// which would expose a transfer that treats the data as text.
std::string Pattern(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 131 + i / 251 + 7) & 0xFF);
    return bytes;
}

// Has to stay above kRetrDone: objects at namespace scope in one file are initialised in the order
// of their definitions, and kRetrDone reads these bytes while it is being built.
const std::string kBytes = Pattern(70000);

// ListenData stands first because the 229 has to name a port that is already listening, and
// AcceptData last because the client cannot connect before it has read that port.
const std::vector<Step> kEpsv = {ListenData(), Expect("EPSV"),
                                 Send("229 Entering Extended Passive Mode (|||{port}|)\r\n"), AcceptData()};
const std::vector<Step> kRetrDone = {Expect("RETR f"), Send("150 go\r\n"), SendData(kBytes), CloseData(),
                                     Send("226 done\r\n")};

// SetUp gives each test a client, Serve adds a server and logs in, and Finish ends both. Tests
// with a table call Fresh before each row, so no row inherits the session of the one before.
class PassiveTest : public ::testing::Test {
protected:
    // A fatal failure here makes GoogleTest skip the test body. Fresh runs here so that a test
    // without a table can call Serve straight away.
    void SetUp() override {
        ASSERT_FALSE(scratch.Path().empty());
        Fresh();
    }
    void TearDown() override {
        if (HasFailure()) {
            for (const std::string& line : rec->Traces)
                std::printf("  trace: %s\n", line.c_str());
        }
        Finish();
    }
    // Finish comes first so that the previous row's script is judged while its SCOPED_TRACE
    // successor is already set; the server itself stays until Serve replaces it.
    void Fresh() {
        Finish();
        client = std::make_unique<TFtpClient>(nullptr);
        rec = std::make_unique<Recorder>(*client);
        client->Passive = true;
        client->HostFileName = "f";
        client->LocalFileName = Local();
    }
    // The client must leave first: each script ends by waiting for it to close, so the server
    // could not finish its steps while the session is open. Both checks for null are needed, since
    // the first call comes from SetUp, before there is a client or a server. After
    // CommandsAfterLogin it finishes the same server a second time.
    void Finish() {
        if (client)
            client->AbortRequest();
        if (server) {
            EXPECT_TRUE(server->Finish()) << ErrorsOf(*server);
        }
    }
    // The steps cover only what follows the login; the login script and the final wait are added
    // here. The ASSERT returns from this helper alone, so the calling test goes on after a failed
    // login.
    void Serve(const std::vector<Step>& steps) {
        server =
            std::make_unique<FakeFtpServer>(LoginScript() + steps + std::vector<Step>{WaitForClientClose()});
        server->Start();
        Aim(*client, *server);
        ASSERT_TRUE(client->Login()) << client->GetErrorMessage();
    }
    // Lets the client go and returns the commands the server received after
    // the login.
    std::vector<std::string> CommandsAfterLogin() {
        // This ends the session, so whatever a test wants to know about the live client has to be
        // checked before the call. The commands are read only after the script has finished, when
        // no more can arrive.
        client->AbortRequest();
        EXPECT_TRUE(server->Finish()) << ErrorsOf(*server);
        std::vector<std::string> commands = server->Commands();
        // Needs a login that got as far as sending both commands: with fewer than two in the list
        // the range would run past its end.
        commands.erase(commands.begin(), commands.begin() + 2); // USER, PASS
        return commands;
    }
    // Compares whole lines, so the caller has to give the leading "! " as well.
    bool Traced(const std::string& line) const {
        for (const std::string& t : rec->Traces)
            if (t == line)
                return true;
        return false;
    }
    std::string Local() const { return (scratch.Path() / "local.bin").string(); }

    ScratchDir scratch;
    std::unique_ptr<FakeFtpServer> server;
    std::unique_ptr<TFtpClient> client;
    std::unique_ptr<Recorder> rec;
};

// The spellings of 229 and 227 found in the wild, and the fall-back from
// EPSV to PASV: each moves the file and says the commands it should.
TEST_F(PassiveTest, RepliesAsServersSpellThem) {
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::vector<std::string> commands;
    };
    // The client tries EPSV first, so each PASV row has to refuse it before the listener opens.
    // The reply is passed without its line end, which is added here. {p1} and {p2} are the two
    // halves of the port, high byte first: 5000 would be 19,136.
    const auto pasv = [](const std::string& reply) {
        return std::vector<Step>{Expect("EPSV"),       Send("500 'EPSV': command not understood.\r\n"),
                                 ListenData(),         Expect("PASV"),
                                 Send(reply + "\r\n"), AcceptData()};
    };
    const std::vector<std::string> viaEpsv = {"EPSV", "RETR f"};
    const std::vector<std::string> viaPasv = {"EPSV", "PASV", "RETR f"};
    const Case cases[] = {
        {"229 with |", kEpsv + kRetrDone, viaEpsv},
        {"229 with another delimiter",
         std::vector<Step>{ListenData(), Expect("EPSV"),
                           Send("229 Extended Passive Mode OK (!!!{port}!)\r\n"), AcceptData()} +
             kRetrDone,
         viaEpsv},
        {"229 as a multi-line reply",
         std::vector<Step>{ListenData(), Expect("EPSV"),
                           Send("229-Here it comes\r\n text\r\n229 (|||{port}|)\r\n"), AcceptData()} +
             kRetrDone,
         viaEpsv},
        {"227 in parentheses", pasv("227 Entering Passive Mode (127,0,0,1,{p1},{p2})") + kRetrDone, viaPasv},
        {"227 without parentheses", pasv("227 Entering Passive Mode 127,0,0,1,{p1},{p2}") + kRetrDone,
         viaPasv},
        {"227 after =", pasv("227 =127,0,0,1,{p1},{p2}") + kRetrDone, viaPasv},
        {"227 with blanks and a full stop",
         pasv("227 Entering Passive Mode (127, 0, 0, 1, {p1}, {p2}).") + kRetrDone, viaPasv},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        Serve(c.steps);
        ASSERT_TRUE(client->Fetch()) << client->GetErrorMessage();
        EXPECT_EQ(testfiles::ReadFile(Local()), kBytes);
        // Stands last because it drops the connection; the exact list also proves that a row with
        // a 229 never went on to PASV.
        EXPECT_EQ(CommandsAfterLogin(), c.commands);
    }
}

// Servers behind a NAT announce private addresses; connecting wherever a reply
// says would let a server aim the client at any host. The client connects to
// the address its control connection reached, and says so.
TEST_F(PassiveTest, TheAnnouncedAddressIsIgnored) {
    // Only the address is false; {p1} and {p2} still give the real port of the listener. The
    // transfer can therefore succeed only if the client takes the port from the reply and the host
    // from elsewhere.
    for (const char* announced : {"10,1,2,3", "192,0,2,77"}) {
        SCOPED_TRACE(announced);
        Fresh();
        Serve(std::vector<Step>{
                  Expect("EPSV"), Send("502 no\r\n"), ListenData(), Expect("PASV"),
                  Send(std::string("227 Entering Passive Mode (") + announced + ",{p1},{p2})\r\n"),
                  AcceptData()} +
              kRetrDone);
        ASSERT_TRUE(client->Fetch()) << client->GetErrorMessage();
        std::string dotted = announced;
        for (char& ch : dotted)
            ch = ch == ',' ? '.' : ch;
        EXPECT_TRUE(Traced("! PASV announced " + dotted + "; connecting to 127.0.0.1 instead"));
        EXPECT_EQ(testfiles::ReadFile(Local()), kBytes);
    }
}

// Once refused, EPSV is not asked again in the same session.
TEST_F(PassiveTest, AfterARefusedEpsvTheSessionGoesStraightToPasv) {
    const std::vector<Step> pasv = {ListenData(), Expect("PASV"),
                                    Send("227 Entering Passive Mode (127,0,0,1,{p1},{p2})\r\n"),
                                    AcceptData()};
    // EPSV appears once for two downloads. If the second Fetch asked for it again, the script
    // would be waiting for PASV and the command list below would differ. The PASV block is
    // repeated whole because each transfer needs a data connection of its own.
    Serve(std::vector<Step>{Expect("EPSV"), Send("500 unknown\r\n")} + pasv + kRetrDone + pasv + kRetrDone);
    ASSERT_TRUE(client->Fetch()) << client->GetErrorMessage();
    ASSERT_TRUE(client->Fetch()) << client->GetErrorMessage();
    EXPECT_TRUE(Traced("! EPSV refused: PASV from now on"));
    EXPECT_EQ(CommandsAfterLogin(), (std::vector<std::string>{"EPSV", "PASV", "RETR f", "PASV", "RETR f"}));
}

// Every failure to get a data connection: a clear text, no transfer command,
// no descriptor left, the old local file as it was.
TEST_F(PassiveTest, DataConnectionThatCannotBeMade) {
    // The message is checked at both ends because its middle can vary: the refused connect names a
    // port that is picked at run time. An empty suffix matches any message. passiveRefused is true
    // only where the server turned down both EPSV and PASV, not where a reply was unusable or the
    // connect failed.
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::string messagePrefix;
        std::string messageSuffix;
        std::int32_t socketError;
        bool passiveRefused;
    };
    const Case cases[] = {
        {"both refused",
         {Expect("EPSV"), Send("500 unknown\r\n"), Expect("PASV"), Send("502 Passive mode not allowed\r\n")},
         "502 Passive mode not allowed",
         "",
         0,
         true},
        {"a port nobody listens on",
         {Expect("EPSV"), Send("229 (|||{unused}|)\r\n")},
         "425 Cannot open data connection to 127.0.0.1:",
         ": " + WinsockErrorText(10061),
         10061,
         false},
        {"a port that never answers",
         {ListenDataNeverAnswering(), Expect("EPSV"), Send("229 (|||{port}|)\r\n")},
         "426 Timeout",
         "",
         0,
         false},
        {"229 without a port",
         {Expect("EPSV"), Send("229 Entering Extended Passive Mode\r\n")},
         "500 No port in the reply to EPSV: ",
         "",
         0,
         false},
        {"227 without numbers",
         {Expect("EPSV"), Send("500 unknown\r\n"), Expect("PASV"), Send("227 Entering Passive Mode\r\n")},
         "500 No address and port in the reply to PASV: ",
         "",
         0,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        // Kept short for the row whose port accepts no connection: that row ends only when this
        // time is up, and expects the 426.
        client->Timeout = 1;
        // Fetch must not touch the local file before it has a data connection; if it opened the
        // file for writing too early, this text would be gone.
        testfiles::WriteFile(Local(), "precious");
        Serve(c.steps);
        EXPECT_FALSE(client->Fetch());
        const std::string message = client->GetErrorMessage();
        // With 0 as the start position rfind can match only at the beginning, which makes it a
        // test for a prefix.
        EXPECT_EQ(message.rfind(c.messagePrefix, 0), 0u) << message;
        // The size is compared first because the subtraction is unsigned and would wrap round for
        // a message shorter than the suffix.
        EXPECT_TRUE(
            message.size() >= c.messageSuffix.size() &&
            message.compare(message.size() - c.messageSuffix.size(), std::string::npos, c.messageSuffix) == 0)
            << message;
        EXPECT_EQ(client->GetSocketError(), c.socketError);
        EXPECT_EQ(client->PassiveRefused(), c.passiveRefused);
        // Checked while the control session is still up, so it shows that the failed Fetch closed
        // the socket itself and not the AbortRequest in CommandsAfterLogin.
        EXPECT_EQ(client->GetTransferSocket()->GetState(), wsClosed);
        EXPECT_EQ(testfiles::ReadFile(Local()), "precious");
        for (const std::string& command : CommandsAfterLogin())
            EXPECT_EQ(command.rfind("RETR", 0), std::string::npos) << "a transfer command went out";
    }
}

// The transfer command, the go-ahead, the data and the final reply in every
// order a server may produce them, both ways.
TEST_F(PassiveTest, TransfersInEveryOrderOfRepliesAndData) {
    struct Case {
        const char* name;
        bool upload;
        std::vector<Step> steps; // after the data connection is accepted
    };
    // In the row with the early 226 only 1000 of the 70000 bytes are sent before it. A client that
    // took the reply for the end of the transfer would leave a file of 1000 bytes.
    const Case cases[] = {
        {"download: data before the 150",
         false,
         {Expect("RETR f"), SendData(kBytes), CloseData(), Send("150 go\r\n226 done\r\n")}},
        {"download: data after the 150",
         false,
         {Expect("RETR f"), Send("150 go\r\n"), Pause(100), SendData(kBytes), CloseData(),
          Send("226 done\r\n")}},
        {"download: 125 instead of 150",
         false,
         {Expect("RETR f"), Send("125 Data connection already open\r\n"), SendData(kBytes), CloseData(),
          Send("226 done\r\n")}},
        {"download: final reply before the data's end",
         false,
         {Expect("RETR f"), Send("150 go\r\n"), SendData(kBytes.substr(0, 1000)), Send("226 done\r\n"),
          Pause(150), SendData(kBytes.substr(1000)), CloseData()}},
        {"upload: 150",
         true,
         {Expect("STOR f"), Send("150 go\r\n"), ReceiveDataUntilClose(), Send("226 done\r\n")}},
        {"upload: 125",
         true,
         {Expect("STOR f"), Send("125 Data connection already open\r\n"), ReceiveDataUntilClose(),
          Send("226 done\r\n")}},
        {"upload: go-ahead only after the data has started",
         true,
         {Expect("STOR f"), Pause(150), Send("150 go\r\n"), ReceiveDataUntilClose(), Send("226 done\r\n")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        if (c.upload)
            testfiles::WriteFile(Local(), kBytes);
        Serve(kEpsv + c.steps);
        ASSERT_TRUE(c.upload ? client->Store() : client->Fetch()) << client->GetErrorMessage();
        client->AbortRequest();
        // An upload is judged by what the server has collected, so the script must be through
        // before DataReceived is read.
        ASSERT_TRUE(server->Finish()) << ErrorsOf(*server);
        EXPECT_EQ(c.upload ? server->DataReceived() : testfiles::ReadFile(Local()), kBytes);
    }
}

TEST(PassiveReplies, PortsAndAddressesParsed) {
    struct EpsvCase {
        std::string reply;
        bool ok;
        std::uint16_t port;
    };
    // The accepted ports 1 and 65535 are the ends of the range; 0 and 65536 lie just outside it,
    // and 65536 would become 0 if it were cut to 16 bits. The other refused rows lack a bracket or
    // the closing delimiter, or have a value in a field that should be empty.
    const EpsvCase epsv[] = {
        {"229 Entering Extended Passive Mode (|||6446|)", true, 6446},
        {"229 ok (!!!1!)", true, 1},
        {"229 ok (|||65535|)", true, 65535},
        {"229 ok (|||65536|)", false, 0},
        {"229 ok (|||0|)", false, 0},
        {"229 ok (||1|6446|)", false, 0},
        {"229 ok (|||6446)", false, 0},
        {"229 ok |||6446|", false, 0},
        {"229 ok (|||", false, 0},
    };
    for (const EpsvCase& c : epsv) {
        std::uint16_t port = 0;
        EXPECT_EQ(ParseEpsvPort(c.reply, port), c.ok) << c.reply;
        // The port is compared only after a success, so the rows that fail say nothing about what
        // the parser leaves in it.
        if (c.ok) {
            EXPECT_EQ(port, c.port) << c.reply;
        }
    }
    struct PasvCase {
        std::string reply;
        bool ok;
        std::string address;
        std::uint16_t port;
    };
    // The port is the fifth number times 256 plus the sixth: 19,136 gives 19 * 256 + 136 = 5000,
    // and 0,21 gives 21. In "Mode 2 (10,0,0,1,4,1)" the 2 must not be taken for the start of the
    // address. The refused rows have an octet above 255, port 0, five numbers, or none.
    const PasvCase pasv[] = {
        {"227 Entering Passive Mode (192,168,1,2,19,136)", true, "192.168.1.2", 5000},
        {"227 Entering Passive Mode 192,168,1,2,19,136", true, "192.168.1.2", 5000},
        {"227 =10,0,0,1,0,21", true, "10.0.0.1", 21},
        {"227 Entering Passive Mode (10, 0, 0, 1, 255, 255).", true, "10.0.0.1", 65535},
        {"227 Mode 2 (10,0,0,1,4,1)", true, "10.0.0.1", 1025},
        {"227 Entering Passive Mode (256,0,0,1,4,1)", false, "", 0},
        {"227 Entering Passive Mode (10,0,0,1,0,0)", false, "", 0},
        {"227 Entering Passive Mode (10,0,0,1,4)", false, "", 0},
        {"227 Entering Passive Mode", false, "", 0},
    };
    for (const PasvCase& c : pasv) {
        std::string address;
        std::uint16_t port = 0;
        EXPECT_EQ(ParsePasvReply(c.reply, address, port), c.ok) << c.reply;
        if (c.ok) {
            EXPECT_EQ(address, c.address) << c.reply;
            EXPECT_EQ(port, c.port) << c.reply;
        }
    }
}

} // namespace
