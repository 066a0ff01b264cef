// The job between runs of the program, through its windows: a new user's
// defaults, the window as it was left, written as soon as it changes, and a
// settings file that cannot be used or written reported once.
#include "ProgramRunFixture.h"
#include "UnprivilegedFiles.h"

#include "jobwindows.h"

using namespace apptest;

namespace {

class RememberedJob : public ProgramRunFixture {
protected:
    fs::path SettingsPath() const { return home_ / ".config" / "cadensend" / "cadensend.ini"; }
};

// What the windows show of the job, for comparing two runs.
TJobSettings Shown() {
    return JobFromWindows(TJobSettings{});
}

TEST_F(RememberedJob, ANewUserStartsWithPassiveModeAndTheDesignedDefaults) {
    Start(Installed());
    EXPECT_TRUE(Form2->Passive->isChecked());
    EXPECT_FALSE(Form2->RememberPassword->isChecked());
    EXPECT_TRUE(Form2->TlsOptional->isChecked()) << "explicit FTP over TLS if available";
    EXPECT_FALSE(Form2->TlsRequired->isChecked());
    EXPECT_FALSE(Form2->TlsOff->isChecked());
    EXPECT_TRUE(Form2->AtomicUpload->isChecked());
    EXPECT_TRUE(Form1->Upload->isChecked());
    EXPECT_TRUE(Form1->Minute->isChecked());
    EXPECT_EQ(Form1->TimeBetweenUploads->text(), "10");
    EXPECT_FALSE(Form1->Muuttunut->isChecked());
    EXPECT_EQ(Form1->LocalDir->text(), "");
    EXPECT_EQ(Form1->HostFile->text(), "");
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(SettingsPath())) << "nothing changed yet";
    End();
    EXPECT_TRUE(TSettingsFile(SettingsPath().string()).Read().Job == TJobSettings{})
        << "the end writes the job it shows";
}

TEST_F(RememberedJob, TheNextStartShowsTheJobAsItWasLeft) {
    Start(Installed());
    Form1->LocalDir->setText("/home/anna/Pictures, \"cam\"/");
    Form1->LocalFile->setText("cam.jpg");
    Form1->HostDir->setText("www/cam");
    Form1->HostFile->setText("live.jpg");
    Form1->Download->setChecked(true);
    Form1->TimeBetweenUploads->setText("25");
    Form1->Second->setChecked(true);
    Form1->Muuttunut->setChecked(true);
    Form2->Passive->setChecked(false);
    Form2->TlsRequired->setChecked(true);
    Form2->AtomicUpload->setChecked(false);
    const TJobSettings left = Shown();
    End();

    Start(Installed());
    EXPECT_TRUE(Shown() == left);
    EXPECT_TRUE(Form1->Download->isChecked());
    EXPECT_TRUE(Form1->Second->isChecked());
    EXPECT_FALSE(Form2->Passive->isChecked());
    EXPECT_TRUE(Form2->TlsRequired->isChecked());
    EXPECT_FALSE(Form2->AtomicUpload->isChecked());
    EXPECT_EQ(Form1->LocalDir->text(), "/home/anna/Pictures, \"cam\"/");
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{});
}

// Implicit TLS is a value of the same key; the next start shows it.
TEST_F(RememberedJob, ImplicitTlsIsKeptAsItsOwnChoice) {
    Start(Installed());
    Form2->TlsImplicit->setChecked(true);
    Settle();
    EXPECT_NE(ReadBytes(SettingsPath()).find("Encryption=implicit"), std::string::npos)
        << ReadBytes(SettingsPath());
    End();
    Start(Installed());
    EXPECT_TRUE(Form2->TlsImplicit->isChecked());
    EXPECT_FALSE(Form2->TlsOptional->isChecked());
}

// A change is in the file before the program ends: a crash or a power cut
// afterwards loses nothing the user had set.
TEST_F(RememberedJob, AChangeIsWrittenWithoutWaitingForTheEnd) {
    Start(Installed());
    Form1->HostFile->setText("live.jpg");
    Settle();
    EXPECT_EQ(TSettingsFile(SettingsPath().string()).Read().Job.HostFile, "live.jpg");
    Form1->Hour->setChecked(true);
    Settle();
    EXPECT_EQ(TSettingsFile(SettingsPath().string()).Read().Job.Unit, TIntervalUnit::Hour);
    Form2->Passive->setChecked(false);
    Settle();
    EXPECT_FALSE(TSettingsFile(SettingsPath().string()).Read().Job.Passive);
    Form2->TlsOff->setChecked(true);
    Settle();
    EXPECT_EQ(TSettingsFile(SettingsPath().string()).Read().Job.Encryption, TEncryption::Off);
    Form2->AtomicUpload->setChecked(false);
    Settle();
    EXPECT_FALSE(TSettingsFile(SettingsPath().string()).Read().Job.AtomicUpload);
}

// The password goes to no file of the program's, whatever the user does.
TEST_F(RememberedJob, ThePasswordIsInNoFile) {
    Start(Installed());
    Form2->HostName->setText("ftp.example.org");
    Form2->UserName->setText("anna");
    Form2->Password->setText("pw-3f9a-secret");
    Form2->Ok->click();
    Form1->LocalFile->setText("f.txt");
    Settle();
    End();
    for (const auto& entry : fs::recursive_directory_iterator(dir_))
        if (entry.is_regular_file()) {
            EXPECT_EQ(ReadBytes(entry.path()).find("pw-3f9a-secret"), std::string::npos) << entry.path();
        }
    EXPECT_TRUE(fs::exists(SettingsPath()));
}

// Reported once, in one box; the windows show the defaults; the first write
// replaces the file and keeps the damaged one aside.
TEST_F(RememberedJob, ADamagedFileIsReportedOnceAndReplacedByTheDefaults) {
    fs::create_directories(SettingsPath().parent_path());
    const std::string damaged = "[Job\nLocalDir=/half/\nPassiveMode=false\n";
    WriteBytes(SettingsPath(), damaged);
    WriteBytes(SettingsPath().parent_path() / "hostname.dat", "ftp.example.org\r\nanna\r\n");
    Start(Installed());
    EXPECT_EQ(BoxTexts(),
              std::vector<std::string>{"The settings file " + SettingsPath().string() +
                                       " cannot be used: it is damaged. The job starts from the defaults."});
    EXPECT_EQ(boxes_.at(0).Kind, vcl::TMessageKind::Error);
    EXPECT_TRUE(Shown() == TJobSettings{});
    Form1->HostFile->setText("x.jpg");
    Settle();
    Form1->HostFile->setText("y.jpg");
    Settle();
    EXPECT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(ReadBytes(SettingsPath().string() + ".damaged"), damaged);
    EXPECT_EQ(TSettingsFile(SettingsPath().string()).Read().Job.HostFile, "y.jpg");
    EXPECT_EQ(ReadBytes(SettingsPath().parent_path() / "hostname.dat"), "ftp.example.org\r\nanna\r\n")
        << "nothing else is lost";
    End();
    Start(Installed());
    EXPECT_EQ(boxes_.size(), 1u) << "a replaced file is not reported again";
}

TEST_F(RememberedJob, ValuesThatMakeNoSenseAreNamedOnceAndTheRestIsKept) {
    fs::create_directories(SettingsPath().parent_path());
    WriteBytes(SettingsPath(),
               "[Job]\nLocalFile=cam.jpg\nIntervalUnit=fortnight\n[Connection]\nPassiveMode=false\n");
    Start(Installed());
    EXPECT_EQ(BoxTexts(),
              std::vector<std::string>{"The settings file " + SettingsPath().string() +
                                       " holds values that make no sense (Job/IntervalUnit). They start "
                                       "from their defaults."});
    EXPECT_EQ(Form1->LocalFile->text(), "cam.jpg");
    EXPECT_TRUE(Form1->Minute->isChecked());
    EXPECT_FALSE(Form2->Passive->isChecked());
    End();
    EXPECT_EQ(TSettingsFile(SettingsPath().string()).Read().BadKeys, std::vector<std::string>{})
        << "the end writes a file that makes sense";
}

// A folder the user may not write: one box for the first failed write, none
// for the many after it, and the windows work on.
TEST_F(RememberedJob, AnUnwritableFolderIsReportedOnce) {
    const fs::path config = SettingsPath().parent_path();
    fs::create_directories(config);
    fs::permissions(home_, fs::perms::all);
    fs::permissions(home_ / ".config", fs::perms::all);
    // Group as others: the tests keep root's group while they take nobody's files.
    fs::permissions(config, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
    const TUnprivilegedFiles asNobody;
    Start(Installed());
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) {
        Form1->HostFile->setText(name);
        Settle();
    }
    Form2->Passive->setChecked(false);
    Settle();
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{"The settings could not be saved in " +
                                                   SettingsPath().string() + ": File access denied."});
    End();
    EXPECT_FALSE(fs::exists(SettingsPath()));
}

} // namespace
