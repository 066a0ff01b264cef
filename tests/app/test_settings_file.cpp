// The settings file on its own: every key read back as written, the files a
// user or a crash may leave (missing, empty, damaged, unreadable, with values
// that make no sense), and writing where it cannot be written.
#include "AppFixture.h"
#include "UnprivilegedFiles.h"

#include "settingsfile.h"
#include "vcl/IoError.h"

#include <sys/stat.h>

using namespace apptest;

namespace {

const std::string kFingerprintA(64, 'a');
const std::string kFingerprintB = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

class SettingsFile : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = fs::temp_directory_path() /
               ("cadensend-settings-" + std::to_string(::getpid()) + "-" + info->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        path_ = dir_ / "cadensend.ini";
    }
    void TearDown() override {
        std::error_code ignored;
        fs::permissions(dir_, fs::perms::owner_all, ignored);
        fs::remove_all(dir_, ignored);
    }

    TSettingsRead Read() const { return TSettingsFile(path_.string()).Read(); }
    void Write(const TJobSettings& job) const { TSettingsFile(path_.string()).Write(job); }

    // A job with every setting away from its default, in texts that INI
    // files have to quote or escape.
    static TJobSettings Unusual() {
        TJobSettings job;
        job.LocalDir = "/home/anna/My Pictures, \"best\"; #1 = @old/";
        job.LocalFile = "k\xc3\xa4mer\xc3\xa4 [1].jpg";
        job.HostDir = " /www/cam ";
        job.HostFile = "a,b";
        job.Download = true;
        job.Interval = "$1F";
        job.Unit = TIntervalUnit::Second;
        job.OnlyIfChanged = true;
        job.Passive = false;
        job.RememberPassword = true;
        job.Encryption = TEncryption::Required;
        job.TrustedFingerprints = {{"ftp.example.org", {kFingerprintA}},
                                   {"files.example.net:2121", {kFingerprintA, kFingerprintB}}};
        return job;
    }

    fs::path dir_;
    fs::path path_;
};

TEST_F(SettingsFile, EverySettingIsReadBackAsWritten) {
    Write(Unusual());
    const TSettingsRead read = Read();
    EXPECT_TRUE(read.Existed);
    EXPECT_EQ(read.Problem, "");
    EXPECT_EQ(read.BadKeys, std::vector<std::string>{});
    EXPECT_TRUE(read.Job == Unusual());
    const std::string text = ReadBytes(path_);
    for (const char* line : {"Direction=download", "IntervalUnit=second", "OnlyIfChanged=true",
                             "PassiveMode=false", "Encryption=required", "RememberPassword=true"})
        EXPECT_NE(text.find(line), std::string::npos) << line << " in\n" << text;
}

TEST_F(SettingsFile, ANewUserGetsTheDefaults) {
    const TJobSettings defaults;
    EXPECT_TRUE(defaults.Passive) << "passive mode is what works behind a router";
    EXPECT_FALSE(defaults.RememberPassword);
    EXPECT_EQ(defaults.Encryption, TEncryption::Optional) << "explicit FTP over TLS if available";
    EXPECT_EQ(defaults.Interval, "10");
    EXPECT_EQ(defaults.Unit, TIntervalUnit::Minute);
    EXPECT_FALSE(defaults.Download);
    EXPECT_FALSE(defaults.OnlyIfChanged);
}

struct FileRow {
    const char* name;
    std::string bytes;
    std::string problem; // empty: the file is used
};

void PrintTo(const FileRow& row, std::ostream* out) {
    *out << row.name;
}

class SettingsFileRows : public SettingsFile, public ::testing::WithParamInterface<FileRow> {};

// What cannot be parsed is not used at all: half of a damaged file is no
// better guide to the job than the defaults.
TEST_P(SettingsFileRows, GiveTheDefaultsOrTheJob) {
    const FileRow& row = GetParam();
    WriteBytes(path_, row.bytes);
    const TSettingsRead read = Read();
    EXPECT_EQ(read.Problem, row.problem);
    EXPECT_EQ(read.BadKeys, std::vector<std::string>{});
    TJobSettings expected;
    if (row.problem.empty() && !row.bytes.empty())
        expected.LocalDir = "/kept/";
    EXPECT_TRUE(read.Job == expected);
}

INSTANTIATE_TEST_SUITE_P(
    Files, SettingsFileRows,
    ::testing::Values(
        FileRow{"Empty", "", ""}, FileRow{"OnlySomeKeys", "[Job]\nLocalDir=/kept/\n", ""},
        FileRow{"UnknownKeysOfALaterVersion", "[Job]\nLocalDir=/kept/\n[Tray]\nKeepRunning=true\n", ""},
        FileRow{"CrLfLines", "[Job]\r\nLocalDir=/kept/\r\n", ""},
        FileRow{"UnclosedSection", "[Job\nLocalDir=/kept/\n", "it is damaged"},
        FileRow{"LineWithoutEquals", "[Job]\nLocalDir=/kept/\nthis is no setting\n", "it is damaged"},
        FileRow{"BinaryGarbage", std::string("\x00\x01\x02\xff\xfe[\x80\n=\n[[]]\n", 15), "it is damaged"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SettingsFile, AMissingFileIsANewUsersAndNoProblem) {
    const TSettingsRead read = Read();
    EXPECT_FALSE(read.Existed);
    EXPECT_EQ(read.Problem, "");
    EXPECT_TRUE(read.Job == TJobSettings{});
    EXPECT_FALSE(fs::exists(path_)) << "reading makes nothing";
}

TEST_F(SettingsFile, AFileTheUserMayNotReadSaysWhy) {
    Write(Unusual());
    fs::permissions(path_, fs::perms::owner_write);
    TSettingsRead read;
    {
        const TUnprivilegedFiles asNobody;
        read = Read();
    }
    EXPECT_EQ(read.Problem, "File access denied");
    EXPECT_TRUE(read.Job == TJobSettings{});
}

// Each value that makes no sense takes its default; the others are kept.
TEST_F(SettingsFile, ValuesThatMakeNoSenseTakeTheirDefaultsAndAreNamed) {
    WriteBytes(path_, "[Job]\n"
                      "LocalDir=/kept/\n"
                      "LocalFile=a, b\n"
                      "Direction=sideways\n"
                      "Interval=25\n"
                      "IntervalUnit=fortnight\n"
                      "OnlyIfChanged=yes\n"
                      "[Connection]\n"
                      "PassiveMode=false\n"
                      "Encryption=maybe\n"
                      "RememberPassword=1\n"
                      "[TrustedCertificates]\n"
                      "good.example=" +
                          kFingerprintB +
                          "\n"
                          "bad.example=not-a-fingerprint\n"
                          "short.example=abcd\n");
    const TSettingsRead read = Read();
    EXPECT_EQ(read.Problem, "");
    EXPECT_EQ(read.BadKeys, (std::vector<std::string>{
                                "Job/LocalFile", "Job/Direction", "Job/IntervalUnit", "Job/OnlyIfChanged",
                                "Connection/Encryption", "Connection/RememberPassword",
                                "TrustedCertificates/bad.example", "TrustedCertificates/short.example"}));
    TJobSettings expected;
    expected.LocalDir = "/kept/";
    expected.Interval = "25";
    expected.Passive = false;
    expected.TrustedFingerprints = {{"good.example", {kFingerprintB}}};
    EXPECT_TRUE(read.Job == expected);
    EXPECT_EQ(DescribeSettingsProblem("/x.ini", read),
              "The settings file /x.ini holds values that make no sense (Job/LocalFile, Job/Direction, "
              "Job/IntervalUnit, Job/OnlyIfChanged, Connection/Encryption, Connection/RememberPassword, "
              "TrustedCertificates/bad.example, TrustedCertificates/short.example). They start from their "
              "defaults.");
}

TEST_F(SettingsFile, FingerprintsAreKeptInOneSpelling) {
    const struct {
        std::string text;
        bool ok;
    } cases[] = {
        {std::string(64, 'A'), true},
        {"AA:BB:CC:DD:EE:FF:00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00:11:22:33:44:55:66:77:88:99",
         true},
        {std::string(63, 'a'), false},
        {std::string(65, 'a'), false},
        {std::string(63, 'a') + "g", false},
        {"AABB:CC:DD:EE:FF:00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00:11:22:33:44:55:66:77:88:99:",
         false},
    };
    for (const auto& c : cases) {
        std::string fingerprint;
        EXPECT_EQ(NormalFingerprint(c.text, fingerprint), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(fingerprint.size(), 64u);
        }
    }
    WriteBytes(path_,
               "[TrustedCertificates]\nftp.example.org=" + std::string(64, 'A') +
                   ", AA:BB:CC:DD:EE:FF:00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00:11:22:33:44:55:66:"
                   "77:88:99\n");
    const TSettingsRead read = Read();
    EXPECT_EQ(read.BadKeys, std::vector<std::string>{});
    const std::vector<std::string> expected = {
        std::string(64, 'a'), "aabbccddeeff00112233445566778899aabbccddeeff00112233445566778899"};
    EXPECT_EQ(read.Job.TrustedFingerprints.at("ftp.example.org"), expected);
}

// A file that cannot be parsed would otherwise block every write; it is kept
// aside, byte for byte, and a good file takes its place.
TEST_F(SettingsFile, ADamagedFileIsSetAsideAndReplaced) {
    const std::string damaged = "[Job\nLocalDir=/half/\n";
    WriteBytes(path_, damaged);
    Write(Unusual());
    EXPECT_EQ(ReadBytes(dir_ / "cadensend.ini.damaged"), damaged);
    const TSettingsRead read = Read();
    EXPECT_EQ(read.Problem, "");
    EXPECT_TRUE(read.Job == Unusual());
}

TEST_F(SettingsFile, KeysOfALaterVersionSurviveAWrite) {
    WriteBytes(path_, "[Job]\nLocalDir=/old/\nAtomicUpload=true\n[Tray]\nKeepRunning=true\n");
    Write(Unusual());
    const std::string text = ReadBytes(path_);
    EXPECT_NE(text.find("AtomicUpload=true"), std::string::npos) << text;
    EXPECT_NE(text.find("[Tray]\nKeepRunning=true"), std::string::npos) << text;
    EXPECT_TRUE(Read().Job == Unusual());
}

TEST_F(SettingsFile, AMissingFolderIsMadeWithMode0700) {
    path_ = dir_ / "a" / "b" / "cadensend.ini";
    Write(Unusual());
    for (const fs::path& folder : {dir_ / "a", dir_ / "a" / "b"}) {
        struct stat status {};
        ASSERT_EQ(::stat(folder.c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, 0700u) << folder;
    }
    EXPECT_TRUE(Read().Job == Unusual());
}

struct UnwritableRow {
    const char* name;
    bool folderLocked; // else the file itself is read-only
};

TEST_F(SettingsFile, WhereItCannotBeWrittenTheDesignedErrorIsRaisedAndTheOldFileStays) {
    for (const UnwritableRow row : {UnwritableRow{"folder", true}, UnwritableRow{"file", false}}) {
        SCOPED_TRACE(row.name);
        // Group as others: the tests keep root's group while they take nobody's files.
        const fs::perms everyone = fs::perms::owner_all | fs::perms::group_all | fs::perms::others_all;
        const fs::perms readOnly = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec;
        fs::permissions(dir_, everyone);
        std::error_code ignored;
        fs::remove(path_, ignored);
        WriteBytes(path_, "[Job]\nLocalDir=/before/\n");
        fs::permissions(path_, row.folderLocked
                                   ? fs::perms::all
                                   : fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
        fs::permissions(dir_, row.folderLocked ? readOnly : everyone);
        int error = 0;
        {
            const TUnprivilegedFiles asNobody;
            try {
                Write(Unusual());
            } catch (const vcl::EInOutError& failure) {
                error = failure.ErrorCode;
            }
        }
        EXPECT_EQ(error, vcl::kIoAccessDenied);
        EXPECT_EQ(ReadBytes(path_), "[Job]\nLocalDir=/before/\n");
    }
}

} // namespace
