// The job over SFTP through the windows, against OpenSSH's sshd: the file
// both ways byte for byte, and a host key the check refuses. A run the user
// started offers the key in a dialog (Cancel the default) before anything of
// the user's reached the server; trusting it keeps its fingerprint for the
// host and makes the run again; a changed key is said plainly; a run of the
// schedule fails with the fingerprint and waits on nobody.
#include "ProgramRunFixture.h"
#include "support/SshdServer.h"

#include "hostkeydialog.h"

#include <QApplication>
#include <QComboBox>

#include <cstdlib>

using namespace apptest;

namespace {

// The explicit length 14 keeps the NUL, at which a plain C string would end. CR, LF, NUL and 0xff
// are bytes that a text-mode transfer or a string copy would change, and the tail brings the file
// to 100014 bytes.
const std::string kPayload = std::string("\r\n\0picture\r\r\n\xff", 14) + std::string(100000, 'x');
// Has the form of a host key fingerprint but must differ from the one the server shows; the
// changed-key test checks that it does.
const std::string kOtherKey = "SHA256:47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU";

// Looks among the application's top-level windows by object name. A dialog that was closed but
// still exists is hidden and so does not count, which lets nullptr mean that nothing is offered to
// the user now.
THostKeyDialog* ShownDialog() {
    for (QWidget* window : QApplication::topLevelWidgets())
        if (window->objectName() == "HostKeyDialog" && window->isVisible())
            return dynamic_cast<THostKeyDialog*>(window);
    return nullptr;
}

std::string Status() {
    return vcl::ToStd(Form1->StatusBar->text());
}

std::string TextOf(const QLabel* label) {
    return vcl::ToStd(label->text());
}

// One sshd serves the whole suite, while the program, its home and the local folder are made anew
// for each test. Whatever a test leaves on the server, its log included, is there for the next
// one.
class SftpWindows : public ProgramRunFixture {
protected:
    // A failed start is kept as text instead of asserted here, so that SetUp can fail each test
    // with the reason.
    static void SetUpTestSuite() {
        server_ = std::make_unique<SshdServer>();
        std::string error;
        if (!server_->Start(&error)) {
            startError_ = error;
            server_.reset();
        }
    }

    static void TearDownTestSuite() { server_.reset(); }

    // The base fixture goes first, since dir_ is used below. Without a server the fatal assertion
    // ends SetUp and the test body does not run. The agent's variable is removed so that a key
    // held by the developer's SSH agent cannot log in where a test means the password or the key
    // file.
    void SetUp() override {
        ProgramRunFixture::SetUp();
        ASSERT_TRUE(server_) << startError_;
        ::unsetenv("SSH_AUTH_SOCK");
        // The server's folder is shared, so each test transfers under its own name, such as
        // "cam-TransferNowMovesTheFileBothWays". A leftover of that name is removed, or the checks
        // that nothing was sent would see an old upload.
        remoteFile_ = "cam-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove(server_->Root() / remoteFile_);
        local_ = dir_ / "local";
        fs::create_directories(local_);
        WriteBytes(local_ / "cam.jpg", kPayload);
        // An empty known_hosts file: no host key is known through it, so the check must refuse the
        // server's key unless the settings trust it.
        noHosts_ = dir_ / "no_hosts";
        WriteBytes(noHosts_, "");
    }

    // The program started with an SFTP job aimed at the server; the host keys
    // given are trusted in the settings file it starts from, and the
    // known_hosts file is the one given.
    void StartAimed(const fs::path& knownHosts, const std::map<std::string, std::string>& trusted = {}) {
        // Protocol, files and trusted keys go through the settings file, which must be written
        // before Start to be read by the program. The host, user, password and known_hosts file
        // are set afterwards on the running Form2.
        TJobSettings job;
        job.Protocol = TProtocol::Sftp;
        job.TrustedHostKeys = trusted;
        job.LocalDir = local_.string() + "/";
        job.LocalFile = "cam.jpg";
        job.HostFile = remoteFile_;
        TSettingsFile(SettingsPath()).Write(job);
        Start(Installed());
        ASSERT_EQ(Form2->Protocol->currentText(), "SFTP");
        Form2->KnownHostsFile = knownHosts.string();
        Form2->HostName->setText(vcl::FromStd(HostText()));
        Form2->UserName->setText(vcl::FromStd(server_->User()));
        Form2->Password->setText(vcl::FromStd(server_->Password()));
    }

    std::string SettingsPath() const { return (home_ / ".config" / "cadensend" / "cadensend.ini").string(); }
    // Reads the file anew on each call, so it shows what has reached the disk and not what Form2
    // holds in memory.
    std::map<std::string, std::string> SavedTrust() const {
        return TSettingsFile(SettingsPath()).Read().Job.TrustedHostKeys;
    }
    bool ServerHasTheFile() const { return ReadBytes(server_->Root() / remoteFile_) == kPayload; }

    // Counts over the whole log, which earlier tests have added to. A number means something only
    // when compared with one taken before the run.
    std::size_t LoginAttemptsLogged() const {
        const std::string log = server_->Log();
        std::size_t count = 0;
        for (std::size_t at = log.find("userauth-request"); at != std::string::npos;
             at = log.find("userauth-request", at + 1))
            ++count;
        return count;
    }

    // The form "host:port" is both the key in TrustedHostKeys and the text of the dialog. The
    // status line writes the same host as "[host]:port".
    static std::string HostText() { return server_->Host() + ":" + std::to_string(server_->Port()); }

    static std::unique_ptr<SshdServer> server_;
    static std::string startError_;
    std::string remoteFile_;
    fs::path local_;
    fs::path noHosts_;
};

std::unique_ptr<SshdServer> SftpWindows::server_;
std::string SftpWindows::startError_;

TEST_F(SftpWindows, TransferNowMovesTheFileBothWays) {
    StartAimed(server_->KnownHosts());
    Form1->Upload_NOW_Button->click();
    EXPECT_EQ(Status(), "Upload completed. Verified by size.");
    EXPECT_TRUE(ServerHasTheFile());
    // The partial file's name must be gone once the upload has completed.
    EXPECT_FALSE(fs::exists(server_->Root() / (remoteFile_ + ".cadensend-part")));

    // 70003 bytes against the payload's 100014, so the local file left from the upload cannot pass
    // for the downloaded one. The length 3 keeps the leading NUL.
    const std::string fresh = std::string("\0\n\r", 3) + std::string(70000, 'n');
    WriteBytes(server_->Root() / remoteFile_, fresh);
    // The same button runs the job in either direction; this choice alone turns it round.
    Form1->Download->setChecked(true);
    Form1->Upload_NOW_Button->click();
    EXPECT_EQ(Status(), "Download completed. Verified by size.");
    EXPECT_EQ(ReadBytes(local_ / "cam.jpg"), fresh);
    EXPECT_EQ(ShownDialog(), nullptr);
}

// The login with no password at all, only the key file named in the host
// dialog; the name is kept for the next start.
TEST_F(SftpWindows, TheKeyFileFieldLogsInWithTheKeyAlone) {
    StartAimed(server_->KnownHosts());
    Form2->Password->clear();
    // Opens the host dialog as the button would, so that the key file goes through the field and
    // Ok, the way a user's entry is taken and saved.
    Form1->HostTiedot_NappiClick(Form1);
    ASSERT_TRUE(Form2->KeyFile->isEnabled());
    Form2->KeyFile->setText(vcl::FromStd(server_->ClientKey().string()));
    Form2->Ok->click();
    Form1->Upload_NOW_Button->click();
    EXPECT_EQ(Status(), "Upload completed. Verified by size.");
    EXPECT_TRUE(ServerHasTheFile());
    // A completed upload does not tell how the login was made; the server's own log does.
    EXPECT_NE(server_->Log().find("Accepted publickey"), std::string::npos);
    EXPECT_EQ(TSettingsFile(SettingsPath()).Read().Job.IdentityFile, server_->ClientKey().string());
}

TEST_F(SftpWindows, AnUnknownKeyIsOfferedBeforeAnythingIsSentAndTrustingItMakesTheRunWork) {
    StartAimed(noHosts_);
    // Taken before the run because the log is shared by the suite.
    const std::size_t attemptsBefore = LoginAttemptsLogged();
    Form1->Upload_NOW_Button->click();
    const std::string status = Status();
    // rfind with position 0 can match only at the start, so a result of 0 means that the status
    // begins with this text.
    EXPECT_EQ(status.rfind("The host key of [" + server_->Host() + "]:" + std::to_string(server_->Port()) +
                               " is not trusted: ",
                           0),
              0u)
        << status;
    EXPECT_EQ(LoginAttemptsLogged(), attemptsBefore)
        << "no way of logging in tried before the key is trusted";
    // The status shows the failure to the user, and the password must not be part of it.
    EXPECT_EQ(status.find(server_->Password()), std::string::npos);

    THostKeyDialog* dialog = ShownDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_FALSE(dialog->ChangedWarning->isVisible());
    EXPECT_EQ(TextOf(dialog->Host), HostText());
    EXPECT_FALSE(TextOf(dialog->KeyType).empty());
    EXPECT_NE(status.find(TextOf(dialog->KeyType)), std::string::npos) << status;
    const std::string fingerprint = TextOf(dialog->Fingerprint);
    EXPECT_EQ(fingerprint.rfind("SHA256:", 0), 0u) << fingerprint;
    EXPECT_NE(status.find(fingerprint), std::string::npos) << status;
    EXPECT_EQ(dialog->Trust->text(), "Trust this host key");
    EXPECT_EQ(dialog->Cancel->text(), "Cancel");
    // With Cancel as the default button, pressing Enter without reading does not trust the key.
    EXPECT_TRUE(dialog->Cancel->isDefault());
    EXPECT_FALSE(dialog->Trust->isDefault());
    EXPECT_FALSE(ServerHasTheFile());

    // The click itself makes the run again, and it has ended by the time the click returns: the
    // status is read without waiting.
    dialog->Trust->click();
    EXPECT_EQ(Status(), "Upload completed. Verified by size.");
    EXPECT_TRUE(ServerHasTheFile());
    EXPECT_EQ(ShownDialog(), nullptr);
    // Comparing whole maps also shows that no second entry was made, for instance under the
    // bracketed form of the host.
    const std::map<std::string, std::string> trusted = {{HostText(), fingerprint}};
    EXPECT_EQ(Form2->TrustedHostKeys, trusted);
    EXPECT_EQ(SavedTrust(), trusted) << "kept in the settings file at once";

    // A further run finds the key trusted and asks nothing.
    Form1->Upload_NOW_Button->click();
    EXPECT_EQ(Status(), "Upload completed. Verified by size.");
    EXPECT_EQ(ShownDialog(), nullptr);
}

TEST_F(SftpWindows, AChangedKeyIsSaidPlainlyAndCancelTrustsNothing) {
    // The settings trust another key for this very host and port, which makes the server's real
    // key a changed one instead of an unknown one.
    StartAimed(noHosts_, {{HostText(), kOtherKey}});
    Form1->Upload_NOW_Button->click();
    EXPECT_NE(Status().find("has changed since it was trusted"), std::string::npos) << Status();
    THostKeyDialog* dialog = ShownDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->ChangedWarning->isVisible());
    EXPECT_EQ(TextOf(dialog->ChangedWarning)
                  .rfind("The host key of this server has changed since you trusted it.", 0),
              0u);
    const std::string fingerprint = TextOf(dialog->Fingerprint);
    EXPECT_NE(fingerprint, kOtherKey);
    // Kept to show that Cancel neither starts a run nor alters the message of the refused one.
    const std::string refused = Status();
    dialog->Cancel->click();
    Settle();
    EXPECT_EQ(ShownDialog(), nullptr);
    EXPECT_EQ(Status(), refused);
    EXPECT_EQ(SavedTrust(), (std::map<std::string, std::string>{{HostText(), kOtherKey}}));
    EXPECT_FALSE(ServerHasTheFile());

    // Cancel is not remembered as an answer: the next run offers the key again. Trusting it then
    // replaces the old fingerprint under the same host, so the saved map still has one entry.
    Form1->Upload_NOW_Button->click();
    dialog = ShownDialog();
    ASSERT_NE(dialog, nullptr);
    dialog->Trust->click();
    EXPECT_EQ(Status(), "Upload completed. Verified by size.");
    EXPECT_EQ(SavedTrust(), (std::map<std::string, std::string>{{HostText(), fingerprint}}));
}

TEST_F(SftpWindows, AScheduledRunFailsWithTheFingerprintAndOffersNothing) {
    StartAimed(noHosts_);
    Form1->Start->click();
    ASSERT_TRUE(Data->Ajastin->GetEnabled());
    // The timer's handler is called directly, so the test need not wait for the interval. This is
    // the path of a scheduled run, as against the button's.
    Data->AjastinTimer(Data->Ajastin);
    const std::string status = Status();
    EXPECT_EQ(status.rfind("Timer activated. Last run failed: The host key of ", 0), 0u) << status;
    EXPECT_NE(status.find(" key SHA256:"), std::string::npos) << status;
    EXPECT_EQ(ShownDialog(), nullptr);
    EXPECT_TRUE(Data->Ajastin->GetEnabled()) << "the schedule goes on";
    EXPECT_FALSE(ServerHasTheFile());
    // Ends the schedule, which the failed run left enabled.
    Form1->Stop->click();
}

} // namespace
