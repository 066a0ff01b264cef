// Temporary files of atomic uploads that a run could not delete: kept in
// cadensend.ini by user and host, deleted right after the next login on that
// server (a 550 counts as gone), and only ever names with the temporary
// suffix, so that a settings file cannot make a run delete a real file.
#include "ProgramRunFixture.h"

#include "support/FakeFtpServer.h"
#include "support/FtpScripts.h"

using namespace apptest;
using namespace ftptest;

namespace {

const std::string kPayload = "<html>the whole page</html>\r\n";
const std::string kTemp = "www/index.html.cadensend-part";
using TLeftOverMap = std::map<std::string, std::vector<std::string>>;

std::vector<Step> LoggedIn() {
    return {Send("220 hi\r\n"), Expect("USER user"), Send("331 pw\r\n"), Expect("PASS secret"),
            Send("230 in\r\n"), Expect("FEAT"),      Send("502 no\r\n")};
}

std::vector<Step> IntoFolder() {
    return {Expect("CWD www"), Send("250 ok\r\n"), Expect("TYPE I"), Send("200 ok\r\n")};
}

std::vector<Step> StoreTemp() {
    return PortOk() + std::vector<Step>{Expect("STOR index.html.cadensend-part"), ConnectData(),
                                        Send("150 go\r\n"), ReceiveDataUntilClose(), Send("226 done\r\n")};
}

std::vector<Step> Quit() {
    return {Expect("QUIT"), Send("221 bye\r\n"), WaitForClientClose()};
}

class LeftOvers : public ProgramRunFixture {
protected:
    void StartWith(const TLeftOverMap& leftOvers) {
        fs::create_directories(dir_ / "local");
        WriteBytes(dir_ / "local" / "index.html", kPayload);
        TJobSettings job;
        job.LocalDir = (dir_ / "local").string() + "/";
        job.LocalFile = "index.html";
        job.HostDir = "www";
        job.HostFile = "index.html";
        job.Passive = false;
        job.Encryption = TEncryption::Off;
        job.Verify = TVerification::Off;
        job.LeftOvers = leftOvers;
        TSettingsFile(SettingsPath()).Write(job);
        Start(Installed());
        Form2->HostName->setText("127.0.0.1");
        Form2->UserName->setText("user");
        Form2->Password->setText("secret");
        Data->FTP->Timeout = 60; // a hang guard on a loaded machine
    }

    std::vector<std::string> Run(const std::vector<Step>& script) {
        FakeFtpServer server(script);
        server.Start();
        Data->FTP->Port = std::to_string(server.Port());
        Form1->Upload_NOW_Button->click();
        EXPECT_TRUE(server.Finish()) << ErrorsOf(server);
        std::vector<std::string> commands = server.Commands();
        for (std::string& command : commands)
            if (command.rfind("PORT ", 0) == 0)
                command = "PORT";
        return commands;
    }

    std::string SettingsPath() const { return (home_ / ".config" / "cadensend" / "cadensend.ini").string(); }
    TLeftOverMap Saved() const { return TSettingsFile(SettingsPath()).Read().Job.LeftOvers; }
    static std::string Status() { return vcl::ToStd(Form1->StatusBar->text()); }
};

// RNFR refused and the clean-up's DELE refused as well: the file stays on
// record, and the next run deletes it before it goes into the folder.
TEST_F(LeftOvers, ATemporaryFileTheRunCouldNotDeleteGoesWithTheNextRun) {
    StartWith({});
    Run(LoggedIn() + IntoFolder() + StoreTemp() +
        std::vector<Step>{Expect("RNFR index.html.cadensend-part"), Send("550 No rename here\r\n"),
                          Expect("DELE index.html.cadensend-part"), Send("450 Busy\r\n")} +
        Quit());
    EXPECT_EQ(Status(), "Upload failed: 550 No rename here.");
    EXPECT_EQ(Saved(), (TLeftOverMap{{"user@127.0.0.1", {kTemp}}}));

    const std::vector<std::string> commands =
        Run(LoggedIn() + std::vector<Step>{Expect("DELE " + kTemp), Send("550 No such file\r\n")} +
            IntoFolder() + StoreTemp() +
            std::vector<Step>{Expect("RNFR index.html.cadensend-part"), Send("350 ready\r\n"),
                              Expect("RNTO index.html"), Send("250 renamed\r\n")} +
            Quit());
    EXPECT_EQ(Status(), "Upload completed.");
    EXPECT_EQ(commands,
              (std::vector<std::string>{"USER user", "PASS secret", "FEAT", "DELE " + kTemp, "CWD www",
                                        "TYPE I", "PORT", "STOR index.html.cadensend-part",
                                        "RNFR index.html.cadensend-part", "RNTO index.html", "QUIT"}));
    EXPECT_TRUE(Saved().empty());
}

// A refused delete keeps the record; another user's records are not this
// server's; a name without the suffix is dropped without a word to the server.
TEST_F(LeftOvers, OnlyTemporaryNamesOfThisServerAreDeleted) {
    StartWith({{"user@127.0.0.1", {"www/index.html", "www/old.html.cadensend-part"}},
               {"other@127.0.0.1", {"other.cadensend-part"}}});
    const std::vector<std::string> commands =
        Run(LoggedIn() + std::vector<Step>{Expect("DELE www/old.html.cadensend-part"), Send("450 Busy\r\n")} +
            IntoFolder() + StoreTemp() +
            std::vector<Step>{Expect("RNFR index.html.cadensend-part"), Send("350 ready\r\n"),
                              Expect("RNTO index.html"), Send("250 renamed\r\n")} +
            Quit());
    EXPECT_EQ(Status(), "Upload completed.");
    EXPECT_EQ(commands.at(3), "DELE www/old.html.cadensend-part");
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "DELE www/index.html"), 0);
    EXPECT_EQ(Saved(), (TLeftOverMap{{"user@127.0.0.1", {"www/old.html.cadensend-part"}},
                                     {"other@127.0.0.1", {"other.cadensend-part"}}}));
}

} // namespace
