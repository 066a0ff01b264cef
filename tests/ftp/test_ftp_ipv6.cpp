// The data connection over an IPv6 control connection, against the scripted
// server on ::1: EPRT in active mode (never PORT), EPSV in passive mode
// (never PASV, which cannot name an IPv6 address), the server's refusals of
// either, and a data connection from another address than the server's.
#include "FtpTestLoop.h"
#include "support/ChildProcess.h"
#include "support/FreshNetns.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

using namespace ftptest;
using namespace ftploop;

namespace {

const std::string kBytes(50000, 'x');
const std::vector<Step> kRetrDone = {Expect("RETR f"), Send("150 go\r\n"), SendData(kBytes), CloseData(),
                                     Send("226 done\r\n")};

struct Case {
    const char* name;
    bool passive;
    std::vector<Step> steps;
    bool fetched;
    std::vector<std::string> commands; // after the login; a '*' at the end matches any rest
    std::string error;
    std::string traced = {}; // a line the client's trace must hold
};

bool Matches(const std::string& command, const std::string& pattern) {
    if (!pattern.empty() && pattern.back() == '*')
        return command.compare(0, pattern.size() - 1, pattern, 0, pattern.size() - 1) == 0;
    return command == pattern;
}

void RunCase(const Case& c, ScratchDir& scratch) {
    SCOPED_TRACE(c.name);
    auto server = std::make_unique<FakeFtpServer>(
        LoginScript() + c.steps + std::vector<Step>{WaitForClientClose()}, FakeFamily::Ipv6);
    server->Start();
    TFtpClient client(nullptr);
    Recorder rec(client);
    Aim(client, *server);
    ASSERT_EQ(client.HostName, "::1");
    client.Passive = c.passive;
    client.Timeout = 30;
    client.HostFileName = "f";
    client.LocalFileName = (scratch.Path() / "f").string();
    ASSERT_TRUE(client.Login()) << client.GetErrorMessage();
    EXPECT_EQ(client.Fetch(), c.fetched) << client.GetErrorMessage();
    EXPECT_EQ(client.GetErrorMessage(), c.error);
    if (c.fetched) {
        EXPECT_EQ(testfiles::ReadFile(scratch.Path() / "f"), kBytes);
    }
    if (c.passive && !c.fetched) {
        EXPECT_TRUE(client.PassiveRefused()) << "the program would go on in active mode";
    }
    client.AbortRequest();
    EXPECT_TRUE(server->Finish()) << ErrorsOf(*server);
    std::vector<std::string> commands = server->Commands();
    commands.erase(commands.begin(), commands.begin() + 2); // USER, PASS
    ASSERT_EQ(commands.size(), c.commands.size()) << ::testing::PrintToString(commands);
    for (std::size_t i = 0; i < commands.size(); ++i)
        EXPECT_TRUE(Matches(commands[i], c.commands[i])) << commands[i] << " vs " << c.commands[i];
    for (const std::string& line : rec.Traces)
        EXPECT_TRUE(line.rfind("> PORT", 0) != 0 && line.rfind("> PASV", 0) != 0) << line;
    if (!c.traced.empty()) {
        EXPECT_NE(std::find(rec.Traces.begin(), rec.Traces.end(), c.traced), rec.Traces.end())
            << ::testing::PrintToString(rec.Traces);
    }
}

TEST(FtpOverIpv6, DataConnectionsInBothModes) {
    ScratchDir scratch;
    const Case cases[] = {
        {"passive: 229",
         true,
         std::vector<Step>{ListenData(), Expect("EPSV"),
                           Send("229 Entering Extended Passive Mode (|||{port}|)\r\n"), AcceptData()} +
             kRetrDone,
         true,
         {"EPSV", "RETR f"},
         ""},
        {"passive: EPSV refused, and no PASV after it",
         true,
         {Expect("EPSV"), Send("500 'EPSV': command not understood.\r\n")},
         false,
         {"EPSV"},
         "500 'EPSV': command not understood."},
        {"active: EPRT",
         false,
         std::vector<Step>{Expect("EPRT |2|::1|*"), Send("200 EPRT command successful.\r\n"),
                           Expect("RETR f"), ConnectData(), Send("150 go\r\n"), SendData(kBytes), CloseData(),
                           Send("226 done\r\n")},
         true,
         {"EPRT |2|::1|*", "RETR f"},
         ""},
        {"active: EPRT refused",
         false,
         {Expect("EPRT *"), Send("522 Network protocol not supported, use (1)\r\n")},
         false,
         {"EPRT |2|::1|*"},
         "522 Network protocol not supported, use (1)"},
    };
    for (const Case& c : cases)
        RunCase(c, scratch);
}

// A second address on the loopback of a namespace of the test's own: a data
// connection from it is not the server's and is refused, in IPv6 as in IPv4.
TEST(FtpOverIpv6, ADataConnectionFromAnotherAddressIsRefused) {
    std::string why;
    const bool ran = RunInFreshNetns(
        [] {
            const ChildResult added =
                RunChild({"/usr/sbin/ip", "-6", "addr", "add", "fd00::77/128", "dev", "lo", "nodad"}, {},
                         std::chrono::seconds(30));
            ASSERT_EQ(added.exitCode, 0) << added.errorOutput;
            ScratchDir scratch;
            const Case c = {"another address",
                            false,
                            {Expect("EPRT *"), Send("200 ok\r\n"), Expect("RETR f"), ConnectData("fd00::77"),
                             // The 425 only once the client has turned the stranger
                             // away; sent sooner it could end the request first.
                             ReceiveDataUntilClose(), Send("425 Can't open data connection.\r\n")},
                            false,
                            {"EPRT |2|::1|*", "RETR f"},
                            "425 Can't open data connection.",
                            "! Data connection from fd00::77 refused"};
            RunCase(c, scratch);
        },
        &why);
    if (!ran)
        GTEST_SKIP() << "no network namespace of our own: " << why;
}

} // namespace

// The hosts file here names only 127.0.0.1 for localhost; a server on ::1
// alone is still this machine's, and a name of the loopback reaches it.
TEST(FtpOverIpv6, LocalhostNamesReachAServerOnTheIpv6LoopbackAlone) {
    for (const char* name : {"localhost", "LocalHost.", "cam.localhost"}) {
        SCOPED_TRACE(name);
        ScratchDir scratch;
        const std::vector<Step> passive = {ListenData(), Expect("EPSV"),
                                           Send("229 Entering Extended Passive Mode (|||{port}|)\r\n"),
                                           AcceptData()};
        auto server = std::make_unique<FakeFtpServer>(
            LoginScript() + passive + kRetrDone + std::vector<Step>{WaitForClientClose()}, FakeFamily::Ipv6);
        server->Start();
        TFtpClient client(nullptr);
        Aim(client, *server);
        client.HostName = name;
        client.Passive = true;
        client.Timeout = 30;
        client.HostFileName = "f";
        client.LocalFileName = (scratch.Path() / "f").string();
        ASSERT_TRUE(client.Login()) << client.GetErrorMessage();
        EXPECT_TRUE(client.Fetch()) << client.GetErrorMessage();
        EXPECT_EQ(testfiles::ReadFile(scratch.Path() / "f"), kBytes);
        client.AbortRequest();
        EXPECT_TRUE(server->Finish()) << ErrorsOf(*server);
    }
}
