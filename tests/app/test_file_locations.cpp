// Where the program's files live: beside a executable whose folder the user
// may write, else in the XDG base directories, with the folders made 0700
// when a file is first written and the designed I/O errors when they cannot
// be made.
#include "ProgramRunFixture.h"
#include "UnprivilegedFiles.h"

#include "HelpText.h"
#include "helppisivu_formi.h"
#include "hostfile.h"
#include "statefile.h"

#include <QFocusEvent>

#include <pwd.h>
#include <sys/stat.h>

using namespace apptest;

namespace {

struct LocationRow {
    const char* name;
    TEnv env;
    std::string config;
    std::string state;
    std::string data;
    std::string home;
};

void PrintTo(const LocationRow& row, std::ostream* out) {
    *out << row.name;
}

std::string PasswordEntryHome() {
    const struct passwd* entry = ::getpwuid(::getuid());
    return entry != nullptr ? entry->pw_dir : "";
}

std::vector<LocationRow> LocationRows() {
    const std::string pw = PasswordEntryHome();
    return {
        {"XdgUnset",
         {{"HOME", "/home/u"}},
         "/home/u/.config/cadensend/",
         "/home/u/.local/state/cadensend/",
         "/home/u/.local/share/cadensend/",
         "/home/u"},
        {"XdgSet",
         {{"HOME", "/home/u"},
          {"XDG_CONFIG_HOME", "/cfg"},
          {"XDG_STATE_HOME", "/var/st"},
          {"XDG_DATA_HOME", "/d/share"}},
         "/cfg/cadensend/",
         "/var/st/cadensend/",
         "/d/share/cadensend/",
         "/home/u"},
        {"XdgWithTrailingSlashes",
         {{"HOME", "/home/u/"}, {"XDG_CONFIG_HOME", "/cfg//"}},
         "/cfg/cadensend/",
         "/home/u/.local/state/cadensend/",
         "/home/u/.local/share/cadensend/",
         "/home/u"},
        {"XdgEmpty",
         {{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", ""}, {"XDG_STATE_HOME", ""}, {"XDG_DATA_HOME", ""}},
         "/home/u/.config/cadensend/",
         "/home/u/.local/state/cadensend/",
         "/home/u/.local/share/cadensend/",
         "/home/u"},
        {"XdgRelativeIsIgnored",
         {{"HOME", "/home/u"},
          {"XDG_CONFIG_HOME", "cfg"},
          {"XDG_STATE_HOME", "./st"},
          {"XDG_DATA_HOME", "~/d"}},
         "/home/u/.config/cadensend/",
         "/home/u/.local/state/cadensend/",
         "/home/u/.local/share/cadensend/",
         "/home/u"},
        {"HomeUnset",
         {},
         pw + "/.config/cadensend/",
         pw + "/.local/state/cadensend/",
         pw + "/.local/share/cadensend/",
         pw},
        {"HomeRelative",
         {{"HOME", "u"}},
         pw + "/.config/cadensend/",
         pw + "/.local/state/cadensend/",
         pw + "/.local/share/cadensend/",
         pw},
        {"HomeThatDoesNotExist",
         {{"HOME", "/nonexistent/u"}},
         "/nonexistent/u/.config/cadensend/",
         "/nonexistent/u/.local/state/cadensend/",
         "/nonexistent/u/.local/share/cadensend/",
         "/nonexistent/u"},
    };
}

class InstalledLocations : public ::testing::TestWithParam<LocationRow> {};

// /usr/bin stands for a folder the user may not write: root may, but it is a
// program folder all the same.
TEST_P(InstalledLocations, FollowTheXdgBaseDirectories) {
    const LocationRow& row = GetParam();
    const TFileLocations chosen = ChooseFileLocations("/usr/bin", LookUpIn(row.env));
    EXPECT_FALSE(chosen.BesideExecutable);
    EXPECT_EQ(chosen.ConfigDir, row.config);
    EXPECT_EQ(chosen.StateDir, row.state);
    EXPECT_EQ(chosen.DataDir, row.data);
    EXPECT_EQ(chosen.Home, row.home);
}

INSTANTIATE_TEST_SUITE_P(Environment, InstalledLocations, ::testing::ValuesIn(LocationRows()),
                         [](const auto& info) { return std::string(info.param.name); });

class FileLocationsFixture : public ProgramRunFixture {};

TEST_F(FileLocationsFixture, AFolderTheUserMayWriteKeepsTheFilesBesideTheExecutable) {
    const TEnv env = {{"HOME", home_.string()}, {"XDG_CONFIG_HOME", (dir_ / "cfg").string()}};
    const std::string exe = dir_.string();
    const TFileLocations chosen = ChooseFileLocations(exe, LookUpIn(env));
    EXPECT_TRUE(chosen.BesideExecutable);
    EXPECT_EQ(chosen.ConfigDir, exe + "/");
    EXPECT_EQ(chosen.StateDir, exe + "/");
    EXPECT_EQ(chosen.DataDir, exe + "/");
    EXPECT_EQ(chosen.Home, "");
}

// The same folder is not the user's once the files are opened as nobody.
TEST_F(FileLocationsFixture, AFolderTheUserMayNotWriteSendsThemToTheXdgFolders) {
    const TEnv env = {{"HOME", home_.string()}};
    TFileLocations chosen;
    {
        const TUnprivilegedFiles asNobody;
        chosen = ChooseFileLocations(dir_.string(), LookUpIn(env));
    }
    EXPECT_FALSE(chosen.BesideExecutable);
    EXPECT_EQ(chosen.ConfigDir, home_.string() + "/.config/cadensend/");
}

// Each file goes to its own folder, made with mode 0700 when it is first
// written; nothing lands beside the executable.
TEST_F(FileLocationsFixture, EachFileIsWrittenInItsXdgFolder) {
    Start(Installed());
    Form2->HostName->setText("ftp.example.org");
    Form2->UserName->setText("anna");
    Form2->Ok->click();
    WriteBytes(dir_ / "cam.jpg", "picture");
    Form1->LocalDir->setText(QString::fromStdString(dir_.string()));
    Form1->LocalFile->setText("cam.jpg");
    Form1->LocalFileExit(Form1->LocalFile);
    HelppiSivu->FormActivate(HelppiSivu);
    Settle();
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{});

    const fs::path config = home_ / ".config" / "cadensend";
    const fs::path state = home_ / ".local" / "state" / "cadensend";
    const fs::path data = home_ / ".local" / "share" / "cadensend";
    EXPECT_EQ(ReadBytes(config / "hostname.dat"), "ftp.example.org\r\nanna\r\n");
    const std::string age = std::to_string(vcl::FileAge((dir_ / "cam.jpg").string()));
    EXPECT_EQ(ReadBytes(state / "cadensend.dat").substr(0, age.size() + 2), age + "\r\n");
    std::string help;
    for (const std::string& line : BuiltInHelpLines())
        help += line + "\r\n";
    EXPECT_TRUE(ReadBytes(data / "help.txt") == help);
    EXPECT_TRUE(fs::exists(config / "cadensend.ini")) << "the changed job is written";
    for (const fs::path& folder :
         {config, state, data, home_ / ".config", home_ / ".local", home_ / ".local" / "state"}) {
        struct stat status {};
        ASSERT_EQ(::stat(folder.c_str(), &status), 0) << folder;
        EXPECT_EQ(status.st_mode & 07777, 0700u) << folder;
    }
    for (const char* name : {"hostname.dat", "cadensend.dat", "help.txt", "cadensend.ini"})
        EXPECT_FALSE(fs::exists(fs::path("/usr/bin") / name)) << name;
}

// An existing folder keeps the mode its owner gave it.
TEST_F(FileLocationsFixture, AnExistingFolderKeepsItsMode) {
    fs::create_directories(home_ / ".config");
    fs::permissions(home_ / ".config", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                           fs::perms::others_read | fs::perms::others_exec);
    Start(Installed());
    Form2->HostName->setText("h");
    Form2->UserName->setText("u");
    Form2->Ok->click();
    struct stat status {};
    ASSERT_EQ(::stat((home_ / ".config").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0755u);
    EXPECT_EQ(ReadBytes(home_ / ".config" / "cadensend" / "hostname.dat"), "h\r\nu\r\n");
}

// A home folder that does not exist (a service account's /nonexistent) is
// not made: the program starts from the defaults, and each file it writes
// fails with the designed text. Nothing crashes, and the settings failure
// comes once.
TEST_F(FileLocationsFixture, AHomeThatDoesNotExistIsNotMadeAndEveryWriteSaysSo) {
    const fs::path missing = dir_ / "missing-home";
    Start(Installed({{"HOME", missing.string()}}));
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{}) << "reading nothing is no failure";
    EXPECT_TRUE(Form2->Passive->isChecked());

    Form2->ShowDialog();
    Form2->HostName->setText("h");
    Form2->UserName->setText("u");
    Form2->Ok->click();
    Settle();
    WriteBytes(dir_ / "f.txt", "x");
    Form1->LocalDir->setText(QString::fromStdString(dir_.string()));
    Form1->LocalFile->setText("f.txt");
    QFocusEvent focusOut(QEvent::FocusOut, Qt::MouseFocusReason);
    QApplication::sendEvent(Form1->LocalFile, &focusOut);
    // The record is kept in memory: the status says so, no box.
    EXPECT_EQ(vcl::ToStd(Form1->StatusBar->text()),
              "Cannot write " + (missing / ".local" / "state" / "cadensend" / "cadensend.dat").string() +
                  ": No such file or directory; the file's stamp is kept in memory.");
    Settle();
    Form1->HostFile->setText("g.txt");
    Settle();
    const std::string settings = (missing / ".config" / "cadensend" / "cadensend.ini").string();
    EXPECT_EQ(BoxTexts(), (std::vector<std::string>{"File not found.", "The settings could not be saved in " +
                                                                           settings + ": File not found."}));
    EXPECT_TRUE(Form2->isVisible()) << "the dialog stays, as for any host file that cannot be written";
    End();
    EXPECT_FALSE(fs::exists(missing));
}

// XDG_CONFIG_HOME below a folder the user may not write: the folder cannot
// be made, and "&Ok" says so as for any host file that cannot be written.
TEST_F(FileLocationsFixture, AFolderThatCannotBeMadeGivesTheIoErrorBox) {
    const fs::path locked = dir_ / "locked";
    fs::create_directories(locked);
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    Start(Installed({{"XDG_CONFIG_HOME", (locked / "config").string()}}));
    Form2->ShowDialog();
    Form2->HostName->setText("h");
    Form2->UserName->setText("u");
    {
        const TUnprivilegedFiles asNobody;
        Form2->Ok->click();
    }
    EXPECT_EQ(BoxTexts().at(0), "File access denied.");
    EXPECT_TRUE(Form2->isVisible());
    EXPECT_FALSE(fs::exists(locked / "config"));
}

} // namespace
