// The host dialog as a dialog: what it shows reaches the host file, the
// settings file and the job only through "&Ok"; Esc and "&Cancel" put back
// everything it showed when it opened; its close button saves nothing, the
// typed fields staying as designed.
#include "ProgramRunFixture.h"

#include "jobwindows.h"

#include <QComboBox>
#include <QTest>

using namespace apptest;

namespace {

// What the dialog's controls show.
struct TShown {
    QString HostName;
    QString UserName;
    QString Password;
    bool RememberPassword;
    bool Passive;
    TEncryption Encryption;
    bool AtomicUpload;
    int Protocol;
    QString KeyFile;

    bool operator==(const TShown&) const = default;
};

TShown Shown() {
    return {Form2->HostName->text(),
            Form2->UserName->text(),
            Form2->Password->text(),
            Form2->RememberPassword->isChecked(),
            Form2->Passive->isChecked(),
            Form2->Encryption(),
            Form2->AtomicUpload->isChecked(),
            Form2->Protocol->currentIndex(),
            Form2->KeyFile->text()};
}

// What the job would run with.
TJobSettings Job() {
    return JobFromWindows(TJobSettings{});
}

struct TChange {
    const char* name;
    std::function<void()> make;
};

// One change of each kind of control; the job starts from a new user's
// defaults (passive, TLS if available, a temporary name, no keyring).
std::vector<TChange> Changes() {
    return {
        {"HostName", [] { Form2->HostName->setText("other.example.org"); }},
        {"UserName", [] { Form2->UserName->setText("bob"); }},
        {"Password", [] { Form2->Password->setText("typed-later"); }},
        {"RememberPassword", [] { Form2->RememberPassword->setChecked(true); }},
        {"Passive", [] { Form2->Passive->setChecked(false); }},
        {"TlsRequired", [] { Form2->TlsRequired->setChecked(true); }},
        {"TlsOff", [] { Form2->TlsOff->setChecked(true); }},
        {"TlsImplicit", [] { Form2->TlsImplicit->setChecked(true); }},
        {"AtomicUpload", [] { Form2->AtomicUpload->setChecked(false); }},
        {"Protocol", [] { Form2->Protocol->setCurrentIndex(1); }},
        {"KeyFile", [] { Form2->KeyFile->setText("/home/anna/.ssh/id_ed25519"); }},
    };
}

void MakeAllChanges() {
    for (const TChange& change : Changes())
        change.make();
}

class HostDialog : public ProgramRunFixture {
protected:
    fs::path SettingsPath() const { return home_ / ".config" / "cadensend" / "cadensend.ini"; }
    fs::path HostFilePath() const { return home_ / ".config" / "cadensend" / "hostname.dat"; }

    // A job saved once: host file, settings file and a password typed.
    void StartWithASavedJob() {
        Start(Installed());
        Form1->HostFile->setText("live.jpg");
        Form2->HostName->setText("ftp.example.org");
        Form2->UserName->setText("anna");
        Form2->Password->setText("first");
        Form2->Ok->click();
        Settle();
        ASSERT_TRUE(fs::exists(SettingsPath()));
        ASSERT_TRUE(fs::exists(HostFilePath()));
    }

    void Open() {
        Form1->HostTiedot_NappiClick(Form1);
        ASSERT_TRUE(Form2->isVisible());
    }

    std::string Files() const { return ReadBytes(SettingsPath()) + "|" + ReadBytes(HostFilePath()); }
};

struct TDiscard {
    const char* name;
    std::function<void()> discard;
};

// Each change, undone each way: the files are not written, not even while
// the dialog is open, and the job and the fields are as at the opening.
TEST_F(HostDialog, EscapeAndCancelPutBackWhatTheDialogOpenedWith) {
    StartWithASavedJob();
    const TDiscard discards[] = {
        {"EscapeInAField", [] { QTest::keyClick(Form2->UserName, Qt::Key_Escape); }},
        {"EscapeOnAnOption", [] { QTest::keyClick(Form2->Passive, Qt::Key_Escape); }},
        {"CancelClicked", [] { Form2->Cancel->click(); }},
        {"EnterOnCancel", [] { QTest::keyClick(Form2->Cancel, Qt::Key_Return); }},
    };
    for (const TDiscard& way : discards) {
        for (const TChange& change : Changes()) {
            SCOPED_TRACE(std::string(way.name) + " after " + change.name);
            Open();
            const TShown before = Shown();
            const TJobSettings job = Job();
            const std::string files = Files();
            change.make();
            ASSERT_FALSE(Shown() == before) << "the change shows in the dialog";
            Settle();
            EXPECT_EQ(Files(), files) << "written while the dialog is open";
            EXPECT_TRUE(Job() == job) << "the job changed before \"&Ok\"";
            way.discard();
            Settle();
            EXPECT_FALSE(Form2->isVisible());
            EXPECT_TRUE(Shown() == before);
            EXPECT_TRUE(Job() == job);
            EXPECT_EQ(Files(), files);
        }
    }
    End();
    Start(Installed());
    EXPECT_TRUE(Form2->Passive->isChecked());
    EXPECT_TRUE(Form2->TlsOptional->isChecked());
    EXPECT_TRUE(Form2->AtomicUpload->isChecked());
    EXPECT_FALSE(Form2->RememberPassword->isChecked());
}

// "&Ok" (or Enter) keeps every change: in the host file, the settings file,
// the job, and the next start.
TEST_F(HostDialog, OkKeepsEveryChange) {
    StartWithASavedJob();
    for (const bool byEnter : {false, true}) {
        SCOPED_TRACE(byEnter ? "Enter" : "Ok");
        Open();
        MakeAllChanges();
        const TShown changed = Shown();
        if (byEnter)
            QTest::keyClick(Form2->HostName, Qt::Key_Return);
        else
            Form2->Ok->click();
        Settle();
        EXPECT_FALSE(Form2->isVisible());
        EXPECT_TRUE(Shown() == changed);
        EXPECT_FALSE(Job().Passive);
        EXPECT_EQ(Job().Encryption, TEncryption::Implicit);
        EXPECT_EQ(ReadBytes(HostFilePath()), "other.example.org\r\nbob\r\n");
        const TJobSettings saved = TSettingsFile(SettingsPath().string()).Read().Job;
        EXPECT_FALSE(saved.Passive);
        EXPECT_EQ(saved.Encryption, TEncryption::Implicit);
        EXPECT_FALSE(saved.AtomicUpload);
        EXPECT_TRUE(saved.RememberPassword);
        EXPECT_EQ(saved.Protocol, TProtocol::Sftp);
        EXPECT_EQ(saved.IdentityFile, "/home/anna/.ssh/id_ed25519");
        // Cancel at the next opening goes back to these, not to the first.
        Open();
        Form2->TlsOff->setChecked(true);
        Form2->Cancel->click();
        EXPECT_TRUE(Shown() == changed);
        Form2->SetOptions({false, true, TEncryption::Optional, true, TProtocol::Ftp, ""});
    }
    End();
    Start(Installed());
    EXPECT_EQ(Form2->HostName->text(), "");
    Open();
    EXPECT_EQ(Form2->HostName->text(), "other.example.org");
    EXPECT_TRUE(Form2->Passive->isChecked());
}

// SFTP disables what only FTP has (passive mode, the TLS choices) and gives a
// host name without a port 22 instead of 21; a typed port stays. The choice
// reaches the job and the settings file through "&Ok", and FTP brings the
// FTP choices back as they were.
TEST_F(HostDialog, TheProtocolChoiceDisablesTheFtpOptionsAndSetsThePortsDefault) {
    StartWithASavedJob();
    QWidget* const ftpOnly[] = {Form2->Passive, Form2->TlsRequired, Form2->TlsOptional, Form2->TlsOff,
                                Form2->TlsImplicit};
    Open();
    EXPECT_EQ(Form2->Protocol->currentText(), "FTP");
    EXPECT_EQ(Form2->Protocol->count(), 2);
    EXPECT_EQ(Form2->Protocol->itemText(1), "SFTP");
    EXPECT_EQ(Form2->HostName->placeholderText(), "host[:21]");
    for (QWidget* control : ftpOnly)
        EXPECT_TRUE(control->isEnabled()) << control->objectName().toStdString();
    EXPECT_FALSE(Form2->KeyFile->isEnabled());
    EXPECT_FALSE(Form2->ChooseKeyFile->isEnabled());
    EXPECT_GT(Form2->KeyFile->y(), Form2->AtomicUpload->geometry().bottom()) << "below the designed options";
    EXPECT_GT(Form2->Ok->y(), Form2->KeyFile->geometry().bottom());
    Form2->HostName->setText("sftp.example.org:2222");
    Form2->Protocol->setCurrentIndex(1);
    EXPECT_EQ(Form2->HostName->placeholderText(), "host[:22]");
    EXPECT_EQ(Form2->HostName->text(), "sftp.example.org:2222");
    for (QWidget* control : ftpOnly)
        EXPECT_FALSE(control->isEnabled()) << control->objectName().toStdString();
    EXPECT_TRUE(Form2->AtomicUpload->isEnabled());
    EXPECT_TRUE(Form2->KeyFile->isEnabled());
    EXPECT_TRUE(Form2->ChooseKeyFile->isEnabled());
    EXPECT_EQ(Job().Protocol, TProtocol::Ftp) << "not before \"&Ok\"";
    Form2->Ok->click();
    Settle();
    EXPECT_EQ(Job().Protocol, TProtocol::Sftp);
    EXPECT_EQ(TSettingsFile(SettingsPath().string()).Read().Job.Protocol, TProtocol::Sftp);
    EXPECT_NE(ReadBytes(SettingsPath()).find("Protocol=sftp"), std::string::npos);

    Open();
    Form2->Protocol->setCurrentIndex(0);
    for (QWidget* control : ftpOnly)
        EXPECT_TRUE(control->isEnabled()) << control->objectName().toStdString();
    EXPECT_TRUE(Form2->TlsOptional->isChecked());
    Form2->Ok->click();
    Settle();
    EXPECT_EQ(ReadBytes(SettingsPath()).find("Protocol"), std::string::npos) << "an FTP job's file as before";
    End();
}

// The window's close button hides the dialog without saving: the fields keep
// what was typed, as designed, and the options go back to the job's.
TEST_F(HostDialog, TheCloseButtonSavesNothing) {
    StartWithASavedJob();
    Open();
    const TJobSettings job = Job();
    const std::string files = Files();
    MakeAllChanges();
    EXPECT_TRUE(Form2->close());
    Settle();
    EXPECT_FALSE(Form2->isVisible());
    EXPECT_EQ(Files(), files);
    EXPECT_TRUE(Job() == job);
    EXPECT_TRUE(Form2->Passive->isChecked());
    EXPECT_TRUE(Form2->TlsOptional->isChecked());
    EXPECT_EQ(Form2->HostName->text(), "other.example.org");
    EXPECT_EQ(Form2->Password->text(), "typed-later");
    // The host file wins at the next opening, as designed.
    Open();
    EXPECT_EQ(Form2->HostName->text(), "ftp.example.org");
}

// A change in the main window while the dialog is open is written at once;
// the dialog's options are not.
TEST_F(HostDialog, TheMainWindowsChangesAreWrittenWhileTheDialogIsOpen) {
    StartWithASavedJob();
    Open();
    Form2->Passive->setChecked(false);
    Form2->TlsRequired->setChecked(true);
    Form1->HostFile->setText("other.jpg");
    Settle();
    TJobSettings saved = TSettingsFile(SettingsPath().string()).Read().Job;
    EXPECT_EQ(saved.HostFile, "other.jpg");
    EXPECT_TRUE(saved.Passive);
    EXPECT_EQ(saved.Encryption, TEncryption::Optional);
    End();
    saved = TSettingsFile(SettingsPath().string()).Read().Job;
    EXPECT_TRUE(saved.Passive) << "the last write at the end keeps the job's options";
    EXPECT_EQ(saved.Encryption, TEncryption::Optional);
}

// A host file that cannot be written leaves the dialog open with nothing
// confirmed; Cancel then goes back as ever.
TEST_F(HostDialog, AHostFileThatCannotBeWrittenConfirmsNothing) {
    StartWithASavedJob();
    Open();
    const TShown before = Shown();
    const TJobSettings job = Job();
    const std::string settings = ReadBytes(SettingsPath());
    fs::remove(HostFilePath());
    fs::create_directory(HostFilePath());
    MakeAllChanges();
    Form2->Ok->click();
    Settle();
    EXPECT_TRUE(Form2->isVisible());
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{"File access denied."});
    EXPECT_EQ(ReadBytes(SettingsPath()), settings);
    EXPECT_TRUE(Job() == job);
    Form2->Cancel->click();
    EXPECT_TRUE(Shown() == before);
    EXPECT_TRUE(fs::is_directory(HostFilePath()));
}

// The keyring's answer may come while the dialog is open: it fills an empty
// field only, and Cancel keeps it, since the user did not type it.
TEST_F(HostDialog, AKeyringPasswordThatComesWhileTheDialogIsOpenOutlivesCancel) {
    Start(Installed());
    Open();
    Form2->FillPassword("from-the-keyring");
    Form2->Cancel->click();
    EXPECT_EQ(Form2->Password->text(), "from-the-keyring");

    Open();
    Form2->Password->clear();
    Form2->FillPassword("late");
    EXPECT_EQ(Form2->Password->text(), "late");
    Form2->Cancel->click();
    EXPECT_EQ(Form2->Password->text(), "from-the-keyring") << "the field was not empty at the opening";

    Open();
    Form2->Password->setText("typed");
    Form2->FillPassword("later still");
    EXPECT_EQ(Form2->Password->text(), "typed");
}

} // namespace
