// The command line of a run without windows: the job's fields, the password
// file and the settings file as the program reads them, every value it
// cannot use refused with a reason and exit code 2, and fields given for
// one run never written to the files the next run reads.
#include "ProgramRunFixture.h"

#include "commandline.h"
#include "hostfile.h"
#include "jobwindows.h"

#include <sstream>

using namespace apptest;

namespace {

// Keeps the two output streams apart, so that a test can tell a refusal written to the error
// stream from help text written to the ordinary one.
struct TParsed {
    TCommandLine Line;
    std::string Out;
    std::string Err;
};

// Runs the real parser on the given words. They are taken by value because the program's name is
// put in front of them and the parser gets writable pointers into the strings themselves.
TParsed Parse(std::vector<std::string> words) {
    // The name takes the place of argv[0]. It has to go in before the pointers are collected
    // below, since inserting moves the strings and would leave earlier pointers dangling.
    words.insert(words.begin(), "cadensend");
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    std::ostringstream out;
    std::ostringstream err;
    TParsed parsed;
    parsed.Line = ReadCommandLine(static_cast<int>(argv.size()), argv.data(), out, err);
    parsed.Out = out.str();
    parsed.Err = err.str();
    return parsed;
}

class RunOptions : public ProgramRunFixture {
protected:
    // Writes a file into the test's own folder. The default mode is 0600, which the check on
    // password files accepts; a test that wants a refusal passes a wider mode.
    fs::path PrivateFile(const std::string& name, const std::string& content,
                         fs::perms perms = fs::perms::owner_read | fs::perms::owner_write) {
        const fs::path path = dir_ / name;
        WriteBytes(path, content);
        // Replaces the mode the file was created with, so the umask of whoever runs the tests has
        // no influence on the result.
        fs::permissions(path, perms);
        return path;
    }
};

// One long command line is compared with a complete TJobOverrides, so a field that is set without
// being asked for fails the test just as a missing one does.
TEST_F(RunOptions, EveryJobFieldHasAnOption) {
    const TParsed parsed = Parse({"--headless", "--once",        "--host",   "ftp.example.org:2121",
                                  "--user",     "cam",           "--dir",    "www/cam",
                                  "--remote",   "live.jpg",      "--local",  "/srv/pics/cam.jpg",
                                  "--download", "--every",       "5m",       "--only-if-changed",
                                  "--active",   "--tls",         "required", "--verify",
                                  "size",       "--speed-limit", "0",        "--speed-time",
                                  "600"});
    // A refused line ends the test here and shows the parser's own message, instead of a row of
    // failures about fields that were never filled.
    ASSERT_FALSE(parsed.Line.Exit) << parsed.Err;
    const TRunOptions& run = parsed.Line.Run;
    EXPECT_TRUE(run.Headless);
    EXPECT_TRUE(run.Once);
    TJobOverrides wanted;
    wanted.HostName = "ftp.example.org:2121";
    wanted.UserName = "cam";
    wanted.HostDir = "www/cam";
    wanted.HostFile = "live.jpg";
    // The path of --local is split after its last slash: "/srv/pics/cam.jpg" gives the folder
    // "/srv/pics/", slash included, and the file "cam.jpg". The test does not create the file.
    wanted.LocalDir = "/srv/pics/";
    wanted.LocalFile = "cam.jpg";
    wanted.Download = true;
    // The number stays text, as in the window's edit field, and the letter becomes the unit: "5m"
    // gives "5" and Minute.
    wanted.Interval = "5";
    wanted.Unit = TIntervalUnit::Minute;
    wanted.OnlyIfChanged = true;
    wanted.Passive = false;
    wanted.Encryption = TEncryption::Required;
    wanted.Verify = TVerification::Size;
    // Zero is a value like any other here. It must arrive as a field that is set, or the
    // remembered job's limit would stay in force.
    wanted.SpeedLimit = 0;
    wanted.SpeedTime = 600;
    EXPECT_TRUE(run.Job == wanted);
}

// What is not given stays the remembered job's; the unit of --every is
// seconds unless it says otherwise, and a relative local path is taken from
// the current folder.
TEST_F(RunOptions, SftpOptions) {
    const fs::path key = dir_ / "id_ed25519";
    // The file has to exist, because --identity refuses a path that names no key file. Its content
    // is no real key, so parsing succeeds without one.
    WriteBytes(key, "a key");
    const TParsed parsed = Parse({"--protocol", "sftp", "--identity", key.string(), "--known-hosts", "hosts",
                                  "--pin", "nThbg6kXUpJWGl7E1IGOCspRomTxdCARLviKw6E5SY8=", "--atomic"});
    ASSERT_FALSE(parsed.Line.Exit) << parsed.Err;
    const TJobOverrides& job = parsed.Line.Run.Job;
    EXPECT_EQ(job.Protocol, TProtocol::Sftp);
    EXPECT_EQ(job.IdentityFile, key.string());
    // A relative path is made absolute against the current folder. Unlike the key, this file is
    // not created by the test.
    EXPECT_EQ(job.KnownHostsFile, (fs::current_path() / "hosts").string());
    // The fingerprint was given bare and with its base64 padding; the job holds one form, with
    // "SHA256:" in front and without the "=" at the end.
    EXPECT_EQ(job.PinnedHostKey, "SHA256:nThbg6kXUpJWGl7E1IGOCspRomTxdCARLviKw6E5SY8");
    EXPECT_EQ(job.AtomicUpload, true);
    EXPECT_FALSE(Parse({}).Line.Run.Job.Protocol.has_value()) << "a job without --protocol keeps its own";
}

TEST_F(RunOptions, FieldsNotGivenAreLeftAlone) {
    const TParsed bare = Parse({});
    ASSERT_FALSE(bare.Line.Exit) << bare.Err;
    // An empty command line must equal a default TJobOverrides, in which no field is set; that is
    // what leaves the whole remembered job in force.
    EXPECT_TRUE(bare.Line.Run.Job == TJobOverrides{});
    EXPECT_FALSE(bare.Line.Run.Headless || bare.Line.Run.Once);

    const TParsed some = Parse({"--every", "30", "--upload", "--passive", "--local", "pics/cam.jpg"});
    ASSERT_FALSE(some.Line.Exit) << some.Err;
    EXPECT_EQ(some.Line.Run.Job.Interval, "30");
    EXPECT_EQ(some.Line.Run.Job.Unit, TIntervalUnit::Second);
    // The field is an optional, and an empty optional never equals a value. This therefore proves
    // that --upload sets Download to false, rather than leaving it unset as a line without the
    // option does.
    EXPECT_EQ(some.Line.Run.Job.Download, false);
    EXPECT_EQ(some.Line.Run.Job.Passive, true);
    // The folder is made absolute and gets its closing slash; "pics" need not exist for that.
    EXPECT_EQ(some.Line.Run.Job.LocalDir, (fs::current_path() / "pics").string() + "/");
    EXPECT_FALSE(some.Line.Run.Job.HostName.has_value());
    EXPECT_FALSE(some.Line.Run.Job.OnlyIfChanged.has_value());

    const TParsed implicit = Parse({"--tls", "implicit"});
    ASSERT_FALSE(implicit.Line.Exit) << implicit.Err;
    EXPECT_EQ(implicit.Line.Run.Job.Encryption, TEncryption::Implicit);
}

// Many rows sit just past a limit. The timer counts milliseconds up to 4294967295, which is 1193
// whole hours; 1194 hours would be 4298400000 ms, so "1194h" is refused. In the same way
// 9223372036854775808 is one more than the largest byte count and must be refused, not wrapped to
// a negative number.
TEST_F(RunOptions, ValuesTheJobCannotTakeAreRefusedWithExitCode2) {
    const fs::path folder = dir_ / "a-folder";
    // Without a closing slash only the file system can tell that a path is a folder, so this one
    // has to exist. "/srv/pics/" in the table is refused for its slash alone.
    fs::create_directories(folder);
    const struct {
        std::vector<std::string> words;
        // Holds only the part that differs between rows; the loop adds the program's name in front
        // and the hint about --help behind.
        std::string reason;
    } cases[] = {
        {{"--every", "0"}, "--every: Interval '0' is too short (allowed: 1 to 4294967 seconds)."},
        {{"--every", "1194h"}, "--every: Interval '1194' is too long (allowed: 1 to 1193 hours)."},
        {{"--every", "5x"}, "--every '5x' is no whole number followed by s, m or h."},
        {{"--every", "-5s"}, "--every '-5s' is no whole number followed by s, m or h."},
        {{"--host", "ftp.example.org:0"},
         "--host 'ftp.example.org:0' is no host name with an optional port from 1 to 65535."},
        {{"--host", ""}, "--host '' is no host name with an optional port from 1 to 65535."},
        {{"--host", "[::1]:0"}, "--host '[::1]:0' is no host name with an optional port from 1 to 65535."},
        {{"--host", "a:b:c"}, "--host 'a:b:c' is no host name with an optional port from 1 to 65535."},
        {{"--user", ""}, "--user needs a user name."},
        {{"--remote", ""}, "--remote needs a file name."},
        {{"--local", "/srv/pics/"},
         "--local '/srv/pics/' names no file (give the file's path, not its folder)."},
        {{"--local", folder.string()},
         "--local '" + folder.string() + "' names no file (give the file's path, not its folder)."},
        {{"--tls", "maybe"}, "--tls 'maybe' is none of off, optional, required and implicit."},
        {{"--verify", "md5"}, "--verify 'md5' is none of off, size and hash."},
        {{"--speed-limit", "-1"}, "--speed-limit '-1' is no number of bytes from 0 to 9223372036854775807."},
        {{"--speed-limit", "9223372036854775808"},
         "--speed-limit '9223372036854775808' is no number of bytes from 0 to 9223372036854775807."},
        {{"--speed-time", "1m"}, "--speed-time '1m' is no number of seconds from 0 to 31536000."},
        {{"--speed-time", "31536001"}, "--speed-time '31536001' is no number of seconds from 0 to 31536000."},
        {{"--download", "--upload"}, "--download and --upload exclude each other."},
        {{"--passive", "--active"}, "--passive and --active exclude each other."},
        {{"--settings", (dir_ / "none.ini").string()},
         "--settings '" + (dir_ / "none.ini").string() + "' names no settings file."},
        {{"--host"}, "Missing value after '--host'."},
        {{"--protocol", "scp"}, "--protocol 'scp' is neither ftp nor sftp."},
        {{"--identity", (dir_ / "no_key").string()},
         "--identity '" + (dir_ / "no_key").string() + "' names no key file."},
        {{"--pin", "AB:CD"},
         "--pin 'AB:CD' is no host key fingerprint (SHA256: and base64, as OpenSSH prints it)."},
    };
    for (const auto& c : cases) {
        // Several rows share their first word, such as those for --every, so the text compared
        // below is what tells them apart in a failure.
        SCOPED_TRACE(c.words.front());
        const TParsed parsed = Parse(c.words);
        EXPECT_TRUE(parsed.Line.Exit);
        EXPECT_EQ(parsed.Line.ExitCode, 2);
        EXPECT_EQ(parsed.Out, "");
        // The whole text is compared, so a second complaint or a stray line would fail the test
        // too.
        EXPECT_EQ(parsed.Err, "cadensend: " + c.reason + "\nTry 'cadensend --help' for more information.\n");
    }
}

// The first line of a file only its owner may use; anything else is refused
// before the program starts, without a word of the file's content.
TEST_F(RunOptions, PasswordFile) {
    // Three rules in one file: the line end "\r\n" is cut off as a whole, the space inside the
    // password is kept, and the second line is ignored.
    const fs::path good = PrivateFile("good", "s3cret pass\r\nsecond line\n");
    const TParsed parsed = Parse({"--password-file", good.string()});
    ASSERT_FALSE(parsed.Line.Exit) << parsed.Err;
    EXPECT_EQ(parsed.Line.Run.Password, "s3cret pass");

    // Read and write for the owner, and read for the group and for others, add up to 0644, the
    // mode the refusal has to name.
    const fs::path shared = PrivateFile("shared", "s3cret\n",
                                        fs::perms::owner_read | fs::perms::owner_write |
                                            fs::perms::group_read | fs::perms::others_read);
    // Text on the second line does not help: the parser must not search on for a line that is not
    // empty.
    const fs::path empty = PrivateFile("empty", "\nsecond line\n");
    // Each reason continues the sentence after the file's path. The last row passes the test's
    // folder itself, to show that something which exists but is no regular file gets a reason of
    // its own.
    const struct {
        fs::path path;
        std::string why;
    } refused[] = {
        {shared,
         "cannot be used: others than its owner may use it (mode 0644); make it private with chmod 600."},
        {empty, "cannot be used: its first line is empty."},
        {dir_ / "missing", "cannot be read: No such file or directory."},
        {dir_, "cannot be used: it is not a regular file."},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.path.string());
        const TParsed bad = Parse({"--password-file", c.path.string()});
        EXPECT_EQ(bad.Line.ExitCode, 2);
        EXPECT_EQ(bad.Err, "cadensend: The password file " + c.path.string() + " " + c.why +
                               "\nTry 'cadensend --help' for more information.\n");
        // Matters for the shared file, whose content could be read when it was refused and must
        // still not reach the terminal or a log.
        EXPECT_EQ(bad.Err.find("s3cret"), std::string::npos);
    }
}

TEST_F(RunOptions, CameraOptionsAreJobFields) {
    // The wildcard and the time patterns are plain text to the parser: "snap-*.jpg" arrives in
    // LocalFile unchanged, and no matching file has to exist.
    const TParsed parsed =
        Parse({"--local", "/srv/pics/snap-*.jpg", "--dir", "cam/%Y/%m/%d", "--remote", "%H%M%S{ext}",
               "--keep", "5", "--also-as", "latest.jpg", "--settle", "0", "--utc"});
    ASSERT_FALSE(parsed.Line.Exit) << parsed.Err;
    const TJobOverrides& job = parsed.Line.Run.Job;
    EXPECT_EQ(job.LocalDir, "/srv/pics/");
    EXPECT_EQ(job.LocalFile, "snap-*.jpg");
    EXPECT_EQ(job.Keep, 5);
    EXPECT_EQ(job.AlsoAs, "latest.jpg");
    // A settle time of 0 is a given value, not an absent one, so it replaces whatever the
    // remembered job has.
    EXPECT_EQ(job.SettleSeconds, 0);
    EXPECT_EQ(job.Utc, true);
    TJobSettings applied;
    ApplyOverrides(job, applied);
    // Follows the fields one step further, from the overrides into a job that started from the
    // defaults. The values stand in the order settle time, UTC, keep, second name.
    EXPECT_EQ(applied.Publishing, (TPublishing{0, true, 5, "latest.jpg"}));
    EXPECT_FALSE(Parse({}).Line.Run.Job.Keep.has_value()) << "a job without them keeps its own";

    const std::pair<std::vector<std::string>, std::string> bad[] = {
        {{"--keep", "-1"}, "--keep '-1' is no number of files from 0 to 1000000."},
        {{"--settle", "2s"}, "--settle '2s' is no number of seconds from 0 to 86400."},
        {{"--also-as", ""}, "--also-as needs a name."},
    };
    for (const auto& [words, reason] : bad) {
        const TParsed refused = Parse(words);
        EXPECT_EQ(refused.Line.ExitCode, 2) << words[0];
        // Searches for the reason instead of comparing the whole text, as the exact frame around
        // it is already checked by the table of refused values above.
        EXPECT_NE(refused.Err.find(reason), std::string::npos) << refused.Err;
    }
}

TEST_F(RunOptions, HelpListsEveryOptionAndTheExitCodes) {
    const TParsed parsed = Parse({"--help"});
    EXPECT_EQ(parsed.Line.ExitCode, 0);
    // The list is kept by hand, so a new option is checked here only once it has been added. Where
    // an option takes a value, its placeholder is part of the text searched for.
    for (const char* option :
         {"--headless", "--once", "--password-file <file>", "--settings <file>", "--host <host[:port]>",
          "--user <user>", "--dir <dir>", "--remote <file>", "--local <path>", "--download", "--upload",
          "--every <N[s|m|h]>", "--only-if-changed", "--passive", "--active",
          "--tls <off|optional|required|implicit>", "--verify <off|size|hash>", "--speed-limit <bytes>",
          "--speed-time <seconds>"})
        EXPECT_NE(parsed.Out.find(option), std::string::npos) << option;
    // The line break and the spaces tie each code to the start of a line of its own, so a digit
    // elsewhere in the help does not count.
    for (const char* code : {"\n  0  ", "\n  1  ", "\n  2  ", "\n  3  "})
        EXPECT_NE(parsed.Out.find(code), std::string::npos) << code;
}

// The windows show the fields of the command line and the host and user of
// this run; the settings file and "hostname.dat" keep what they held, while
// a field the command line did not give is still remembered when it changes.
TEST_F(RunOptions, FieldsOfTheCommandLineAreNotWrittenBack) {
    // Remembered values and those of the run differ in each field that both set, so whichever
    // source wins can be seen in the windows and in the files.
    const TFileLocations locations = Installed();
    TJobSettings remembered;
    remembered.LocalDir = "/home/anna/";
    remembered.LocalFile = "cam.jpg";
    remembered.HostFile = "cam.jpg";
    remembered.Interval = "7";
    remembered.Unit = TIntervalUnit::Hour;
    const fs::path settings = dir_ / "other.ini";
    TSettingsFile(settings.string()).Write(remembered);
    // WriteHostFile takes no path, so the file locations have to be chosen before it is called.
    UseFileLocations(locations);
    WriteHostFile("old.example.org", "anna");

    TRunOptions run;
    run.SettingsFile = settings.string();
    run.Password = "from-a-file";
    run.Job.HostName = "new.example.org:2121";
    run.Job.LocalDir = "/srv/";
    run.Job.LocalFile = "live.jpg";
    run.Job.Interval = "30";
    run.Job.Unit = TIntervalUnit::Second;
    run.Job.Download = true;
    run.Job.SpeedLimit = 0;
    // Started directly because this run has options of its own to pass, so the test sets the
    // fixture's running_ flag itself.
    StartApplication(locations, run);
    running_ = true;
    Settle();
    EXPECT_EQ(Form1->LocalDir->text(), "/srv/");
    EXPECT_EQ(Form1->LocalFile->text(), "live.jpg");
    EXPECT_EQ(Form1->HostFile->text(), "cam.jpg");
    EXPECT_TRUE(Form1->Second->isChecked());
    EXPECT_TRUE(Form1->Download->isChecked());
    EXPECT_EQ(Form2->Password->text(), "from-a-file");
    EXPECT_EQ(Data->FTP->SpeedLimit, 0) << "the run's client takes the command line's rule";
    // The command line gave a speed limit but no speed time, so the second half of the rule still
    // comes from the settings file.
    EXPECT_EQ(Data->FTP->SpeedTime, remembered.SpeedTime);
    Form1->Get_Hostname();
    EXPECT_EQ(Form2->HostName->text(), "new.example.org:2121");
    // The line gave a host but no user: the host comes from this run and the user from
    // "hostname.dat", each decided on its own.
    EXPECT_EQ(Form2->UserName->text(), "anna");

    // Two edits with different fates. HostDir was not on the command line, so its change is
    // remembered; LocalFile was, so even a later edit by hand stays out of the file.
    Form1->HostDir->setText("www");
    Form1->LocalFile->setText("changed.jpg");
    Settle();
    End();

    // Only HostDir may differ from what was stored. The interval must still be 7 hours, although
    // the windows showed 30 seconds, and the local file "cam.jpg".
    TJobSettings expected = remembered;
    expected.HostDir = "www";
    EXPECT_TRUE(TSettingsFile(settings.string()).Read().Job == expected);
    // With a settings file named for the run, the one in the usual place must not appear, not even
    // from the write at the end.
    EXPECT_FALSE(fs::exists(home_ / ".config" / "cadensend" / "cadensend.ini"));
    std::string host;
    std::string user;
    ASSERT_TRUE(ReadHostFile(host, user));
    EXPECT_EQ(host, "old.example.org");
    EXPECT_EQ(user, "anna");
    EXPECT_EQ(ReadBytes(home_ / ".config" / "cadensend" / "hostname.dat").find("from-a-file"),
              std::string::npos);
}

} // namespace
