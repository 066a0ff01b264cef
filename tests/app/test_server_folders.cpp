// A templated server folder entered level by level against a scripted
// server: a level counts as there only once CWD has entered it, whatever MKD
// answered.
#include "AppFixture.h"

#include "support/FakeFtpServer.h"
#include "support/FtpScripts.h"

#include "serverfolders.h"

using namespace apptest;

namespace {

// The client says goodbye unless the server has gone.
std::vector<ftptest::Step> Farewell(const std::vector<ftptest::Step>& script) {
    if (!script.empty() && script.back().kind == ftptest::Step::Kind::CloseControl)
        return {};
    return {ftptest::Expect("QUIT"), ftptest::Send("221 bye\r\n")};
}

struct FolderRow {
    const char* name;
    std::vector<ftptest::Step> script; // after the login
    bool entered;
    const char* problem; // a part of it, when not entered
};

TEST(ServerFolders, TrustsCwdNotTheTextOfMkd) {
    using namespace ftptest;
    const FolderRow rows[] = {
        {"ThereAlready", {Expect("CWD cam/2027"), Send("250 ok\r\n")}, true, ""},
        {"ExistsAnswered550",
         {Expect("CWD cam/2027"), Send("550 no\r\n"), Expect("CWD cam"), Send("550 no\r\n"),
          Expect("MKD cam"), Send("550 cam: File exists\r\n"), Expect("CWD cam"), Send("250 ok\r\n"),
          Expect("CWD 2027"), Send("550 no\r\n"), Expect("MKD 2027"), Send("257 \"2027\" created\r\n"),
          Expect("CWD 2027"), Send("250 ok\r\n")},
         true,
         ""},
        {"ExistsAnswered521AndQuoted257",
         {Expect("CWD cam/2027"), Send("550 no\r\n"), Expect("CWD cam"), Send("550 no\r\n"),
          Expect("MKD cam"), Send("521 \"cam\" directory already exists\r\n"), Expect("CWD cam"),
          Send("250 ok\r\n"), Expect("CWD 2027"), Send("550 no\r\n"), Expect("MKD 2027"),
          Send("257 \"/up/cam/2027\" - Directory successfully created\r\n"), Expect("CWD 2027"),
          Send("250 ok\r\n")},
         true,
         ""},
        {"MkdClaimsSuccessButTheFolderIsNotThere",
         {Expect("CWD cam/2027"), Send("550 no\r\n"), Expect("CWD cam"), Send("250 ok\r\n"),
          Expect("CWD 2027"), Send("550 no\r\n"), Expect("MKD 2027"), Send("257 \"2027\" created\r\n"),
          Expect("CWD 2027"), Send("550 No such directory\r\n")},
         false,
         "the folder cam/2027 could not be made: 550 No such directory"},
        {"Refused",
         {Expect("CWD cam/2027"), Send("550 no\r\n"), Expect("CWD cam"), Send("550 no\r\n"),
          Expect("MKD cam"), Send("553 Permission denied\r\n"), Expect("CWD cam"), Send("550 no\r\n")},
         false,
         "the folder cam could not be made: 553 Permission denied"},
        {"ServerGoneDuringMkd",
         {Expect("CWD cam/2027"), Send("550 no\r\n"), Expect("CWD cam"), Send("550 no\r\n"),
          Expect("MKD cam"), CloseControl()},
         false,
         "the connection closed while making cam"},
    };
    for (const FolderRow& row : rows) {
        SCOPED_TRACE(row.name);
        FakeFtpServer server(Join({LoginScript(), row.script, Farewell(row.script)}));
        server.Start();
        TFtpClient ftp(nullptr);
        ftp.Timeout = 60;
        ftp.HostName = "127.0.0.1";
        ftp.Port = std::to_string(server.Port());
        ftp.UserName = "user";
        ftp.PassWord = "secret";
        ASSERT_TRUE(ftp.Login()) << ErrorsOf(server);
        std::string problem;
        EXPECT_EQ(EnterFolders(ftp, "cam/2027", problem), row.entered) << problem;
        EXPECT_NE(problem.find(row.problem), std::string::npos) << "[" << problem << "]";
        ftp.Logout();
        EXPECT_TRUE(server.Errors().empty()) << ErrorsOf(server);
    }
}

} // namespace
