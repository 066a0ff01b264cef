// The SFTP road through the windows as a user takes it, against OpenSSH's
// sshd: the host dialog turned to SFTP (the port's hint follows, the FTP-only
// choices grey, the key file field opens), then "&Transfer now": an unknown
// host key is offered before anything of the user's reaches the server,
// Cancel sends nothing, Trust keeps the key in cadensend.ini and the file
// arrives byte for byte; a key other than the trusted one is said to have
// changed. A sealed key file's passphrase is asked for once by "&Start" and
// "&Transfer now" and used by the schedule's runs, and asked again after a
// wrong one.
#include "ProgramRunFixture.h"
#include "support/ChildProcess.h"
#include "support/SshdServer.h"

#include "hostkeydialog.h"
#include "passphrasedialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>

#include <chrono>
#include <cstdlib>

using namespace apptest;
using namespace std::chrono_literals;

namespace {

const std::string kPayload = std::string("\0\r\nroad\r\r\n\xfe", 12) + std::string(150000, 'r');
const std::string kPassphrase = "road works ahead";

template <class TDialog> TDialog* Shown(const char* name) {
    for (QWidget* window : QApplication::topLevelWidgets())
        if (window->objectName() == name && window->isVisible())
            return dynamic_cast<TDialog*>(window);
    return nullptr;
}

std::string Status() {
    return vcl::ToStd(Form1->StatusBar->text());
}

class SftpWindowRoad : public ProgramRunFixture {
protected:
    static void SetUpTestSuite() {
        server_ = std::make_unique<SshdServer>();
        std::string error;
        if (!server_->Start(&error)) {
            startError_ = error;
            server_.reset();
        }
    }
    static void TearDownTestSuite() { server_.reset(); }

    void SetUp() override {
        ProgramRunFixture::SetUp();
        ASSERT_TRUE(server_) << startError_;
        ::unsetenv("SSH_AUTH_SOCK");
        // No keyring here: the passphrase dialog asks without offering it.
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        remoteFile_ = "road-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove(server_->Root() / remoteFile_);
        local_ = dir_ / "local";
        fs::create_directories(local_);
        WriteBytes(local_ / "road.bin", kPayload);
        noHosts_ = dir_ / "no_hosts";
        WriteBytes(noHosts_, "");
    }

    // An FTP job with its files named, as a user has it before choosing SFTP.
    void StartWithFtpJob() {
        TJobSettings job;
        job.LocalDir = local_.string() + "/";
        job.LocalFile = "road.bin";
        job.HostFile = remoteFile_;
        TSettingsFile(SettingsPath()).Write(job);
        Start(Installed());
        Form2->KnownHostsFile = noHosts_.string();
    }

    // The host dialog turned to SFTP with the key file, closed with "&Ok".
    void ChooseSftp(const fs::path& keyFile, const std::string& password = "") {
        Form1->HostTiedot_NappiClick(Form1);
        Form2->Protocol->setCurrentIndex(Form2->Protocol->findText("SFTP"));
        Form2->HostName->setText(vcl::FromStd(HostText()));
        Form2->UserName->setText(vcl::FromStd(server_->User()));
        Form2->Password->setText(vcl::FromStd(password));
        Form2->KeyFile->setText(vcl::FromStd(keyFile.string()));
        Form2->Ok->click();
        Settle();
    }

    // A key of the test's own with a passphrase, which the account accepts.
    fs::path SealedKey() {
        const fs::path key = dir_ / "sealed_key";
        EXPECT_EQ(RunChild({"ssh-keygen", "-q", "-t", "ed25519", "-N", kPassphrase, "-C", "road", "-f",
                            key.string()},
                           {}, 60s)
                      .exitCode,
                  0);
        const std::string authorized = ReadBytes(server_->AuthorizedKeys());
        WriteBytes(server_->AuthorizedKeys(), authorized + ReadBytes(key.string() + ".pub"));
        return key;
    }

    std::string SettingsPath() const { return (home_ / ".config" / "cadensend" / "cadensend.ini").string(); }
    TJobSettings Saved() const { return TSettingsFile(SettingsPath()).Read().Job; }
    bool ServerHasTheFile() const { return ReadBytes(server_->Root() / remoteFile_) == kPayload; }
    std::size_t LoginAttemptsLogged() const {
        const std::string log = server_->Log();
        std::size_t count = 0;
        for (std::size_t at = log.find("userauth-request"); at != std::string::npos;
             at = log.find("userauth-request", at + 1))
            ++count;
        return count;
    }
    static std::string HostText() { return server_->Host() + ":" + std::to_string(server_->Port()); }

    static std::unique_ptr<SshdServer> server_;
    static std::string startError_;
    std::string remoteFile_;
    fs::path local_;
    fs::path noHosts_;
};

std::unique_ptr<SshdServer> SftpWindowRoad::server_;
std::string SftpWindowRoad::startError_;

TEST_F(SftpWindowRoad, FromTheHostDialogToAFileThatArrivedWhole) {
    StartWithFtpJob();
    Form1->HostTiedot_NappiClick(Form1);
    ASSERT_EQ(Form2->Protocol->currentText(), "FTP");
    EXPECT_EQ(vcl::ToStd(Form2->HostName->placeholderText()), "host[:21]");
    EXPECT_TRUE(Form2->Passive->isEnabled());
    EXPECT_TRUE(Form2->TlsRequired->isEnabled());
    EXPECT_FALSE(Form2->KeyFile->isEnabled());
    Form2->Protocol->setCurrentIndex(Form2->Protocol->findText("SFTP"));
    EXPECT_EQ(vcl::ToStd(Form2->HostName->placeholderText()), "host[:22]");
    for (QWidget* ftpOnly : std::initializer_list<QWidget*>{
             Form2->Passive, Form2->TlsRequired, Form2->TlsOptional, Form2->TlsOff, Form2->TlsImplicit})
        EXPECT_FALSE(ftpOnly->isEnabled()) << vcl::ToStd(ftpOnly->objectName());
    EXPECT_TRUE(Form2->KeyFile->isEnabled());
    Form2->Cancel->click();
    ChooseSftp(server_->ClientKey());
    EXPECT_EQ(Saved().Protocol, TProtocol::Sftp);
    EXPECT_EQ(Saved().IdentityFile, server_->ClientKey().string());

    const std::size_t attemptsBefore = LoginAttemptsLogged();
    Form1->Upload_NOW_Button->click();
    EXPECT_NE(Status().find("is not trusted"), std::string::npos) << Status();
    auto* dialog = Shown<THostKeyDialog>("HostKeyDialog");
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->Cancel->isDefault());
    dialog->Cancel->click();
    Settle();
    EXPECT_EQ(Shown<THostKeyDialog>("HostKeyDialog"), nullptr);
    EXPECT_EQ(LoginAttemptsLogged(), attemptsBefore) << "nothing of the user's reached the server";
    EXPECT_FALSE(fs::exists(server_->Root() / remoteFile_));
    EXPECT_TRUE(Saved().TrustedHostKeys.empty());

    Form1->Upload_NOW_Button->click();
    dialog = Shown<THostKeyDialog>("HostKeyDialog");
    ASSERT_NE(dialog, nullptr);
    const std::string fingerprint = vcl::ToStd(dialog->Fingerprint->text());
    dialog->Trust->click();
    EXPECT_EQ(Status(), "Upload completed. Verified by size.");
    EXPECT_TRUE(ServerHasTheFile());
    EXPECT_EQ(Saved().TrustedHostKeys, (std::map<std::string, std::string>{{HostText(), fingerprint}}));

    Form2->TrustHostKey(HostText(), "SHA256:47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU");
    Form1->Upload_NOW_Button->click();
    EXPECT_NE(Status().find("has changed since it was trusted"), std::string::npos) << Status();
    dialog = Shown<THostKeyDialog>("HostKeyDialog");
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->ChangedWarning->isVisible());
    dialog->Cancel->click();
    Settle();
}

TEST_F(SftpWindowRoad, ASealedKeysPassphraseIsAskedOnceAndTheScheduleUsesIt) {
    const fs::path key = SealedKey();
    StartWithFtpJob();
    ChooseSftp(key);
    Form2->KnownHostsFile = server_->KnownHosts().string();

    Form1->Start->click();
    auto* asked = Shown<TPassphraseDialog>("PassphraseDialog");
    ASSERT_NE(asked, nullptr);
    EXPECT_EQ(vcl::ToStd(asked->KeyFile->text()), key.string());
    EXPECT_FALSE(asked->RememberPassphrase->isEnabled()) << "no keyring runs here";
    asked->Cancel->click();
    Settle();
    EXPECT_EQ(Status(), "Not started: the key file " + key.string() + " needs its passphrase.");
    EXPECT_FALSE(Data->Ajastin->GetEnabled());

    Form1->Start->click();
    asked = Shown<TPassphraseDialog>("PassphraseDialog");
    ASSERT_NE(asked, nullptr);
    asked->Passphrase->setText(vcl::FromStd(kPassphrase));
    asked->Ok->click();
    Settle();
    ASSERT_TRUE(Data->Ajastin->GetEnabled());
    Data->AjastinTimer(Data->Ajastin);
    EXPECT_TRUE(ServerHasTheFile()) << Status();
    EXPECT_EQ(Shown<TPassphraseDialog>("PassphraseDialog"), nullptr) << "a run of the schedule asks nobody";
    Form1->Stop->click();
    EXPECT_EQ(ReadBytes(SettingsPath()).find(kPassphrase), std::string::npos);

    // A wrong passphrase typed is said so, and the next run asks again.
    Form2->Passphrase.clear();
    Form1->Upload_NOW_Button->click();
    asked = Shown<TPassphraseDialog>("PassphraseDialog");
    ASSERT_NE(asked, nullptr);
    asked->Passphrase->setText("not the passphrase");
    asked->Ok->click();
    Settle();
    EXPECT_NE(Status().find("The passphrase of the key file " + key.string() + " is wrong."),
              std::string::npos)
        << Status();
    Form1->Upload_NOW_Button->click();
    asked = Shown<TPassphraseDialog>("PassphraseDialog");
    ASSERT_NE(asked, nullptr) << "asked again after the wrong one";
    asked->Passphrase->setText(vcl::FromStd(kPassphrase));
    asked->Ok->click();
    Settle();
    EXPECT_EQ(Status(), "Upload completed. Verified by size.");
}

} // namespace
