// The checks before a job, the host dialog they open, and the host file.
#include "AppFixture.h"

#include "FtpHostAddress.h"

#include <QApplication>
#include <QEvent>
#include <QKeyEvent>

using namespace apptest;

namespace {

// Counts the times a window is shown.
class ShowCounter : public QObject {
public:
    // Counts from the moment the filter is installed, so a window that was already shown before
    // then adds nothing.
    int shows = 0;

protected:
    // Returning false passes each event on to the window, so the counting changes nothing in how
    // the dialog opens.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Show)
            ++shows;
        return false;
    }
};

using FieldChecks = AppFixture;

// The test fills in no field, so several checks fail in one click. The status holds the text of
// the last one, the host name, and the count of 1 shows that the earlier failures did not open the
// dialog again.
TEST_F(FieldChecks, EveryCheckRunsAndTheLastFailureIsShownWithTheDialogOpenedOnce) {
    ShowCounter counter;
    Form2->installEventFilter(&counter);
    Form1->Upload_NOW_Button->click();
    EXPECT_EQ(Status(), "No host name given!");
    EXPECT_TRUE(Form2->isVisible());
    EXPECT_EQ(counter.shows, 1);
    EXPECT_FALSE(Timer_Running);
    EXPECT_EQ(Data->FTP->HostName, "") << "nothing may reach the client";
    EXPECT_EQ(Form1->ProgressBar->GetPosition(), 0);
    Form2->removeEventFilter(&counter);
}

// One row: the five texts put into the fields, then the status expected once all the checks have
// run.
struct CheckCase {
    const char* localFile;
    const char* hostFile;
    const char* password;
    const char* user;
    const char* host;
    const char* status;
};

// The host file is checked with the window's own fields, after the local
// file and before the fields of the host dialog; a host name with a port
// needs a port from 1 to 65535.
TEST_F(FieldChecks, EachMissingFieldHasItsTextAndTheLaterCheckWins) {
    // The first five rows leave one field empty each. The next four leave two empty, which shows
    // the order: with no local file and no password, the password text stays. The others carry a
    // bad host name or port, and the last of them also lacks the host file, whose text is
    // overwritten by the host's.
    const CheckCase cases[] = {
        {"", "r", "pw", "user", "host", "No file chosen to upload!"},
        {"f", "", "pw", "user", "host", "No host file given!"},
        {"f", "r", "", "user", "host", "No password given!"},
        {"f", "r", "pw", "", "host", "No user name given!"},
        {"f", "r", "pw", "user", "", "No host name given!"},
        {"", "", "pw", "user", "host", "No host file given!"},
        {"f", "", "", "user", "host", "No password given!"},
        {"", "r", "", "user", "host", "No password given!"},
        {"", "r", "pw", "", "host", "No user name given!"},
        {"f", "r", "pw", "user", "host:0", "Hostname invalid!"},
        {"f", "r", "pw", "user", "host:65536", "Hostname invalid!"},
        {"f", "r", "pw", "user", "host:", "Hostname invalid!"},
        {"f", "r", "pw", "user", "host:ftp", "Hostname invalid!"},
        {"f", "r", "pw", "user", ":21", "Hostname invalid!"},
        {"f", "r", "pw", "user", "a:1:2", "Hostname invalid!"},
        {"f", "", "pw", "user", "host:0", "Hostname invalid!"},
    };
    for (const CheckCase& c : cases) {
        SCOPED_TRACE(std::string(c.status) + " " + c.host);
        // An earlier row may have opened the dialog. Hiding it first makes the visibility check
        // below speak for this row alone.
        Form2->hide();
        Form1->LocalFile->setText(c.localFile);
        Form1->HostFile->setText(c.hostFile);
        Form2->Password->setText(c.password);
        Form2->UserName->setText(c.user);
        Form2->HostName->setText(c.host);
        // The flag and both timers are switched on by hand, so finding them off afterwards proves
        // that the failed check stopped them.
        Timer_Running = true;
        Data->Ajastin->SetEnabled(true);
        Data->Ajastin_Jaljella->SetEnabled(true);
        Form1->Check_Fields(tcUpload);
        EXPECT_EQ(Status(), c.status);
        EXPECT_FALSE(Timer_Running);
        EXPECT_FALSE(Data->Ajastin->GetEnabled());
        EXPECT_FALSE(Data->Ajastin_Jaljella->GetEnabled());
        const std::string status = c.status;
        // Only the texts about the main window's own two fields leave the dialog closed. With both
        // the host file and the password missing it opens, because the final text is then about
        // the password.
        EXPECT_EQ(Form2->isVisible(),
                  status != "No file chosen to upload!" && status != "No host file given!");
        EXPECT_EQ(Form2->HostName->text(), c.host) << "the field keeps the text as typed";
        EXPECT_EQ(Data->FTP->HostName, "") << "nothing may reach the client";
    }
}

TEST(HostAddress, AHostNameMayCarryAPortFromOneTo65535) {
    const struct {
        const char* text;
        bool valid;
        const char* host;
        const char* port;
    } cases[] = {
        {"ftp.example.org", true, "ftp.example.org", ""},
        {"127.0.0.1:2121", true, "127.0.0.1", "2121"},
        {"h:1", true, "h", "1"},
        {"h:65535", true, "h", "65535"},
        {"h:00021", true, "h", "00021"},
        {"h:0", false, "", ""},
        {"h:65536", false, "", ""},
        {"h:000021", false, "", ""},
        {"h:-1", false, "", ""},
        {"h:+21", false, "", ""},
        {"h: 21", false, "", ""},
        {"h:", false, "", ""},
        {":21", false, "", ""},
        {"::1", true, "::1", ""},
        {"fd00::2", true, "fd00::2", ""},
        {"[::1]", true, "::1", ""},
        {"[::1]:2121", true, "::1", "2121"},
        {"[fd00::2]:21", true, "fd00::2", "21"},
        {"[::1]:0", false, "", ""},
        {"[::1]:", false, "", ""},
        {"[::1]2121", false, "", ""},
        {"[::1", false, "", ""},
        {"[127.0.0.1]:21", false, "", ""},
        {"[ftp.example.org]", false, "", ""},
        {"a:b:c", false, "", ""},
        {"::1:2121x", false, "", ""},
        {"", false, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        THostAddress address{"unchanged", "unchanged"};
        EXPECT_EQ(ParseHostAddress(c.text, address), c.valid);
        if (c.valid) {
            EXPECT_EQ(address.Host, c.host);
            EXPECT_EQ(address.Port, c.port);
        }
    }
}

// The local name is filled from the host file during the checks. The status then names the host
// because the dialog's fields are still empty and that check comes last.
TEST_F(FieldChecks, DownloadTakesTheServerFileNameForAnEmptyLocalFile) {
    Form1->Download->setChecked(true);
    Form1->HostFile->setText("report.txt");
    Form1->Check_Fields(1);
    EXPECT_EQ(Form1->LocalFile->text(), "report.txt");
    EXPECT_EQ(Status(), "No host name given!");
}

// The status also proves the order. Had the saved names not been in the dialog before its fields
// were checked, the later host name check would have replaced the password text.
TEST_F(FieldChecks, ASavedHostFileFillsTheDialogWhenOnlyThePasswordIsMissing) {
    SaveHostFile("ftp.example.org", "alice");
    Form1->LocalFile->setText("f");
    Form1->Upload_NOW_Button->click();
    EXPECT_EQ(Status(), "No password given!");
    EXPECT_TRUE(Form2->isVisible());
    EXPECT_EQ(Form2->HostName->text(), "ftp.example.org");
    EXPECT_EQ(Form2->UserName->text(), "alice");
}

// Without a saved file the typed names survive Get_Hostname. Once "Ok" has written one, opening
// the dialog from the main window puts the saved names over "typed-again". The password stays as
// it was, since the file holds just the host and the user name.
TEST_F(FieldChecks, SavedNamesReplaceTypedOnesButWithoutAFileTypedOnesStay) {
    Form2->HostName->setText("typed-host");
    Form2->UserName->setText("typed-user");
    Form1->Get_Hostname();
    EXPECT_EQ(Form2->HostName->text(), "typed-host");
    EXPECT_EQ(Form2->UserName->text(), "typed-user");

    Form2->HostName->setText("saved-host");
    Form2->UserName->setText("saved-user");
    Form2->Password->setText("secret-pw");
    Form2->Ok->click();
    EXPECT_FALSE(Form2->isVisible());
    EXPECT_EQ(ReadBytes(exeDir_ / "hostname.dat"), "saved-host\r\nsaved-user\r\n");

    Form2->HostName->setText("typed-again");
    Form1->HostTiedot_Nappi->click();
    EXPECT_EQ(Form2->HostName->text(), "saved-host");
    EXPECT_EQ(Form2->UserName->text(), "saved-user");
    EXPECT_EQ(Form2->Password->text(), "secret-pw");
    EXPECT_TRUE(Form2->isVisible());
}

// A file that exists replaces both names, even when its second line is missing; otherwise "typed"
// would stay beside a host it was not entered for.
TEST_F(FieldChecks, AOneLineHostFileLeavesTheUserNameEmpty) {
    WriteBytes(exeDir_ / "hostname.dat", "only-host\r\n");
    Form2->UserName->setText("typed");
    Form1->Get_Hostname();
    EXPECT_EQ(Form2->HostName->text(), "only-host");
    EXPECT_EQ(Form2->UserName->text(), "");
}

TEST_F(FieldChecks, AHostFileThatCannotBeWrittenGivesTheErrorBoxAndTheDialogStays) {
    // A folder at the file's own path makes the write fail even for root, whom file permissions
    // would not stop.
    fs::create_directories(exeDir_ / "hostname.dat");
    Form2->ShowDialog();
    Form2->HostName->setText("h");
    Form2->Ok->click();
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{"File access denied."});
    EXPECT_TRUE(Form2->isVisible());
}

// sendEvent delivers the key before it returns and does not take ownership, so the event may live
// on the stack. The target gets it whether or not it has the focus.
void PressKey(QWidget* target, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QKeyEvent press(QEvent::KeyPress, key, modifiers);
    QApplication::sendEvent(target, &press);
}

// Enter anywhere in the dialog is "&Ok"; Escape closes it without saving and
// puts back what it showed when it opened.
TEST_F(FieldChecks, EnterInTheHostDialogIsOkAndEscapeDiscardsTheChanges) {
    const struct {
        QWidget* target;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
    } enters[] = {
        {Form2->HostName, Qt::Key_Return, Qt::NoModifier},
        {Form2->Password, Qt::Key_Enter, Qt::KeypadModifier},
        {Form2->Ok, Qt::Key_Return, Qt::NoModifier},
    };
    int round = 0;
    for (const auto& enter : enters) {
        SCOPED_TRACE(enter.target->objectName().toStdString());
        const std::string host = "host" + std::to_string(++round) + ":2121";
        Form2->ShowDialog();
        Form2->HostName->setText(QString::fromStdString(host));
        Form2->UserName->setText("alice");
        PressKey(enter.target, enter.key, enter.modifiers);
        EXPECT_FALSE(Form2->isVisible());
        EXPECT_EQ(ReadBytes(exeDir_ / "hostname.dat"), host + "\r\nalice\r\n");
    }

    Form2->ShowDialog();
    Form2->HostName->setText("not saved");
    PressKey(Form2->UserName, Qt::Key_Escape);
    EXPECT_FALSE(Form2->isVisible());
    EXPECT_EQ(ReadBytes(exeDir_ / "hostname.dat"), "host3:2121\r\nalice\r\n");
    EXPECT_EQ(Form2->HostName->text(), "host3:2121") << "Escape is \"&Cancel\"";
    EXPECT_TRUE(boxes_.empty());
}

TEST_F(FieldChecks, ThePasswordIsShownAsStars) {
    Form2->Password->setText("abc");
    // The echo mode alone does not settle the character: Qt takes it from the style, so
    // displayText is compared too.
    EXPECT_EQ(Form2->Password->echoMode(), QLineEdit::Password);
    EXPECT_EQ(Form2->Password->displayText(), "***");
}

} // namespace
