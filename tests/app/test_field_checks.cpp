// The checks before a job, the host dialog they open, and the host file.
#include "AppFixture.h"

#include <QEvent>

using namespace apptest;

namespace {

// Counts the times a window is shown.
class ShowCounter : public QObject {
public:
    int shows = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Show)
            ++shows;
        return false;
    }
};

using FieldChecks = AppFixture;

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

struct CheckCase {
    const char* localFile;
    const char* password;
    const char* user;
    const char* host;
    const char* status;
};

TEST_F(FieldChecks, EachMissingFieldHasItsTextAndTheLaterCheckWins) {
    const CheckCase cases[] = {
        {"", "pw", "user", "host", "No file chosen to upload!"},
        {"f", "", "user", "host", "No password given!"},
        {"f", "pw", "", "host", "No user name given!"},
        {"f", "pw", "user", "", "No host name given!"},
        {"", "", "user", "host", "No password given!"},
        {"", "pw", "", "host", "No user name given!"},
    };
    for (const CheckCase& c : cases) {
        SCOPED_TRACE(c.status);
        Form2->hide();
        Form1->LocalFile->setText(c.localFile);
        Form2->Password->setText(c.password);
        Form2->UserName->setText(c.user);
        Form2->HostName->setText(c.host);
        Timer_Running = true;
        Data->Ajastin->SetEnabled(true);
        Data->Ajastin_Jaljella->SetEnabled(true);
        Form1->Check_Fields(3);
        EXPECT_EQ(Status(), c.status);
        EXPECT_FALSE(Timer_Running);
        EXPECT_FALSE(Data->Ajastin->GetEnabled());
        EXPECT_FALSE(Data->Ajastin_Jaljella->GetEnabled());
        EXPECT_EQ(Form2->isVisible(), std::string(c.status) != "No file chosen to upload!");
    }
}

TEST_F(FieldChecks, DownloadTakesTheServerFileNameForAnEmptyLocalFile) {
    Form1->Download->setChecked(true);
    Form1->HostFile->setText("report.txt");
    Form1->Check_Fields(1);
    EXPECT_EQ(Form1->LocalFile->text(), "report.txt");
    EXPECT_EQ(Status(), "No host name given!");
}

TEST_F(FieldChecks, ASavedHostFileFillsTheDialogWhenOnlyThePasswordIsMissing) {
    SaveHostFile("ftp.example.org", "alice");
    Form1->LocalFile->setText("f");
    Form1->Upload_NOW_Button->click();
    EXPECT_EQ(Status(), "No password given!");
    EXPECT_TRUE(Form2->isVisible());
    EXPECT_EQ(Form2->HostName->text(), "ftp.example.org");
    EXPECT_EQ(Form2->UserName->text(), "alice");
}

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

TEST_F(FieldChecks, AOneLineHostFileLeavesTheUserNameEmpty) {
    WriteBytes(exeDir_ / "hostname.dat", "only-host\r\n");
    Form2->UserName->setText("typed");
    Form1->Get_Hostname();
    EXPECT_EQ(Form2->HostName->text(), "only-host");
    EXPECT_EQ(Form2->UserName->text(), "");
}

TEST_F(FieldChecks, AHostFileThatCannotBeWrittenGivesTheErrorBoxAndTheDialogStays) {
    fs::create_directories(exeDir_ / "hostname.dat");
    Form2->ShowDialog();
    Form2->HostName->setText("h");
    Form2->Ok->click();
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{"File access denied."});
    EXPECT_TRUE(Form2->isVisible());
}

TEST_F(FieldChecks, ThePasswordIsShownAsStars) {
    Form2->Password->setText("abc");
    EXPECT_EQ(Form2->Password->echoMode(), QLineEdit::Password);
    EXPECT_EQ(Form2->Password->displayText(), "***");
}

} // namespace
