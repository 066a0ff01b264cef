// The program's own files (state, configuration, help, history) may be
// written by root: a symbolic link planted at one of their names must never
// lead a write, or a read, to the file it points to. Each is replaced by a
// regular file; the link's target, outside the program's folder, is left as
// it was, or not made when it did not exist. The tests run as root.
#include "AppFixture.h"

#include "HelpText.h"
#include "helppisivu_formi.h"
#include "historyline.h"
#include "historylog.h"
#include "hostfile.h"
#include "hosttiedot.h"
#include "settingsfile.h"
#include "statefile.h"

#include <QPlainTextEdit>

#include <functional>
#include <sys/stat.h>

using namespace apptest;

namespace {

TRunRecord ARun(const std::string& text) {
    TRunRecord record;
    record.Start = 1740834309;
    record.Host = "ftp.example.org";
    record.LocalFile = "/srv/cam.jpg";
    record.ServerFile = "cam.jpg";
    record.Result = TRunResult::Ok;
    record.Text = text;
    return record;
}

std::string BuiltInHelp() {
    std::string text;
    for (const std::string& line : BuiltInHelpLines())
        text += line + "\r\n";
    return text;
}

class OwnFiles : public AppFixture {
protected:
    void SetUp() override {
        AppFixture::SetUp();
        outside_ = exeDir_.string() + "-outside";
        fs::remove_all(outside_);
        fs::create_directories(outside_);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(outside_, ignored);
        AppFixture::TearDown();
    }

    // A link at NAME beside the executable to a file outside, which exists
    // with a text of its own when `targetExists`.
    fs::path Plant(const std::string& name, bool targetExists) {
        const fs::path target = outside_ / (name + ".target");
        fs::remove(target);
        if (targetExists) {
            WriteBytes(target, kPrecious);
            fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                        fs::perms::others_read);
        }
        fs::remove(exeDir_ / name);
        fs::create_symlink(target, exeDir_ / name);
        return target;
    }

    static mode_t ModeOf(const fs::path& path) {
        struct stat status {};
        return ::lstat(path.c_str(), &status) == 0 ? status.st_mode : 0;
    }

    static constexpr const char* kPrecious = "[Job]\nnot the program's\n";
    fs::path outside_;
};

struct WriteRow {
    const char* name;
    // Does what makes the program write the file.
    std::function<void(const fs::path& exeDir)> write;
    // What the regular file holds afterwards, at least at its start.
    std::function<std::string(const fs::path& exeDir)> content;
    mode_t mode;
};

std::vector<WriteRow> WriteRows() {
    return {
        {"cadensend.dat",
         [](const fs::path& exeDir) {
             WriteBytes(exeDir / "cam.jpg", "picture");
             Form1->LocalDir->setText(QString::fromStdString(exeDir.string()));
             Form1->LocalFile->setText("cam.jpg");
             // What a run that moved the file records.
             Form1->RunLocalFileCheck(TRecordRule::Take);
         },
         [](const fs::path& exeDir) {
             return std::to_string(vcl::FileAge((exeDir / "cam.jpg").string())) + "\r\n";
         },
         0600},
        {"hostname.dat",
         [](const fs::path&) {
             Form2->HostName->setText("ftp.example.org");
             Form2->UserName->setText("anna");
             Form2->Ok->click();
         },
         [](const fs::path&) { return std::string("ftp.example.org\r\nanna\r\n"); }, 0600},
        {"cadensend.ini", [](const fs::path&) { TSettingsFile(SettingsFilePath()).Write(TJobSettings{}); },
         [](const fs::path&) { return std::string("[Connection]"); }, 0600},
        {"cadensend.ini.damaged",
         [](const fs::path& exeDir) {
             WriteBytes(exeDir / "cadensend.ini", "[Job\nLocalDir=/half/\n");
             TSettingsFile(SettingsFilePath()).Write(TJobSettings{});
         },
         [](const fs::path&) { return std::string("[Job\nLocalDir=/half/\n"); }, 0},
        {"help.txt", [](const fs::path&) { HelppiSivu->FormActivate(HelppiSivu); },
         [](const fs::path&) { return BuiltInHelp(); }, 0644},
        {"cadensend.log",
         [](const fs::path&) {
             std::string problem;
             EXPECT_TRUE(THistoryLog(HistoryFilePath()).Append(ARun("Upload completed."), problem))
                 << problem;
         },
         [](const fs::path&) { return FormatHistoryLine(ARun("Upload completed.")) + "\n"; }, 0600},
        // The rotation moves the file onto the name of the link.
        {"cadensend.log.1",
         [](const fs::path& exeDir) {
             WriteBytes(exeDir / "cadensend.log", FormatHistoryLine(ARun("first")) + "\n");
             std::string problem;
             EXPECT_TRUE(THistoryLog(HistoryFilePath(), 10).Append(ARun("second"), problem)) << problem;
         },
         [](const fs::path&) { return FormatHistoryLine(ARun("first")) + "\n"; }, 0},
    };
}

TEST_F(OwnFiles, ALinkPlantedAtAFileTheProgramWritesIsReplacedAndItsTargetLeftAlone) {
    for (const WriteRow& row : WriteRows()) {
        for (const bool targetExists : {true, false}) {
            SCOPED_TRACE(std::string(row.name) + (targetExists ? ", target exists" : ", dangling link"));
            const fs::path target = Plant(row.name, targetExists);
            row.write(exeDir_);
            const fs::path name = exeDir_ / row.name;
            EXPECT_TRUE(S_ISREG(ModeOf(name))) << "a regular file in place of the link";
            const std::string expected = row.content(exeDir_);
            EXPECT_EQ(ReadBytes(name).substr(0, expected.size()), expected);
            if (row.mode != 0) {
                EXPECT_EQ(ModeOf(name) & 07777, row.mode);
            }
            if (targetExists) {
                EXPECT_EQ(ReadBytes(target), kPrecious);
                EXPECT_EQ(ModeOf(target) & 07777, 0644u);
            } else {
                EXPECT_FALSE(fs::exists(fs::symlink_status(target))) << "the target is not made";
            }
            EXPECT_EQ(BoxTexts(), std::vector<std::string>{});
            boxes_.clear();
            for (const char* leftover :
                 {"cadensend.dat", "hostname.dat", "cadensend.ini", "cadensend.ini.damaged", "help.txt",
                  "cadensend.log", "cadensend.log.1", "cadensend.log.2"})
                fs::remove(exeDir_ / leftover);
        }
    }
    for (const auto& entry : fs::directory_iterator(exeDir_))
        EXPECT_NE(entry.path().filename().string().substr(0, 1), ".")
            << "temporary file left: " << entry.path();
}

// Read back, a link is no file of the program's: the host file reads as
// missing, the settings file says why it is not used, the help window
// shows the built-in text and the history leaves the target's lines out.
TEST_F(OwnFiles, ALinkPlantedAtAFileTheProgramReadsIsNotFollowed) {
    Plant("hostname.dat", true);
    WriteBytes(outside_ / "hostname.dat.target", "secret.example.org\r\nroot\r\n");
    std::string host = "kept";
    std::string user = "kept";
    EXPECT_FALSE(ReadHostFile(host, user));
    EXPECT_EQ(host + user, "keptkept");

    Plant("cadensend.ini", true);
    const TSettingsRead read = TSettingsFile(SettingsFilePath()).Read();
    EXPECT_EQ(read.Problem, "it is a symbolic link, which is not followed");

    Plant("help.txt", true);
    HelppiSivu->FormActivate(HelppiSivu);
    EXPECT_EQ(HelppiSivu->HelppiMemo->toPlainText().toStdString().find("not the program's"),
              std::string::npos);
    EXPECT_EQ(ReadBytes(exeDir_ / "help.txt"), BuiltInHelp());

    Plant("cadensend.log.1", true);
    WriteBytes(outside_ / "cadensend.log.1.target", FormatHistoryLine(ARun("someone else's")) + "\n");
    WriteBytes(exeDir_ / "cadensend.log", FormatHistoryLine(ARun("ours")) + "\n");
    const std::vector<TRunRecord> runs = THistoryLog(HistoryFilePath()).Recent(10);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].Text, "ours");
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{});
}

// Only the last component is guarded: a folder that is itself a link (a
// user's deliberately linked configuration) works as any other.
TEST_F(OwnFiles, AFolderThatIsALinkIsUsedAsAnyOther) {
    const fs::path real = outside_ / "real";
    fs::create_directories(real);
    const fs::path linked = outside_ / "linked";
    fs::create_directory_symlink(real, linked);
    vcl::SetExeDirectory(linked.string() + "/");
    Form2->HostName->setText("h");
    Form2->UserName->setText("u");
    Form2->Ok->click();
    WriteBytes(real / "f.txt", "x");
    Form1->LocalDir->setText(QString::fromStdString(real.string()));
    Form1->LocalFile->setText("f.txt");
    Form1->LocalFileExit(Form1->LocalFile);
    HelppiSivu->FormActivate(HelppiSivu);
    EXPECT_EQ(ReadBytes(real / "hostname.dat"), "h\r\nu\r\n");
    EXPECT_EQ(ReadStateFile().Path, (real / "f.txt").string());
    EXPECT_EQ(ReadBytes(real / "help.txt"), BuiltInHelp());
    std::string host;
    std::string user;
    EXPECT_TRUE(ReadHostFile(host, user));
    EXPECT_EQ(host, "h");
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{});
}

} // namespace
