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

// 64 hexadecimal digits as the file may hold them, and as they are kept.
const std::string kDigitsB = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
const std::string kFingerprintA =
    "AA:AA:AA:AA:AA:AA:AA:AA:AA:AA:AA:AA:AA:AA:AA:AA:AA:AA:AA:AA:AA:AA:AA:AA:AA:AA:AA:AA:AA:AA:AA:AA";
// The digits of kDigitsB in upper case with a colon between pairs. Tests write the one and expect
// the other, so the two change together.
const std::string kFingerprintB =
    "01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF";

// Gives each test a folder of its own with no settings file in it yet. Read() and Write() each
// build a new TSettingsFile on path_, so a test sees what reached the disk and not what an object
// still holds.
class SettingsFile : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // Parameterised tests have '/' in their names: one folder, not two.
        std::string name = "cadensend-settings-" + std::to_string(::getpid()) + "-" + info->name();
        // "GiveTheDefaultsOrTheJob/Empty" becomes "GiveTheDefaultsOrTheJob_Empty". With the slash
        // left in, TearDown() would remove the inner folder and leave the outer one behind.
        std::replace(name.begin(), name.end(), '/', '_');
        dir_ = fs::temp_directory_path() / name;
        // A run that was killed may have left a folder under the same process id and test name.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        path_ = dir_ / "cadensend.ini";
    }
    void TearDown() override {
        std::error_code ignored;
        // A test may have changed the folder's mode, and emptying a folder needs write and search
        // permission on it. Errors go to `ignored`, so cleaning up cannot throw.
        fs::permissions(dir_, fs::perms::owner_all, ignored);
        fs::remove_all(dir_, ignored);
    }

    TSettingsRead Read() const { return TSettingsFile(path_.string()).Read(); }
    void Write(const TJobSettings& job) const { TSettingsFile(path_.string()).Write(job); }

    // A job with every setting away from its default, in texts that INI
    // files have to quote or escape.
    static TJobSettings Unusual() {
        // A key that the writer or the reader drops comes back as its default, so a field left at
        // its default here would hide the loss. KnownHostsFile and PinnedHostKey are left out on
        // purpose: they are not written, and setting them would break the comparison after
        // reading.
        TJobSettings job;
        job.LocalDir = "/home/anna/My Pictures, \"best\"; #1 = @old/";
        job.LocalFile = "k\xc3\xa4mer\xc3\xa4 [1].jpg";
        // The blanks at both ends belong to the value and must not be trimmed.
        job.HostDir = " /www/cam ";
        // Must come back as one text: a bare comma makes a list, which is why the unquoted
        // "LocalFile=a, b" further down counts as a bad value.
        job.HostFile = "a,b";
        job.Download = true;
        // The interval is kept as the text it was given, so it need not be decimal digits.
        job.Interval = "$1F";
        job.Unit = TIntervalUnit::Second;
        job.OnlyIfChanged = true;
        job.Passive = false;
        job.RememberPassword = true;
        job.Encryption = TEncryption::Required;
        job.AtomicUpload = false;
        job.Verify = TVerification::Size;
        // More than 32 bits hold (4294967295 at most), so a narrower type anywhere on the way
        // would show.
        job.SpeedLimit = 9000000000;
        // Zero is a value of its own here and must not be taken for a missing key, which would
        // give 60.
        job.SpeedTime = 0;
        job.TrustedFingerprints = {{"ftp.example.org", kFingerprintA},
                                   {"files.example.net:2121", kFingerprintB}};
        job.TlsOffered = {"anna@ftp.example.org", "web cam@files.example.net:2121"};
        // Lists within a map: the comma inside a path must not split it in two, and the blank in
        // front of the second path must stay.
        job.LeftOvers = {{"anna@ftp.example.org", {"www/a,b.cadensend-part", " /www/cam /x.cadensend-part"}},
                         {"bo@files.example.net:2121", {"one.cadensend-part"}}};
        job.KeepInTray = true;
        job.InTrayNoticeGiven = true;
        job.Protocol = TProtocol::Sftp;
        job.IdentityFile = "/home/anna/.ssh/id, \"cam\"";
        // The second host starts with a bracket, as a section header does, and has colons in it;
        // the values hold the '+' and '/' of base64.
        job.TrustedHostKeys = {{"sftp.example.org", "SHA256:nThbg6kXUpJWGl7E1IGOCspRomTxdCARLviKw6E5SY8"},
                               {"[::1]:2222", "SHA256:47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU"}};
        job.Publishing.SettleSeconds = 17;
        job.Publishing.Utc = true;
        job.Publishing.Keep = 12;
        job.Publishing.AlsoAs = "/www/l\xc3\xa4test, \"cam\"; #1 = %H {name} %%20 [x]\\.jpg ";
        return job;
    }

    fs::path dir_;
    // Looked up at each Read() and Write(), so a test may point it elsewhere below dir_ and still
    // have it cleaned up.
    fs::path path_;
};

TEST_F(SettingsFile, EverySettingIsReadBackAsWritten) {
    Write(Unusual());
    const TSettingsRead read = Read();
    EXPECT_TRUE(read.Existed);
    EXPECT_EQ(read.Problem, "");
    EXPECT_EQ(read.BadKeys, std::vector<std::string>{});
    EXPECT_TRUE(read.Job == Unusual());
    // The bytes are checked too: a writer and a reader that share a wrong spelling would still
    // agree with each other.
    const std::string text = ReadBytes(path_);
    for (const char* line :
         {"Direction=download", "IntervalUnit=second", "OnlyIfChanged=true", "PassiveMode=false",
          "Encryption=required", "RememberPassword=true", "[Transfer]\nAtomicUpload=false", "Verify=size",
          "SpeedLimit=9000000000", "SpeedTime=0", "KeepInTray=true", "InTrayNoticeGiven=true"})
        EXPECT_NE(text.find(line), std::string::npos) << line << " in\n" << text;
}

// An FTP job's file is as an earlier version wrote it, and reads back as
// FTP; what serves one run (another known_hosts file, a pin) and the key's
// passphrase are never written.
TEST_F(SettingsFile, AnFtpJobWritesNoSshKeysAndRunOnlyFieldsStayOut) {
    TJobSettings job;
    job.KnownHostsFile = "/tmp/known_hosts";
    job.PinnedHostKey = "SHA256:nThbg6kXUpJWGl7E1IGOCspRomTxdCARLviKw6E5SY8";
    Write(job);
    std::string text = ReadBytes(path_);
    // The first three are names of keys; the last two would give away the values of the run-only
    // fields set above.
    for (const char* absent : {"Protocol", "IdentityFile", "TrustedHostKeys", "known_hosts", "SHA256"})
        EXPECT_EQ(text.find(absent), std::string::npos) << absent << " in\n" << text;
    EXPECT_EQ(Read().Job.Protocol, TProtocol::Ftp);

    job.Protocol = TProtocol::Sftp;
    Write(job);
    text = ReadBytes(path_);
    EXPECT_NE(text.find("Protocol=sftp"), std::string::npos) << text;
    // Over SFTP the pin would have a use, and still it stays out of the file.
    EXPECT_EQ(text.find("SHA256"), std::string::npos) << text;
    const TSettingsRead read = Read();
    EXPECT_EQ(read.Job.Protocol, TProtocol::Sftp);
    EXPECT_EQ(read.Job.KnownHostsFile, "");
    EXPECT_EQ(read.Job.PinnedHostKey, "");
}

TEST_F(SettingsFile, ANewUserGetsTheDefaults) {
    // A job as constructed, with no file involved. AMissingFileIsANewUsersAndNoProblem ties the
    // two together by expecting Read() to return just this.
    const TJobSettings defaults;
    EXPECT_TRUE(defaults.Passive) << "passive mode is what works behind a router";
    EXPECT_FALSE(defaults.RememberPassword);
    EXPECT_EQ(defaults.Encryption, TEncryption::Optional) << "explicit FTP over TLS if available";
    EXPECT_TRUE(defaults.AtomicUpload) << "a visitor never gets half a file";
    EXPECT_EQ(defaults.Verify, TVerification::Hash) << "no run counts as done for a file that did not arrive";
    EXPECT_EQ(defaults.Interval, "10");
    EXPECT_EQ(defaults.Unit, TIntervalUnit::Minute);
    EXPECT_FALSE(defaults.Download);
    EXPECT_FALSE(defaults.OnlyIfChanged);
    EXPECT_EQ(defaults.SpeedLimit, 1024) << "a stalled trickle ends; a slow line that works never does";
    EXPECT_EQ(defaults.SpeedTime, 60);
}

struct FileRow {
    const char* name;
    // A std::string, so that a row can hold NUL bytes.
    std::string bytes;
    std::string problem; // empty: the file is used
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in FileRow's namespace.
// Without it a row would be printed as raw bytes.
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
    // The expectation is derived from the row: a new row that parses and is not empty must set
    // LocalDir to /kept/ and no other known key to anything but its default.
    if (row.problem.empty() && !row.bytes.empty())
        expected.LocalDir = "/kept/";
    EXPECT_TRUE(read.Job == expected);
}

// BinaryGarbage gives its length, 15, because a string built from the bare literal would end at
// the leading NUL and repeat the Empty row. The names become parts of test names, so they keep to
// letters and digits.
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
    // Existed is what tells a missing file from an empty one: both give the defaults and no
    // problem.
    EXPECT_FALSE(read.Existed);
    EXPECT_EQ(read.Problem, "");
    EXPECT_TRUE(read.Job == TJobSettings{});
    EXPECT_FALSE(fs::exists(path_)) << "reading makes nothing";
}

TEST_F(SettingsFile, AFileTheUserMayNotReadSaysWhy) {
    Write(Unusual());
    fs::permissions(path_, fs::perms::owner_write);
    // Declared outside the block, so that the guard has ended before the expectations run.
    TSettingsRead read;
    {
        // Mode bits do not stop root from reading, so without the guard a run as root would get
        // the file.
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
                      "[Transfer]\n"
                      "AtomicUpload=on\n"
                      "Verify=sometimes\n"
                      "SpeedLimit=-1\n"
                      "SpeedTime=1e3\n"
                      "[TrustedCertificates]\n"
                      "good.example=" +
                          kDigitsB +
                          "\n"
                          "bad.example=not-a-fingerprint\n"
                          "short.example=abcd\n");
    const TSettingsRead read = Read();
    // The file as a whole parsed, so single bad values are reported in BadKeys and Problem stays
    // empty.
    EXPECT_EQ(read.Problem, "");
    // The order counts in this comparison. Of the booleans "yes", "1" and "on" are all refused,
    // and "1e3" is no number here. The unquoted comma turns LocalFile into a list.
    EXPECT_EQ(read.BadKeys, (std::vector<std::string>{"Job/LocalFile", "Job/Direction", "Job/IntervalUnit",
                                                      "Job/OnlyIfChanged", "Connection/Encryption",
                                                      "Connection/RememberPassword", "Transfer/AtomicUpload",
                                                      "Transfer/Verify", "Transfer/SpeedLimit",
                                                      "Transfer/SpeedTime", "TrustedCertificates/bad.example",
                                                      "TrustedCertificates/short.example"}));
    TJobSettings expected;
    expected.LocalDir = "/kept/";
    expected.Interval = "25";
    // Differs from the default, so it shows that the bad Encryption in the same section does not
    // take its neighbour along.
    expected.Passive = false;
    // The 64 plain digits come back in the colon spelling. The two bad hosts get no entry at all,
    // not an empty one.
    expected.TrustedFingerprints = {{"good.example", kFingerprintB}};
    EXPECT_TRUE(read.Job == expected);
    EXPECT_EQ(DescribeSettingsProblem("/x.ini", read),
              "The settings file /x.ini holds values that make no sense (Job/LocalFile, Job/Direction, "
              "Job/IntervalUnit, Job/OnlyIfChanged, Connection/Encryption, Connection/RememberPassword, "
              "Transfer/AtomicUpload, Transfer/Verify, Transfer/SpeedLimit, Transfer/SpeedTime, "
              "TrustedCertificates/bad.example, TrustedCertificates/short.example). "
              "They start from their "
              "defaults.");
}

// The spelling browsers show, which is also the TLS layer's.
TEST_F(SettingsFile, FingerprintsAreKeptInOneSpelling) {
    // The refused texts each break one rule: 63 digits, 65 digits, a "g" among 64 characters.
    // "0:123:..." and "01::23:...CDEF" still have 64 digits and the full 95 characters, so a check
    // that counts or strips colons would accept them; each colon has to stand between two pairs.
    const struct {
        std::string text;
        bool ok;
    } cases[] = {
        {kDigitsB, true},
        {kFingerprintB, true},
        {"01:23:45:67:89:ab:cd:ef:01:23:45:67:89:ab:cd:ef:01:23:45:67:89:ab:cd:ef:01:23:45:67:89:ab:cd:ef",
         true},
        {"01 23 45 67 89 AB CD EF 01 23 45 67 89 AB CD EF 01 23 45 67 89 AB CD EF 01 23 45 67 89 AB CD EF",
         true},
        {kDigitsB.substr(1), false},
        {kDigitsB + "0", false},
        {kDigitsB.substr(1) + "g", false},
        {"0:123:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF",
         false},
        {"01::23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CDEF",
         false},
        {kFingerprintB + ":", false},
        {":" + kFingerprintB, false},
    };
    for (const auto& c : cases) {
        // A refused text must leave the output argument as it was.
        std::string fingerprint = "unchanged";
        EXPECT_EQ(NormalFingerprint(c.text, fingerprint), c.ok) << c.text;
        EXPECT_EQ(fingerprint, c.ok ? kFingerprintB : "unchanged") << c.text;
    }
}

// An earlier version kept a list per host, adding each newly trusted one at
// the end: the last is the one still trusted, and writing keeps only it.
TEST_F(SettingsFile, OfSeveralFingerprintsForAHostTheLastTrustedIsKept) {
    // A and B each come last once, so taking the first or the greatest by sorting would fail. The
    // third row adds a duplicate and a comma with no blank after it.
    const struct {
        std::string list;
        std::string kept;
    } cases[] = {
        {kDigitsB + ", " + kFingerprintA, kFingerprintA},
        {kFingerprintA + ", " + kDigitsB, kFingerprintB},
        {kFingerprintA + "," + kFingerprintA + ", " + kFingerprintB, kFingerprintB},
    };
    for (const auto& c : cases) {
        WriteBytes(path_, "[TrustedCertificates]\nftp.example.org=" + c.list + "\n");
        TSettingsRead read = Read();
        EXPECT_EQ(read.BadKeys, std::vector<std::string>{}) << c.list;
        EXPECT_EQ(read.Job.TrustedFingerprints,
                  (std::map<std::string, std::string>{{"ftp.example.org", c.kept}}))
            << c.list;
        TSettingsFile(path_.string()).Write(read.Job);
        // The line ends on both sides pin the whole line, so nothing of the old list can remain on
        // it.
        EXPECT_NE(ReadBytes(path_).find("\nftp.example.org=" + c.kept + "\n"), std::string::npos)
            << ReadBytes(path_);
        EXPECT_EQ(Read().Job.TrustedFingerprints, read.Job.TrustedFingerprints);
    }
}

// A file that cannot be parsed would otherwise block every write; it is kept
// aside, byte for byte, and a good file takes its place.
TEST_F(SettingsFile, ADamagedFileIsSetAsideAndReplaced) {
    // The same missing bracket as in the UnclosedSection row, so Read() would call this file
    // damaged.
    const std::string damaged = "[Job\nLocalDir=/half/\n";
    WriteBytes(path_, damaged);
    Write(Unusual());
    EXPECT_EQ(ReadBytes(dir_ / "cadensend.ini.damaged"), damaged);
    const TSettingsRead read = Read();
    EXPECT_EQ(read.Problem, "");
    EXPECT_TRUE(read.Job == Unusual());
}

TEST_F(SettingsFile, KeysOfALaterVersionSurviveAWrite) {
    // AtomicUpload belongs under [Transfer]; under [Job] it is an unknown key. It must stay in the
    // file as true while the job reads back false, so the two must not be mixed up.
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
    // Both new levels are checked, since a folder made only on the way to the last one could
    // easily get a wider mode.
    for (const fs::path& folder : {dir_ / "a", dir_ / "a" / "b"}) {
        struct stat status {};
        ASSERT_EQ(::stat(folder.c_str(), &status), 0);
        // The mask drops the file type bits and keeps the set-id and sticky bits along with the
        // nine permission bits.
        EXPECT_EQ(status.st_mode & 07777, 0700u) << folder;
    }
    EXPECT_TRUE(Read().Job == Unusual());
}

struct UnwritableRow {
    const char* name;
    bool folderLocked; // else the file itself is read-only
};

TEST_F(SettingsFile, WhereItCannotBeWrittenTheDesignedErrorIsRaisedAndTheOldFileStays) {
    // Each row blocks one way of writing and leaves the other open. With the folder locked, the
    // file could still be written in place; with the file read-only, a rename over it would
    // succeed, as that needs rights on the folder only. Both must be refused.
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
        // Set last, once the old file is in place.
        fs::permissions(dir_, row.folderLocked ? readOnly : everyone);
        // Stays 0 if nothing is thrown, and the comparison below then fails.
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
