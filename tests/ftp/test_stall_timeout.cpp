// A server that falls silent in the middle of a transfer ends it once the
// time-out has passed since the last sign of life, not later: after the
// go-ahead (in both data connection modes), in the middle of the data, and
// after the data without the final reply, both ways.
#include "FtpTestLoop.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace ftptest;
using namespace ftploop;

namespace {

constexpr int kTimeoutSeconds = 2;
// Past the time-out by at most a look of the upload's delivery and a round
// of the wait, with room for a loaded machine; a wait that started again
// would take twice the time-out.
constexpr double kLateBySeconds = 1.5;

struct StallRow {
    const char* name;
    bool upload;
    bool passive;
    std::vector<Step> script; // after the data connection is agreed
};

std::vector<Step> Agreed(bool passive) {
    if (passive)
        return {ListenData(), Expect("EPSV"), Send("229 Entering Extended Passive Mode (|||{port}|)\r\n"),
                AcceptData()};
    return {Expect("PORT *"), Send("200 ok\r\n")};
}

std::vector<StallRow> Rows(const std::string& payload) {
    std::vector<StallRow> rows;
    for (const bool passive : {false, true}) {
        // An active data connection is the server's to make, after the command.
        const std::vector<Step> connect = passive ? std::vector<Step>{} : std::vector<Step>{ConnectData()};
        rows.push_back(
            {"silent after 150 (download)", false, passive, {Expect("RETR f"), Send("150 go\r\n")}});
        rows.push_back({"silent after 150 (upload)", true, passive, {Expect("STOR f"), Send("150 go\r\n")}});
        // Past the go-ahead the two modes share the way the wait is timed.
        if (passive)
            continue;
        rows.push_back({"silent in the middle of the data (download)", false, passive,
                        std::vector<Step>{Expect("RETR f"), Send("150 go\r\n")} + connect +
                            std::vector<Step>{SendData(payload.substr(0, 5000))}});
        rows.push_back({"silent in the middle of the data (upload)", true, passive,
                        std::vector<Step>{Expect("STOR f")} + connect +
                            std::vector<Step>{Send("150 go\r\n"), ReceiveDataBytes(5000)}});
        rows.push_back({"226 never sent (download)", false, passive,
                        std::vector<Step>{Expect("RETR f"), Send("150 go\r\n")} + connect +
                            std::vector<Step>{SendData(payload), CloseData()}});
        rows.push_back({"226 never sent (upload)", true, passive,
                        std::vector<Step>{Expect("STOR f")} + connect +
                            std::vector<Step>{Send("150 go\r\n"), ReceiveDataUntilClose()}});
    }
    return rows;
}

TEST(StallTimeout, EndsOneTimeOutAfterTheServerFellSilent) {
    const std::string payload = testfiles::RandomBytes(200000, 3);
    for (const StallRow& row : Rows(payload)) {
        SCOPED_TRACE(std::string(row.name) + (row.passive ? ", passive" : ", active"));
        ScratchDir scratch;
        TFtpClient client(nullptr);
        client.HostFileName = "f";
        client.LocalFileName = (scratch.Path() / "local").string();
        testfiles::WriteFile(client.LocalFileName, payload);
        FakeFtpServer server(LoginScript() + Agreed(row.passive) + row.script +
                             std::vector<Step>{WaitForClientClose()});
        server.Start();
        Aim(client, server);
        ASSERT_TRUE(client.Login()) << client.GetErrorMessage();
        client.Timeout = kTimeoutSeconds;
        client.Passive = row.passive;

        const auto start = std::chrono::steady_clock::now();
        const bool ok = row.upload ? client.Store() : client.Fetch();
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

        EXPECT_FALSE(ok);
        EXPECT_EQ(client.GetErrorMessage(), "426 Timeout");
        EXPECT_GE(took, kTimeoutSeconds - 0.05);
        EXPECT_LE(took, kTimeoutSeconds + kLateBySeconds);
        EXPECT_FALSE(client.ControlOpen());
        client.AbortRequest();
        EXPECT_TRUE(server.Finish()) << ErrorsOf(server);
    }
}

} // namespace
