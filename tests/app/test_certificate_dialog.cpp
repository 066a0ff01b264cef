// A server certificate the check refuses, through the windows, against a
// vsftpd that takes logins only over TLS: a run the user started offers the
// certificate in a dialog, trusting it keeps its fingerprint for the server
// and makes the run again, a changed certificate is said plainly, and a run of
// the schedule fails with its reason and waits on nobody.
#include "ProgramRunFixture.h"
#include "support/VsftpdServer.h"

#include "support/TlsTestPki.h"

#include <QApplication>

using namespace apptest;

namespace {

// The server's copy is compared with this byte for byte, so a changed line end would show.
const std::string kPayload = "<img src=cam.jpg> at noon\r\n";
// Well-formed, 32 pairs like a SHA-256 value, but not the fingerprint of the test's certificate:
// it plays the one trusted earlier.
const std::string kOtherFingerprint =
    "00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF";

// The dialog on the screen, or null.
TCertificateDialog* ShownDialog() {
    // A hidden dialog counts as none, so a test can ask again after Trust or Cancel and expect
    // null, even if the window object still exists.
    for (QWidget* window : QApplication::topLevelWidgets())
        if (window->objectName() == "CertificateDialog" && window->isVisible())
            return dynamic_cast<TCertificateDialog*>(window);
    return nullptr;
}

// Read straight after a click in the tests below, which rely on the run having ended by the time
// the click returns.
std::string Status() {
    return vcl::ToStd(Form1->StatusBar->text());
}

std::string TextOf(const QLabel* label) {
    return vcl::ToStd(label->text());
}

// One server and one certificate serve the whole suite, as static members; what a test changes is
// its own: the remote file name, the local folder and the settings file. A test calls StartAimed
// first, since the forms it reads belong to the started program.
class CertificateRefused : public ProgramRunFixture {
protected:
    // The certificate has two things against it: it is self-signed, and it names
    // ftp.cadensend.test while the tests connect to 127.0.0.1. The first is the reason the status
    // line gives; the second shows in the dialog's host name line.
    static void SetUpTestSuite() {
        pki_ = std::make_unique<tlstest::TestPki>();
        tlstest::LeafOptions options;
        options.commonName = "ftp.cadensend.test";
        options.dnsNames = {"ftp.cadensend.test"};
        options.selfSigned = true;
        options.withChain = false;
        certificate_ = pki_->MakeServer("self-signed", options);
        // With force set, the server takes no login in plain text, so an upload that arrives
        // proves that TLS was in use.
        server_ = std::make_unique<VsftpdServer>(
            ServerPlacement{}, ServerTls{certificate_.certificate, certificate_.key, /*force=*/true});
        std::string error;
        // A failed start is only noted here. The empty server_ then makes SetUp fail each test
        // with the reason, instead of the tests running into a null pointer.
        if (!server_->Start(&error)) {
            startError_ = error;
            server_.reset();
        }
    }

    static void TearDownTestSuite() {
        // The server was started with files the pki made, so it goes first.
        server_.reset();
        pki_.reset();
    }

    void SetUp() override {
        ProgramRunFixture::SetUp();
        // This stops a test before it would use the missing server.
        ASSERT_TRUE(server_) << startError_;
        // The name of the test is part of the file name, as in
        // cam-CancelTrustsNothingAndRunsNothing, because the tests share one server folder and an
        // upload of one must not pass for that of another.
        remoteFile_ = "cam-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Tests that expect no upload look for this very file, so a copy from before must be gone.
        std::filesystem::remove(server_->Root() / remoteFile_);
        local_ = dir_ / "local";
        fs::create_directories(local_);
        WriteBytes(local_ / "cam.html", kPayload);
    }

    // The program started with the job aimed at the server; the trusted
    // certificates given are in the settings file it starts from.
    void StartAimed(const TTrustedFingerprints& trusted = {}) {
        // The settings are written before Start, for the program reads its trusted certificates
        // and the encryption from them. Host, user and password are typed into the fields
        // afterwards, as a user would do it.
        TJobSettings job;
        job.TrustedFingerprints = trusted;
        job.LocalDir = local_.string() + "/";
        job.LocalFile = "cam.html";
        job.HostFile = remoteFile_;
        // With TLS required there is no falling back to plain text, so a refused certificate has
        // to end the run.
        job.Encryption = TEncryption::Required;
        TSettingsFile(SettingsPath()).Write(job);
        Start(Installed());
        Form2->HostName->setText(vcl::FromStd(HostText()));
        Form2->UserName->setText(vcl::FromStd(server_->User()));
        Form2->Password->setText(vcl::FromStd(server_->Password()));
        Data->FTP->Timeout = 60; // a hang guard on a loaded machine
    }

    std::string SettingsPath() const { return (home_ / ".config" / "cadensend" / "cadensend.ini").string(); }
    // Reads the file anew on each call, so the tests see what was really saved and not what the
    // form holds in memory.
    TTrustedFingerprints SavedTrust() const {
        return TSettingsFile(SettingsPath()).Read().Job.TrustedFingerprints;
    }
    // Compares the whole content, so a part of the upload does not count as the file.
    bool ServerHasTheFile() const { return ReadBytes(server_->Root() / remoteFile_) == kPayload; }

    // Meant for texts shown to the user: the reason for a refusal may be long, but the password
    // must not be in it.
    void ExpectNoPasswordIn(const std::string& text) const {
        EXPECT_EQ(text.find(server_->Password()), std::string::npos) << text;
    }

    static std::unique_ptr<tlstest::TestPki> pki_;
    static tlstest::CertificateFiles certificate_;
    // The host name field's text for the server: the address and the port.
    static std::string HostText() { return server_->Host() + ":" + std::to_string(server_->Port()); }

    static std::unique_ptr<VsftpdServer> server_;
    static std::string startError_;
    std::string remoteFile_;
    fs::path local_;
};

std::unique_ptr<tlstest::TestPki> CertificateRefused::pki_;
tlstest::CertificateFiles CertificateRefused::certificate_;
std::unique_ptr<VsftpdServer> CertificateRefused::server_;
std::string CertificateRefused::startError_;

TEST_F(CertificateRefused, AUserRunShowsTheCertificateAndTrustingItMakesTheRunWork) {
    StartAimed();
    // The click returns while the dialog is still open; if the dialog held up its caller, the test
    // could not go on to look at it.
    Form1->Upload_NOW_Button->click();
    const std::string status = Status();
    // rfind with position 0 tries the start alone, so a result of 0 means that the text begins
    // with these words.
    EXPECT_EQ(status.rfind("The server's certificate is not trusted: ", 0), 0u) << status;
    EXPECT_NE(status.find("self-signed"), std::string::npos) << status;
    EXPECT_NE(status.find("SHA-256 fingerprint: " + certificate_.sha256), std::string::npos) << status;
    ExpectNoPasswordIn(status);

    TCertificateDialog* dialog = ShownDialog();
    ASSERT_NE(dialog, nullptr);
    // No fingerprint is kept for this server yet, so the certificate is unknown and not changed.
    EXPECT_FALSE(dialog->ChangedWarning->isVisible());
    EXPECT_EQ(TextOf(dialog->Subject), "CN=ftp.cadensend.test,O=Cadensend tests");
    // In a self-signed certificate the issuer is the subject itself.
    EXPECT_EQ(TextOf(dialog->Issuer), TextOf(dialog->Subject)) << "self-signed";
    // The dates are compared as text, which orders them correctly because the year comes first and
    // all parts have a fixed width. The next check holds the width to the 23 characters of the
    // sample.
    EXPECT_LT(TextOf(dialog->NotBefore), TextOf(dialog->NotAfter));
    EXPECT_EQ(TextOf(dialog->NotAfter).size(), std::string("2025-01-31 12:00:00 UTC").size());
    EXPECT_EQ(TextOf(dialog->HostNameCheck), "The certificate does not name 127.0.0.1.");
    EXPECT_EQ(TextOf(dialog->Fingerprint), certificate_.sha256);
    EXPECT_NE(TextOf(dialog->Problem).find("self-signed"), std::string::npos);
    EXPECT_EQ(dialog->Trust->text(), "Trust this certificate for this server");
    EXPECT_EQ(dialog->Cancel->text(), "Cancel");
    // Nothing may reach the server before the user has decided.
    EXPECT_FALSE(ServerHasTheFile());

    // One click does three things in turn: it keeps the fingerprint, closes the dialog and makes
    // the run again. The status read next is already that of the second run.
    dialog->Trust->click();
    EXPECT_EQ(Status(), "Upload completed. Verified by size.");
    EXPECT_TRUE(ServerHasTheFile());
    // No partial name may be left beside the finished file.
    EXPECT_FALSE(fs::exists(server_->Root() / (remoteFile_ + ".cadensend-part")));
    EXPECT_EQ(ShownDialog(), nullptr);
    // The key is the host field as typed, port included, so the trust is for this server and not
    // for each server on the same machine.
    const TTrustedFingerprints trusted = {{HostText(), certificate_.sha256}};
    EXPECT_EQ(Form2->TrustedFingerprints, trusted);
    EXPECT_EQ(SavedTrust(), trusted) << "kept in the settings file at once";

    // A further run must go through without asking, now that the fingerprint kept for the host
    // matches the one the server shows.
    Form1->Upload_NOW_Button->click();
    EXPECT_EQ(Status(), "Upload completed. Verified by size.");
    EXPECT_EQ(ShownDialog(), nullptr);
}

TEST_F(CertificateRefused, AChangedCertificateIsSaidPlainly) {
    // The kept entry has the same host text as the field, so the look-up finds it and only the
    // fingerprint differs. That is what tells a changed certificate from an unknown one.
    StartAimed({{HostText(), kOtherFingerprint}});
    Form1->Upload_NOW_Button->click();
    EXPECT_EQ(Status().rfind("The certificate of this server has changed since you trusted it. ", 0), 0u)
        << Status();
    TCertificateDialog* dialog = ShownDialog();
    ASSERT_NE(dialog, nullptr);
    // The warning stands in the dialog as well as in the status line, because trusting here
    // overrides an earlier decision.
    EXPECT_TRUE(dialog->ChangedWarning->isVisible());
    EXPECT_EQ(TextOf(dialog->ChangedWarning)
                  .rfind("The certificate of this server has changed since you trusted it.", 0),
              0u);
    EXPECT_EQ(TextOf(dialog->Fingerprint), certificate_.sha256);

    dialog->Trust->click();
    EXPECT_EQ(Status(), "Upload completed. Verified by size.");
    // One entry is expected: the new fingerprint takes the place of the old under the same host.
    const TTrustedFingerprints trusted = {{HostText(), certificate_.sha256}};
    EXPECT_EQ(SavedTrust(), trusted);
}

// The host typed without its port, so that two servers with certificates of
// their own stand for one server whose certificate changed: trusting the
// second replaces the first, which is then refused as a change.
TEST_F(CertificateRefused, TrustingAReplacementCertificateDropsTheOldOne) {
    tlstest::LeafOptions options;
    options.commonName = "ftp.cadensend.test";
    options.dnsNames = {"ftp.cadensend.test"};
    options.selfSigned = true;
    options.withChain = false;
    const tlstest::CertificateFiles replacement = pki_->MakeServer("replacement", options);
    // The two certificates are made with the same options, so this makes sure they really differ;
    // with equal fingerprints the program would see no change and the test would prove nothing.
    ASSERT_NE(replacement.sha256, certificate_.sha256);
    VsftpdServer replaced(ServerPlacement{},
                          ServerTls{replacement.certificate, replacement.key, /*force=*/true});
    std::string error;
    ASSERT_TRUE(replaced.Start(&error)) << error;
    StartAimed();
    const std::string host = server_->Host();
    // Typed without the port, the host text is the same for both servers, and so is the key under
    // which their fingerprints are kept.
    Form2->HostName->setText(vcl::FromStd(host));
    // Moves to another server by setting the port on the FTP component and leaves the host field
    // alone. To the program it then looks like one host that shows another certificate.
    const auto aimAt = [](const TestFtpServer& server) {
        Data->FTP->Port = std::to_string(server.Port());
        Form2->UserName->setText(vcl::FromStd(server.User()));
        Form2->Password->setText(vcl::FromStd(server.Password()));
    };

    aimAt(*server_);
    Form1->Upload_NOW_Button->click();
    ASSERT_NE(ShownDialog(), nullptr);
    // The first meeting with this host: asked, but without the warning.
    EXPECT_FALSE(ShownDialog()->ChangedWarning->isVisible());
    ShownDialog()->Trust->click();
    EXPECT_EQ(Status(), "Upload completed. Verified by size.");
    EXPECT_EQ(SavedTrust(), (TTrustedFingerprints{{host, certificate_.sha256}}));

    aimAt(replaced);
    Form1->Upload_NOW_Button->click();
    TCertificateDialog* dialog = ShownDialog();
    ASSERT_NE(dialog, nullptr);
    // The entry kept from the first server now stands against the second one's certificate, so
    // this is a change.
    EXPECT_TRUE(dialog->ChangedWarning->isVisible());
    EXPECT_EQ(TextOf(dialog->Fingerprint), replacement.sha256);
    dialog->Trust->click();
    EXPECT_EQ(Status(), "Upload completed. Verified by size.");
    EXPECT_EQ(ReadBytes(replaced.Root() / remoteFile_), kPayload);
    // The new fingerprint alone. With both kept, the old certificate would still be accepted after
    // it had been replaced.
    const TTrustedFingerprints trusted = {{host, replacement.sha256}};
    EXPECT_EQ(Form2->TrustedFingerprints, trusted);
    EXPECT_EQ(SavedTrust(), trusted);
    const std::string ini = ReadBytes(SettingsPath());
    const std::size_t group = ini.find("[TrustedCertificates]\n");
    ASSERT_NE(group, std::string::npos) << ini;
    // Cuts the group out up to the next line that opens one. The break just before that bracket is
    // left out, so with an empty line between groups the entry keeps its own line end. When no
    // group follows, find gives npos, the count is far too large, and substr stops at the end of
    // the text.
    const std::string entries = ini.substr(group, ini.find("\n[", group + 1) - group);
    EXPECT_EQ(entries, "[TrustedCertificates]\n" + host + "=" + replacement.sha256 + "\n") << ini;

    // The first server again: its fingerprint was accepted a moment ago, but has been dropped
    // since, so it is refused like any other change.
    aimAt(*server_);
    Form1->Upload_NOW_Button->click();
    EXPECT_EQ(Status().rfind("The certificate of this server has changed since you trusted it. ", 0), 0u)
        << Status();
    dialog = ShownDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->ChangedWarning->isVisible());
    EXPECT_EQ(TextOf(dialog->Fingerprint), certificate_.sha256);
    dialog->Cancel->click();
    Settle();
    // Cancelling a change keeps the entry that was there; it must neither take the new fingerprint
    // nor remove the old one.
    EXPECT_EQ(SavedTrust(), trusted);
}

TEST_F(CertificateRefused, CancelTrustsNothingAndRunsNothing) {
    StartAimed();
    Form1->Upload_NOW_Button->click();
    // Kept to compare with later: the reason for the refusal must still stand in the status line
    // after the dialog is gone.
    const std::string refused = Status();
    TCertificateDialog* dialog = ShownDialog();
    ASSERT_NE(dialog, nullptr);
    dialog->Cancel->click();
    // The checks below are about things that must not happen, so the program first gets the chance
    // to do what the click may have set off.
    Settle();
    EXPECT_EQ(ShownDialog(), nullptr);
    EXPECT_EQ(Status(), refused);
    EXPECT_TRUE(Form2->TrustedFingerprints.empty());
    EXPECT_TRUE(SavedTrust().empty());
    EXPECT_FALSE(ServerHasTheFile());
}

TEST_F(CertificateRefused, AScheduledRunFailsWithTheReasonAndTheScheduleGoesOn) {
    StartAimed();
    Form1->Start->click();
    ASSERT_TRUE(Data->Ajastin->GetEnabled());
    // Calls the timer's handler directly instead of waiting for the interval, so the run is a
    // scheduled one and is over when the call returns.
    Data->AjastinTimer(Data->Ajastin);
    const std::string status = Status();
    EXPECT_EQ(status.rfind("Timer activated. Last run failed: The server's certificate is not trusted: ", 0),
              0u)
        << status;
    // Nobody is there to see a dialog, so the fingerprint has to be in the status line itself,
    // followed by the outcome.
    EXPECT_NE(status.find("SHA-256 fingerprint: " + certificate_.sha256 + ". Upload aborted."),
              std::string::npos)
        << status;
    ExpectNoPasswordIn(status);
    // A dialog would wait for an answer that may not come for hours and hold up the runs after it.
    EXPECT_EQ(ShownDialog(), nullptr);
    // One failed run does not end the schedule: the flag and both timers stay on.
    EXPECT_TRUE(Timer_Running);
    EXPECT_TRUE(Data->Ajastin->GetEnabled());
    EXPECT_TRUE(Data->Ajastin_Jaljella->GetEnabled());
    EXPECT_FALSE(ServerHasTheFile());

    // The user's next "&Transfer now" still offers the certificate.
    Form1->Upload_NOW_Button->click();
    // Cancelled again so that no dialog is left open when the test ends.
    ASSERT_NE(ShownDialog(), nullptr);
    ShownDialog()->Cancel->click();
}

// Implicit FTP over TLS goes through the same check and the same trust: the
// dialog, the fingerprint kept for the host as typed (its port wins over
// 990), and the run made again.
TEST_F(CertificateRefused, ImplicitTlsIsCheckedAndTrustedTheSameWay) {
    // With implicit TLS the session is encrypted from the first byte, with no AUTH TLS before it,
    // so the server needs a set-up of its own and the suite's server cannot be used.
    ServerTls tls{certificate_.certificate, certificate_.key};
    tls.implicit = true;
    VsftpdServer implicitServer(ServerPlacement{}, tls);
    std::string error;
    ASSERT_TRUE(implicitServer.Start(&error)) << error;
    StartAimed();
    const std::string host = implicitServer.Host() + ":" + std::to_string(implicitServer.Port());
    // The settings file said Required; choosing this button overrides it for the runs that follow.
    Form2->TlsImplicit->setChecked(true);
    Form2->HostName->setText(vcl::FromStd(host));
    Form2->UserName->setText(vcl::FromStd(implicitServer.User()));
    Form2->Password->setText(vcl::FromStd(implicitServer.Password()));
    Form1->Upload_NOW_Button->click();
    EXPECT_EQ(Status().rfind("The server's certificate is not trusted: ", 0), 0u) << Status();
    TCertificateDialog* dialog = ShownDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(TextOf(dialog->Fingerprint), certificate_.sha256);

    dialog->Trust->click();
    EXPECT_EQ(Status(), "Upload completed. Verified by size.");
    // Looks in the folder of this test's server, as ServerHasTheFile would look in that of the
    // suite's.
    EXPECT_EQ(ReadBytes(implicitServer.Root() / remoteFile_), kPayload);
    EXPECT_EQ(SavedTrust(), (TTrustedFingerprints{{host, certificate_.sha256}}));
    // Saving the trust also saved the encryption chosen in the dialog: the file started out with
    // Required.
    EXPECT_EQ(TSettingsFile(SettingsPath()).Read().Job.Encryption, TEncryption::Implicit);
}

} // namespace
