// "Use explicit FTP over TLS if available" against servers that refuse AUTH
// TLS, through the program as main() makes it: a run that goes on in plain
// text says so in its status, its history line and, once, in a desktop
// notification; a server that has offered TLS before and now refuses it
// gets no password, until the user chooses plain FTP for it.
#include "ProgramRunFixture.h"

#include "historylog.h"
#include "support/FakeFtpServer.h"
#include "support/FtpScripts.h"
#include "support/TlsTestPki.h"
#include "tray.h"

using namespace apptest;
using namespace ftptest;

namespace {

const std::string kPayload = "the page\r\n";
const std::string kPlainDone = "Upload completed (not encrypted: the server does not offer TLS).";
const std::string kWithdrawn =
    "The server no longer offers TLS (it did before); the password was not sent. Upload aborted.";

std::vector<Step> Greeting() {
    return {Send("220 hi\r\n"), Expect("AUTH TLS")};
}

std::vector<Step> Refused() {
    return Greeting() + std::vector<Step>{Send("500 AUTH not understood\r\n")};
}

std::vector<Step> UploadAndQuit(const std::string& user) {
    return std::vector<Step>{Expect("USER " + user), Send("331 pw\r\n"), Expect("PASS secret"),
                             Send("230 in\r\n"),     Expect("FEAT"),     Send("502 no\r\n"),
                             Expect("TYPE I"),       Send("200 ok\r\n")} +
           PortOk() + std::vector<Step>{Expect("STOR f.txt"),    ConnectData(),        Send("150 go\r\n"),
                                        ReceiveDataUntilClose(), Send("226 done\r\n"), Expect("QUIT"),
                                        Send("221 bye\r\n"),     WaitForClientClose()};
}

class PlainTextNotice : public ProgramRunFixture {
protected:
    void SetUp() override {
        ProgramRunFixture::SetUp();
        fs::create_directories(dir_ / "local");
        WriteBytes(dir_ / "local" / "f.txt", kPayload);
        TJobSettings job; // a new user's: TLS if available
        job.LocalDir = (dir_ / "local").string() + "/";
        job.LocalFile = "f.txt";
        job.HostFile = "f.txt";
        job.Passive = false;
        job.AtomicUpload = false;
        job.Verify = TVerification::Off;
        TSettingsFile(SettingsPath()).Write(job);
        Start(Installed());
        Form2->HostName->setText("127.0.0.1");
        Form2->Password->setText("secret");
        Data->FTP->Timeout = 60; // a hang guard on a loaded machine
        Tray->ShowNotice = [this](TNotice notice, const std::string& text) {
            notices_.emplace_back(notice, text);
        };
    }

    // One run of "&Transfer now" as the given user against a server playing
    // the script; the server's record of it.
    std::unique_ptr<FakeFtpServer> Run(const std::vector<Step>& script, const std::string& user = "user") {
        auto server = std::make_unique<FakeFtpServer>(script);
        if (certificate_)
            server->UseTlsCertificate(certificate_->certificate, certificate_->key);
        server->Start();
        Data->FTP->Port = std::to_string(server->Port());
        Form2->UserName->setText(vcl::FromStd(user));
        Form1->Upload_NOW_Button->click();
        EXPECT_TRUE(server->Finish()) << ErrorsOf(*server);
        return server;
    }

    std::string SettingsPath() const { return (home_ / ".config" / "cadensend" / "cadensend.ini").string(); }
    std::set<std::string> SavedTlsOffered() const {
        return TSettingsFile(SettingsPath()).Read().Job.TlsOffered;
    }
    static std::string Status() { return vcl::ToStd(Form1->StatusBar->text()); }

    std::vector<std::pair<TNotice, std::string>> notices_;
    std::unique_ptr<tlstest::TestPki> pki_;
    std::optional<tlstest::CertificateFiles> certificate_;
};

TEST_F(PlainTextNotice, APlainTextRunSaysSoAndNotifiesOnce) {
    Run(Refused() + UploadAndQuit("user"));
    EXPECT_EQ(Status(), kPlainDone);
    const auto second = Run(Refused() + UploadAndQuit("user"));
    EXPECT_EQ(Status(), kPlainDone);
    EXPECT_EQ(second->DataReceived(), kPayload);

    const std::vector<TRunRecord> runs = THistoryLog(HistoryFilePath()).Recent(10);
    ASSERT_EQ(runs.size(), 2u);
    for (const TRunRecord& run : runs) {
        EXPECT_EQ(run.Text, kPlainDone);
        EXPECT_EQ(run.Result, TRunResult::Ok);
    }
    EXPECT_EQ(notices_, (std::vector<std::pair<TNotice, std::string>>{{TNotice::NotEncrypted, kPlainDone}}));
    EXPECT_TRUE(SavedTlsOffered().empty()) << "a server that never offered TLS is not remembered for it";
}

// The whole story of one server: it offers TLS, then a refusal (a man in the
// middle who strips AUTH TLS, or a server that really dropped it) ends the run
// before USER; another user of the same host is a server of its own; choosing
// plain FTP forgets, and "if available" then takes the refusal as before.
TEST_F(PlainTextNotice, AServerThatOfferedTlsGetsNoPasswordWithoutIt) {
    pki_ = std::make_unique<tlstest::TestPki>();
    certificate_ = pki_->MakeServer("ftp", tlstest::LeafOptions{});
    Form2->TrustCertificate("127.0.0.1", certificate_->sha256);
    Run(Greeting() + std::vector<Step>{Send("234 go\r\n"), StartControlTls(), Expect("USER user"),
                                       Send("331 pw\r\n"), Expect("PASS secret"), Send("230 in\r\n"),
                                       Expect("PBSZ 0"), Send("200 ok\r\n"), Expect("PROT P"),
                                       Send("200 ok\r\n"), Expect("FEAT"), Send("502 no\r\n"),
                                       Expect("TYPE I"), Send("504 not today\r\n"), Expect("QUIT"),
                                       Send("221 bye\r\n"), WaitForClientClose()});
    EXPECT_EQ(Status(), "Upload failed: 504 not today.");
    EXPECT_EQ(SavedTlsOffered(), std::set<std::string>{"user@127.0.0.1"});

    const auto stripped =
        Run(Refused() + std::vector<Step>{Expect("QUIT"), Send("221 bye\r\n"), WaitForClientClose()});
    EXPECT_EQ(Status(), kWithdrawn);
    EXPECT_EQ(stripped->Commands(), (std::vector<std::string>{"AUTH TLS", "QUIT"}));
    EXPECT_EQ(stripped->ControlBytesReceived().find("secret"), std::string::npos);
    EXPECT_EQ(stripped->ControlBytesReceived().find("PASS"), std::string::npos);
    EXPECT_EQ(THistoryLog(HistoryFilePath()).Recent(1).at(0).Text, kWithdrawn);

    Run(Refused() + UploadAndQuit("other"), "other");
    EXPECT_EQ(Status(), kPlainDone);

    Form2->TlsOff->click();
    Run(std::vector<Step>{Send("220 hi\r\n")} + UploadAndQuit("user"));
    EXPECT_EQ(Status(), "Upload completed.");
    EXPECT_TRUE(SavedTlsOffered().empty());

    Form2->TlsOptional->click();
    Run(Refused() + UploadAndQuit("user"));
    EXPECT_EQ(Status(), kPlainDone);
}

} // namespace
