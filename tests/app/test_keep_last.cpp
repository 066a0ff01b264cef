// Keeping the last N against a scripted server: a listing cut on the way
// deletes nothing, a deletion the server refuses is told and the others go
// on, NLST's paths and an empty folder's refusal.
#include "AppFixture.h"

#include "support/FakeFtpServer.h"
#include "support/FtpScripts.h"

#include "keeplast.h"

using namespace apptest;

namespace {

// The client says goodbye unless the server has gone.
std::vector<ftptest::Step> Farewell(const std::vector<ftptest::Step>& script) {
    // The emptiness check comes first because back() needs an element. After CloseControl no
    // connection is left on which a QUIT could arrive.
    if (!script.empty() && script.back().kind == ftptest::Step::Kind::CloseControl)
        return {};
    return {ftptest::Expect("QUIT"), ftptest::Send("221 bye\r\n")};
}

using namespace ftptest;

std::vector<Step> Passive() {
    // The socket has to listen before the 229 names its port, since the client may connect as soon
    // as it has read the reply.
    return {ListenData(), Expect("EPSV"), Send("229 Entering Extended Passive Mode (|||{port}|)\r\n"),
            AcceptData()};
}

// The data goes out whole and its connection closes in order whatever end says, so a 426 or 451
// row differs from a good listing by that last reply.
std::vector<Step> Listed(const char* command, const std::string& data, const char* end) {
    return Passive() +
           std::vector<Step>{Expect(command), Send("150 go\r\n"), SendData(data), CloseData(), Send(end)};
}

struct KeepRow {
    const char* name;
    bool machine;             // FEAT offers MLST
    std::vector<Step> script; // after the login
    bool ok;
    // Counts the deletions the server confirmed: 1 where 203001.jpg is refused and 203000.jpg
    // goes, although ok is false there.
    int removed;
    const char* problem; // a part of it, or ""
};

TEST(KeepLast, DeletesOnlyOnAWholeListingAndTellsWhatItCouldNot) {
    const std::string three = "203001.jpg\r\n203002.jpg\r\n203003.jpg\r\n";
    const std::string facts = "type=file;modify=20270102203001; 203001.jpg\r\n"
                              "type=file;modify=20270102203002; 203002.jpg\r\n"
                              "type=file;modify=20270102203003; 203003.jpg\r\n";
    // Two of the three files stay, so the oldest by name goes. DELE carries the bare name even
    // where the listing gave cam/2027/203001.jpg.
    const std::vector<Step> deleted = {Expect("DELE 203001.jpg"), Send("250 gone\r\n")};
    // Rows with a failed listing script no DELE, so sending one would break the script as well as
    // the count. In the reset row the server still says 226, yet the second name arrives as 2030:
    // the reply alone does not make a listing whole. With four files two must go, 203001.jpg
    // before 203000.jpg.
    const KeepRow rows[] = {
        {"Whole", false, Listed("NLST", three, "226 done\r\n") + deleted, true, 1, ""},
        {"PathsInTheListing", false,
         Listed("NLST", "cam/2027/203001.jpg\r\n./203002.jpg\r\n/up/cam/203003.jpg\r\n", "226 done\r\n") +
             deleted,
         true, 1, ""},
        {"MachineListing", true, Listed("MLSD", facts, "226 done\r\n") + deleted, true, 1, ""},
        {"ClosedThen426", false, Listed("NLST", three, "426 Connection closed; transfer aborted.\r\n"), false,
         0, "NLST failed: 426"},
        {"ClosedThen451", true, Listed("MLSD", facts, "451 Local error in processing.\r\n"), false, 0,
         "MLSD failed: 451"},
        {"ResetOnTheWayThen226", false,
         Passive() + std::vector<Step>{Expect("NLST"), Send("150 go\r\n"), SendData("203001.jpg\r\n2030"),
                                       ResetData(), Send("226 done\r\n")},
         false, 0, "NLST failed"},
        {"EmptyFolderAnswers450", false,
         Passive() + std::vector<Step>{Expect("NLST"), Send("450 No files found\r\n")}, false, 0,
         "NLST failed: 450 No files found"},
        {"RefusedDeleteTheOthersGoOn", false,
         Listed("NLST", "203000.jpg\r\n" + three, "226 done\r\n") +
             std::vector<Step>{Expect("DELE 203001.jpg"), Send("550 Permission denied\r\n"),
                               Expect("DELE 203000.jpg"), Send("250 gone\r\n")},
         false, 1, "DELE 203001.jpg: 550 Permission denied"},
        {"ServerGoneDuringTheDeletes", false,
         Listed("NLST", "203000.jpg\r\n" + three, "226 done\r\n") +
             std::vector<Step>{Expect("DELE 203001.jpg"), CloseControl()},
         false, 0, "DELE 203001.jpg"},
    };
    for (const KeepRow& row : rows) {
        SCOPED_TRACE(row.name);
        // The answer to FEAT decides the listing command: MLSD where MLST is offered, NLST
        // otherwise.
        const std::vector<Step> features =
            row.machine ? std::vector<Step>{Expect("FEAT"),
                                            Send("211-Features:\r\n MLST type*;modify*;\r\n211 End\r\n")}
                        : std::vector<Step>{Expect("FEAT"), Send("211-Features:\r\n EPSV\r\n211 End\r\n")};
        FakeFtpServer server(Join({LoginScript(), features, row.script, Farewell(row.script)}));
        server.Start();
        TFtpClient ftp(nullptr);
        ftp.Timeout = 60;
        ftp.Passive = true;
        ftp.HostName = "127.0.0.1";
        ftp.Port = std::to_string(server.Port());
        ftp.UserName = "user";
        ftp.PassWord = "secret";
        ftp.AskFeatures = true;
        ASSERT_TRUE(ftp.Login()) << ErrorsOf(server);
        // Reads 203001 as 20:30:01, so that an NLST listing, which carries no times, still gives
        // the files an order.
        const TTemplateMatcher matcher("%H%M%S{ext}", NamePartsOf("snap.jpg"));
        // No count can be -1, so a row expecting 0 passes only if KeepLast has set it.
        int removed = -1;
        std::string problem;
        EXPECT_EQ(KeepLast(ftp, matcher, 2, {"203003.jpg"}, removed, problem), row.ok) << problem;
        EXPECT_EQ(removed, row.removed);
        EXPECT_NE(problem.find(row.problem), std::string::npos) << "[" << problem << "]";
        // Farewell's QUIT is still due in the script, so the logout goes before the look at the
        // server's errors.
        ftp.Logout();
        EXPECT_TRUE(server.Errors().empty()) << ErrorsOf(server);
    }
}

} // namespace
