// "Upload under a temporary name, then rename" through the windows: ticked,
// the file goes to a temporary name beside the server file and is renamed
// once it is complete; unticked, and for downloads, the server file is used
// directly.
#include "AppFixture.h"

#include "support/FakeFtpServer.h"

using namespace apptest;
using ftptest::Expect;
using ftptest::Send;
using ftptest::Step;

namespace {

using Script = std::vector<Step>;

// It ends in CR LF, so a transfer that altered line endings would fail the comparison with the
// bytes received.
const std::string kPayload = "<html>the whole page</html>\r\n";

// Appends the parts in argument order, so a test can put a braced list of its own steps between
// the named pieces.
Script Join(std::initializer_list<Script> parts) {
    Script all;
    for (const Script& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

Script LoggedIn() {
    return {Send("220 hi\r\n"),    Expect("USER user"), Send("331 pw\r\n"),
            Expect("PASS secret"), Send("230 in\r\n"),  Expect("FEAT"),
            Send("502 no\r\n"),    Expect("TYPE I"),    Send("200 ok\r\n")};
}

// The name is matched in full, while PORT takes a wildcard because its argument changes from run
// to run. The client closing the data connection marks the end of the file, and only then does 226
// go out.
Script StoreAs(const std::string& name) {
    return {Expect("PORT *"),       Send("200 ok\r\n"), Expect("STOR " + name),
            ftptest::ConnectData(), Send("150 go\r\n"), ftptest::ReceiveDataUntilClose(),
            Send("226 done\r\n")};
}

Script Quit() {
    return {Expect("QUIT"), Send("221 bye\r\n"), ftptest::WaitForClientClose()};
}

class AtomicUploadOption : public AppFixture {
protected:
    void SetUp() override {
        AppFixture::SetUp();
        WriteBytes(exeDir_ / "index.html", kPayload);
        FillFields("127.0.0.1", "user", "secret", exeDir_, "index.html", "index.html");
    }

    // The server has to be started and its port copied into the form before the click, which
    // begins the transfer.
    void Run(Script script, bool upload) {
        server_ = std::make_unique<ftptest::FakeFtpServer>(std::move(script));
        server_->Start();
        Data->FTP->Port = std::to_string(server_->Port());
        (upload ? Form1->Upload : Form1->Download)->setChecked(true);
        Form1->Upload_NOW_Button->click();
    }

    // Puts * for the argument of PORT, which holds a port number that differs between runs: "PORT
    // 127,0,0,1,200,10" becomes "PORT *". Other commands stay as received, so tests can compare
    // whole lists.
    std::vector<std::string> Commands() const {
        std::vector<std::string> commands = server_->Commands();
        for (std::string& command : commands)
            if (command.rfind("PORT ", 0) == 0)
                command = "PORT *";
        return commands;
    }

    // Null until Run() sets it, so Commands() may only be called after that.
    std::unique_ptr<ftptest::FakeFtpServer> server_;
};

TEST_F(AtomicUploadOption, TickedTheUploadIsRenamedIntoPlaceOnceComplete) {
    Form2->AtomicUpload->setChecked(true);
    Run(Join({LoggedIn(),
              StoreAs("index.html.cadensend-part"),
              {Expect("RNFR index.html.cadensend-part"), Send("350 ready\r\n"), Expect("RNTO index.html"),
               Send("250 renamed\r\n")},
              Quit()}),
        true);
    EXPECT_EQ(Status(), "Upload completed.");
    ASSERT_TRUE(server_->Finish());
    EXPECT_EQ(server_->DataReceived(), kPayload);
    // Comparing the whole list also catches an extra command, such as a second STOR under the
    // final name.
    EXPECT_EQ(Commands(),
              (std::vector<std::string>{"USER user", "PASS secret", "FEAT", "TYPE I", "PORT *",
                                        "STOR index.html.cadensend-part", "RNFR index.html.cadensend-part",
                                        "RNTO index.html", "QUIT"}));
}

// A rename the server refuses leaves the run failed, not "completed".
TEST_F(AtomicUploadOption, ARefusedRenameFailsTheRun) {
    Form2->AtomicUpload->setChecked(true);
    // The refusal comes at RNFR, so no RNTO follows; the client deletes its temporary file
    // instead.
    Run(Join({LoggedIn(),
              StoreAs("index.html.cadensend-part"),
              {Expect("RNFR index.html.cadensend-part"), Send("550 No rename here\r\n"),
               Expect("DELE index.html.cadensend-part"), Send("250 deleted\r\n")},
              Quit()}),
        true);
    ASSERT_TRUE(server_->Finish());
    // The status keeps the reply to the rename, not the later 250 to the deletion.
    EXPECT_EQ(Status(), "Upload failed: 550 No rename here.");
}

TEST_F(AtomicUploadOption, UntickedTheServerFileIsWrittenDirectly) {
    Form2->AtomicUpload->setChecked(false);
    Run(Join({LoggedIn(), StoreAs("index.html"), Quit()}), true);
    EXPECT_EQ(Status(), "Upload completed.");
    ASSERT_TRUE(server_->Finish());
    EXPECT_EQ(server_->DataReceived(), kPayload);
}

TEST_F(AtomicUploadOption, ADownloadReadsTheServerFileItself) {
    // Left ticked on purpose, to show that the option does not affect downloads.
    Form2->AtomicUpload->setChecked(true);
    // The SIZE reply of 5 matches the five bytes of "fresh".
    Run(Join({LoggedIn(),
              {Expect("SIZE index.html"), Send("213 5\r\n"), Expect("PORT *"), Send("200 ok\r\n"),
               Expect("RETR index.html"), ftptest::ConnectData(), Send("150 go\r\n"),
               ftptest::SendData("fresh"), ftptest::CloseData(), Send("226 done\r\n")},
              Quit()}),
        false);
    EXPECT_EQ(Status(), "Download completed.");
    ASSERT_TRUE(server_->Finish());
    // SetUp() left the longer kPayload in this file, so equality shows that nothing of it remains.
    EXPECT_EQ(ReadBytes(exeDir_ / "index.html"), "fresh");
}

} // namespace
