// Passive mode through the windows: byte for byte both ways against each real
// server, the fall-back to active mode when a server refuses EPSV and PASV,
// and a passive data connection that fails reported as it is.
#include "AppFixture.h"

#include "support/FakeFtpServer.h"
#include "support/PyftpdlibServer.h"
#include "support/TestFiles.h"
#include "support/TestFtpServer.h"

using namespace apptest;
using ftptest::Expect;
using ftptest::Send;
using ftptest::Step;

namespace {

// The search resumes one character after the start of each match, so overlapping matches count
// separately: "aa" is found twice in "aaa".
std::size_t CountOf(const std::string& text, const std::string& what) {
    std::size_t count = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++count;
    return count;
}

// Random bytes that begin with every byte value once.
std::string EveryByteThenRandom(std::size_t size, unsigned seed) {
    // The size must be at least 256, because the loop below overwrites the first 256 bytes without
    // checking the length.
    std::string bytes = testfiles::RandomBytes(size, seed);
    for (int i = 0; i < 256; ++i)
        bytes[static_cast<std::size_t>(i)] = static_cast<char>(i);
    return bytes;
}

// One server of each kind for the suite.
class PassiveJobs : public AppFixture, public ::testing::WithParamInterface<std::string> {
protected:
    // The map outlives the fixture object of each test, so the servers are let go here, once the
    // tests of the suite are over.
    static void TearDownTestSuite() { servers_.clear(); }

    void SetUp() override {
        if (servers_.count(GetParam()) == 0) {
            std::unique_ptr<TestFtpServer> server = MakeTestFtpServer(GetParam());
            std::string error;
            ASSERT_TRUE(server->Start(&error)) << error;
            // Stored only after a successful start, so a server that failed to start is never
            // found here by a later test.
            servers_[GetParam()] = std::move(server);
        }
        server_ = servers_[GetParam()].get();
        AppFixture::SetUp();
        local_ = exeDir_ / "local";
        fs::create_directories(local_);
        Data->FTP->Port = std::to_string(server_->Port());
        Data->FTP->Timeout = 60; // a hang guard on a loaded machine
        Form2->Passive->setChecked(true);
    }

    // The commands the server saw, as its log has them.
    std::string ServerLog() const {
        // One kind of server hands over its log itself. For any other kind the cast gives null and
        // the log is read from a file beside the served folder.
        if (auto* pyftpdlib = dynamic_cast<PyftpdlibServer*>(server_))
            return pyftpdlib->Log();
        return ReadBytes(server_->Root().parent_path() / "vsftpd.log");
    }

    static std::map<std::string, std::unique_ptr<TestFtpServer>> servers_;
    // Borrowed from the map, which owns the server; valid until the suite is torn down.
    TestFtpServer* server_ = nullptr;
    fs::path local_;
};

std::map<std::string, std::unique_ptr<TestFtpServer>> PassiveJobs::servers_;

TEST_P(PassiveJobs, FilesGoUpAndComeBackByteForByte) {
    // The server is shared and its log keeps growing, so what is there now is measured and cut off
    // again before the commands are counted.
    const std::string before = ServerLog();
    // The text mixes CRLF, bare LF and LF CR and ends without a line end, so any conversion of
    // line ends would show. The picture is 3145745 bytes, 17 past 3 MiB, so it does not end on a
    // block boundary. The empty file opens a data connection that carries nothing.
    const std::pair<std::string, std::string> files[] = {
        {"lines.txt", "dos\r\nunix\nmixed\r\n\r\n\n\rlast"},
        {"picture.bin", EveryByteThenRandom((3 << 20) + 17, 7)},
        {"empty.bin", ""},
    };
    // Neither server offers a checksum; both give the size.
    Form2->Verify = TVerification::Hash;
    for (const auto& [name, bytes] : files) {
        SCOPED_TRACE(name);
        WriteBytes(local_ / name, bytes);
        FillFields(server_->Host(), server_->User(), server_->Password(), local_, name, "passive-" + name);
        Form1->Upload->setChecked(true);
        Form1->Upload_NOW_Button->click();
        EXPECT_EQ(Status(), "Upload completed. Verified by size.");
        // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of binary data.
        EXPECT_TRUE(ReadBytes(server_->Root() / ("passive-" + name)) == bytes) << "server copy differs";

        Form1->Download->setChecked(true);
        // Only the local name changes; the server name stays as filled in above. The download thus
        // lands in a new file and cannot be mistaken for the one that was sent.
        Form1->LocalFile->setText(QString::fromStdString("back-" + name));
        Form1->Upload_NOW_Button->click();
        EXPECT_EQ(Status(), "Download completed. Verified by size.");
        EXPECT_TRUE(ReadBytes(local_ / ("back-" + name)) == bytes) << "downloaded copy differs";
    }
    // Three files, each sent up and fetched back, make six transfers and so six EPSV commands. If
    // each session also logged one FEAT line naming it, the count would be 12 - 6 = 6.
    const std::string log = ServerLog().substr(before.size());
    // vsftpd logs its answer to FEAT too, one feature a line (" EPSV").
    EXPECT_EQ(CountOf(log, "EPSV") - CountOf(log, "\" EPSV"), 6u) << log;
    EXPECT_EQ(CountOf(log, "PORT"), 0u) << log;
}

// The server kind becomes part of the test's name, so it may hold only letters, digits and
// underscores, and no two kinds may be the same.
INSTANTIATE_TEST_SUITE_P(Servers, PassiveJobs, ::testing::ValuesIn(TestFtpServerKinds()),
                         [](const auto& info) { return info.param; });

using Script = std::vector<Step>;

Script Join(std::initializer_list<Script> parts) {
    Script all;
    for (const Script& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// 23 bytes long, the size the scripted SIZE reply in the download test gives; change both
// together.
const std::string kPayload = "payload of the upload\r\n";

// The user and password must match those SetUp fills in. Refusing FEAT leaves the client with no
// announced features, and the script stops where the transfer's own commands begin.
Script LoggedIn() {
    return {Send("220 hi\r\n"),    Expect("USER user"), Send("331 pw\r\n"),
            Expect("PASS secret"), Send("230 in\r\n"),  Expect("FEAT"),
            Send("502 no\r\n"),    Expect("TYPE I"),    Send("200 ok\r\n")};
}

Script Quit() {
    return {Expect("QUIT"), Send("221 bye\r\n"), ftptest::WaitForClientClose()};
}

// Both replies are permanent refusals (5xx), given with different codes, and EPSV has to be tried
// before PASV.
Script BothRefused() {
    return {Expect("EPSV"), Send("500 EPSV not understood\r\n"), Expect("PASV"),
            Send("502 Passive mode not allowed here\r\n")};
}

// The argument of PORT carries the client's address and a port that changes from run to run. "PORT
// 127,0,0,1,156,64" becomes "PORT *", so whole command lists can be compared.
std::vector<std::string> WithoutPortArguments(std::vector<std::string> commands) {
    for (std::string& command : commands)
        if (command.rfind("PORT ", 0) == 0)
            command = "PORT *";
    return commands;
}

class PassiveScripted : public AppFixture {
protected:
    void SetUp() override {
        AppFixture::SetUp();
        WriteBytes(exeDir_ / "f.txt", kPayload);
        FillFields("127.0.0.1", "user", "secret", exeDir_, "f.txt", "f.txt");
        Form2->Passive->setChecked(true);
    }

    // Call this before TransferNow, as the port is known only once the server has started. A
    // second call replaces the first server along with its recorded commands and data, so check
    // those beforehand.
    void Serve(Script script) {
        server_ = std::make_unique<ftptest::FakeFtpServer>(std::move(script));
        server_->Start();
        Data->FTP->Port = std::to_string(server_->Port());
    }

    void TransferNow(bool upload) {
        (upload ? Form1->Upload : Form1->Download)->setChecked(true);
        Form1->Upload_NOW_Button->click();
    }

    std::unique_ptr<ftptest::FakeFtpServer> server_;
};

// A server that refuses EPSV and PASV may still connect back: the run goes on
// in active mode on the same connection and says so; the next run asks for
// passive mode again.
TEST_F(PassiveScripted, AServerThatRefusesPassiveModeGetsTheFileInActiveModeForThatRun) {
    Serve(Join({LoggedIn(),
                BothRefused(),
                {Expect("PORT *"), Send("200 ok\r\n"), Expect("STOR f.txt"), ftptest::ConnectData(),
                 Send("150 go\r\n"), ftptest::ReceiveDataUntilClose(), Send("226 done\r\n")},
                Quit()}));
    std::vector<std::string> statuses;
    // The window's own handler is kept and called first, so that Status() already shows the text
    // belonging to this progress step when it is recorded.
    auto progress = Data->FTP->OnProgress;
    Data->FTP->OnProgress = [&](TObject* sender, std::int64_t count, bool& abort) {
        progress(sender, count, abort);
        statuses.push_back(Status());
    };
    TransferNow(true);
    EXPECT_EQ(Status(), "Upload completed in active mode (the server refused passive mode).");
    ASSERT_TRUE(server_->Finish());
    EXPECT_EQ(server_->DataReceived(), kPayload);
    // A single USER and a single QUIT show that the fall-back took place within one login.
    EXPECT_EQ(WithoutPortArguments(server_->Commands()),
              (std::vector<std::string>{"USER user", "PASS secret", "FEAT", "TYPE I", "EPSV", "PASV",
                                        "PORT *", "STOR f.txt", "QUIT"}));
    ASSERT_FALSE(statuses.empty());
    EXPECT_EQ(statuses.front(), "The server refused passive mode. Uploading in active mode...");
    EXPECT_TRUE(Form2->Passive->isChecked()) << "the choice stays";

    // This script wants EPSV right after the login, so a client that remembered the refusal and
    // sent PORT would not match it. Listening comes before the 229 reply because that reply has to
    // name the port.
    Serve(Join(
        {LoggedIn(),
         {ftptest::ListenData(), Expect("EPSV"), Send("229 Entering Extended Passive Mode (|||{port}|)\r\n"),
          ftptest::AcceptData(), Expect("STOR f.txt"), Send("150 go\r\n"), ftptest::ReceiveDataUntilClose(),
          Send("226 done\r\n")},
         Quit()}));
    TransferNow(true);
    EXPECT_EQ(Status(), "Upload completed.");
    ASSERT_TRUE(server_->Finish());
    EXPECT_EQ(server_->DataReceived(), kPayload);
}

TEST_F(PassiveScripted, ADownloadFallsBackTheSameWay) {
    // SetUp wrote the payload under this very name; without other contents here the last check
    // would pass even if nothing was downloaded.
    WriteBytes(exeDir_ / "f.txt", "old");
    Serve(Join({LoggedIn(),
                {Expect("SIZE f.txt"), Send("213 23\r\n")},
                BothRefused(),
                {Expect("PORT *"), Send("200 ok\r\n"), Expect("RETR f.txt"), ftptest::ConnectData(),
                 Send("150 go\r\n"), ftptest::SendData(kPayload), ftptest::CloseData(), Send("226 done\r\n")},
                Quit()}));
    TransferNow(false);
    EXPECT_EQ(Status(), "Download completed in active mode (the server refused passive mode).");
    ASSERT_TRUE(server_->Finish());
    EXPECT_EQ(ReadBytes(exeDir_ / "f.txt"), kPayload);
}

// When active mode fails as well, the reason is the active attempt's.
TEST_F(PassiveScripted, AFailedFallBackSaysBothThings) {
    // The script goes from the refused PORT straight to QUIT, so no further attempt is expected.
    // The status must quote the PORT reply, not the earlier EPSV or PASV ones.
    Serve(Join(
        {LoggedIn(), BothRefused(), {Expect("PORT *"), Send("500 PORT not allowed either\r\n")}, Quit()}));
    TransferNow(true);
    EXPECT_EQ(Status(),
              "Upload failed in active mode (the server refused passive mode): 500 PORT not allowed "
              "either.");
    ASSERT_TRUE(server_->Finish());
}

// A data connection that cannot be made is the network's answer, not the
// server's refusal: it is reported, and not tried again in another mode.
TEST_F(PassiveScripted, AFailedPassiveConnectIsReportedAndNotRetried) {
    WriteBytes(exeDir_ / "f.txt", "old");
    // The refused SIZE does not end the download; EPSV still follows. Its reply names a port where
    // nothing listens, which makes the connection fail.
    Serve(Join({LoggedIn(),
                {Expect("SIZE f.txt"), Send("550 no size\r\n")},
                {Expect("EPSV"), Send("229 Entering Extended Passive Mode (|||{unused}|)\r\n")},
                Quit()}));
    TransferNow(false);
    ASSERT_TRUE(server_->Finish());
    const std::string status = Status();
    // Only the beginning is compared, since the port number after the colon differs between runs.
    EXPECT_EQ(status.rfind("Download failed: Cannot open data connection to 127.0.0.1:", 0), 0u) << status;
    EXPECT_NE(status.find("Connection refused"), std::string::npos) << status;
    // Neither PASV nor PORT follows EPSV, which is what shows that no other mode was tried.
    EXPECT_EQ(server_->Commands(), (std::vector<std::string>{"USER user", "PASS secret", "FEAT", "TYPE I",
                                                             "SIZE f.txt", "EPSV", "QUIT"}));
    EXPECT_EQ(ReadBytes(exeDir_ / "f.txt"), "old");
}

TEST_F(PassiveScripted, WithTheBoxUntickedTheServerConnectsBack) {
    // Undoes the tick from SetUp. PORT then comes first, without EPSV or PASV, and the status does
    // not mention active mode because it was chosen, not fallen back on.
    Form2->Passive->setChecked(false);
    Serve(Join({LoggedIn(),
                {Expect("PORT *"), Send("200 ok\r\n"), Expect("STOR f.txt"), ftptest::ConnectData(),
                 Send("150 go\r\n"), ftptest::ReceiveDataUntilClose(), Send("226 done\r\n")},
                Quit()}));
    TransferNow(true);
    EXPECT_EQ(Status(), "Upload completed.");
    ASSERT_TRUE(server_->Finish());
    EXPECT_EQ(server_->DataReceived(), kPayload);
}

} // namespace
