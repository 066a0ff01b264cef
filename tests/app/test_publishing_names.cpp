// The parts of a camera or publishing job that need no server: the field
// checks of patterns, templates and fixed names, the names a template makes,
// which files keeping the last N deletes, and the newest settled file of a
// pattern.
#include "AppFixture.h"

#include "fieldchecks.h"
#include "keeplast.h"
#include "nametemplate.h"
#include "newestfile.h"

#include <fcntl.h>
#include <sys/stat.h>

using namespace apptest;

namespace {

// One job as the field check sees it, with the outcome expected of it. The text in problem need
// only occur somewhere in the reported failure, so a message can be reworded around it.
struct FieldRow {
    const char* name;
    bool download;
    const char* localFile;
    const char* hostDir;
    const char* hostFile;
    int keep;
    const char* alsoAs;
    const char* problem; // a part of the one failure, or "" for none
};

// The rules for templates bind only where a template stands: the plain host file sub/f.txt passes,
// while %Y/%m.jpg is refused for its slash, and 100%.txt passes because its percent sign begins no
// known field. A refused row must break one rule only, since the loop accepts exactly one failure.
TEST(PublishingFields, RefusesUnsafeTemplatesPatternsAndFixedNames) {
    const FieldRow rows[] = {
        {"PlainJob", false, "f.txt", "", "f.txt", 0, "", ""},
        {"PercentInAPlainName", false, "f.txt", "up", "100%.txt", 0, "", ""},
        {"PlainNameWithASlash", false, "f.txt", "", "sub/f.txt", 0, "", ""},
        {"CameraJob", false, "snap-*.jpg", "cam/%Y/%m/%d", "%H%M-%S{ext}", 5, "latest.jpg", ""},
        {"AbsoluteTemplateDir", false, "snap-*.jpg", "/cam/%Y", "{name}{ext}", 0, "/www/latest.jpg", ""},
        {"PatternForADownload", true, "snap-*.jpg", "", "f.jpg", 0, "", "a download needs"},
        {"BracketPatternForADownload", true, "snap-[0-9].jpg", "", "f.jpg", 0, "", "a download needs"},
        {"OnlyTheExtension", false, "snap-*.jpg", "", "{ext}", 0, "", "would be empty"},
        {"SlashInTheFileTemplate", false, "f.jpg", "", "%Y/%m.jpg", 0, "", "would hold a /"},
        {"DotDotInTheDirTemplate", false, "f.jpg", "cam/../%Y", "f.jpg", 0, "", ". or .. level"},
        {"DotDotFileUnderATemplateDir", false, "f.jpg", "%Y", "..", 0, "", "would be . or .."},
        {"EmptyLevel", false, "f.jpg", "cam//%Y", "f.jpg", 0, "", "empty level"},
        {"LineBreakInTheFileTemplate", false, "f.jpg", "", "a\r\n%H.jpg", 0, "", "control character"},
        {"TabInTheDirTemplate", false, "f.jpg", "%Y\t", "f.jpg", 0, "", "control character"},
        {"KeepWithoutATemplate", false, "snap-*.jpg", "cam", "latest.jpg", 3, "", "needs a template"},
        {"RelativePathAsTheFixedName", false, "f.jpg", "", "%H{ext}", 0, "www/latest.jpg", "full path"},
        {"TemplateAsTheFixedName", false, "f.jpg", "", "%H{ext}", 0, "%H.jpg", "no template"},
        {"DotDotInTheFixedPath", false, "f.jpg", "", "%H{ext}", 0, "/www/../latest.jpg", "not a safe"},
        {"LineBreakInTheFixedName", false, "f.jpg", "", "%H{ext}", 0, "latest\n.jpg", "not a safe"},
    };
    for (const FieldRow& row : rows) {
        SCOPED_TRACE(row.name);
        TJobFields fields;
        fields.Settings.Download = row.download;
        // The local folder and the login are the same valid values for every row, so a failure can
        // only come from the fields the row sets.
        fields.Settings.LocalDir = "/tmp/";
        fields.Settings.LocalFile = row.localFile;
        fields.Settings.HostDir = row.hostDir;
        fields.Settings.HostFile = row.hostFile;
        fields.Settings.Publishing.Keep = row.keep;
        fields.Settings.Publishing.AlsoAs = row.alsoAs;
        fields.Login = {"127.0.0.1", "user", "pw"};
        std::vector<std::string> failures;
        const bool ok =
            CheckJobFields(fields, [&](const char* status, bool) { failures.emplace_back(status); });
        if (std::string(row.problem).empty()) {
            EXPECT_TRUE(ok);
            // The message after << is evaluated only when the check fails, so front() is not
            // reached on an empty vector.
            EXPECT_TRUE(failures.empty()) << failures.front();
            continue;
        }
        EXPECT_FALSE(ok);
        // An ASSERT, because the next line indexes the vector.
        ASSERT_EQ(failures.size(), 1u);
        EXPECT_NE(failures[0].find(row.problem), std::string::npos) << failures[0];
    }
}

TEST(PublishingNames, TemplatesGiveTheRunsTimeAndTheLocalNamesParts) {
    std::tm when{};
    // tm counts years from 1900 and months from 0, so 127 and 0 mean January 2027.
    when.tm_year = 127;
    when.tm_mon = 0;
    when.tm_mday = 2;
    when.tm_hour = 20;
    when.tm_min = 30;
    when.tm_sec = 5;
    const TNameParts snap = NamePartsOf("snap-0412.jpg");
    EXPECT_EQ(snap.Name, "snap-0412");
    EXPECT_EQ(snap.Ext, ".jpg");
    EXPECT_EQ(ExpandNameTemplate("cam/%Y/%m/%d", when, snap), "cam/2027/01/02");
    EXPECT_EQ(ExpandNameTemplate("%H%M-%S{ext}", when, snap), "2030-05.jpg");
    EXPECT_EQ(ExpandNameTemplate("{name}_%Y%m%d{ext}", when, snap), "snap-0412_20270102.jpg");
    // What is not a known field stays as written, and that includes %%, which is not shortened to
    // a single percent sign.
    EXPECT_EQ(ExpandNameTemplate("100%x %% {other}", when, snap), "100%x %% {other}");
    EXPECT_EQ(ExpandNameTemplate("%H%M%Z{ext}", when, snap), "2030%Z.jpg");
    EXPECT_FALSE(HasNameTemplate("100%x %% {other}.txt"));
    // A leading dot starts no extension, and of several dots only the last one splits the name.
    EXPECT_EQ(NamePartsOf(".profile").Ext, "");
    EXPECT_EQ(NamePartsOf("a.tar.gz").Name, "a.tar");
    EXPECT_EQ(NamePartsOf("README").Ext, "");

    // 00:30 UTC on the 2nd is the 1st in a zone eight hours behind.
    const char* savedZone = std::getenv("TZ");
    // The value is copied because setenv may invalidate the pointer getenv returned.
    const std::string saved = savedZone != nullptr ? savedZone : "";
    ::setenv("TZ", "UTC+8", 1);
    ::tzset();
    // The first number is midnight UTC on 1 January 2027; a day and 1800 seconds bring it to 00:30
    // on the 2nd. In a POSIX zone string a plus sign means west of Greenwich, so UTC+8 gives 16:30
    // on the 1st.
    const std::time_t instant = 1798761600 + 86400 + 1800; // 2027-01-02 00:30:00 UTC
    const std::tm utc = TemplateTime(instant, true);
    const std::tm local = TemplateTime(instant, false);
    // The zone belongs to the whole process, so it is put back before later tests run. A variable
    // that was not set is removed rather than set to empty, which would mean UTC instead of the
    // system's own zone.
    if (savedZone != nullptr)
        ::setenv("TZ", saved.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
    EXPECT_EQ(ExpandNameTemplate("%Y%m%d%H%M", utc, snap), "202701020030");
    EXPECT_EQ(ExpandNameTemplate("%Y%m%d%H%M", local, snap), "202701011630");
}

// The oldest by the time in their names, not by the names' order; never a
// name the template cannot have made, the file just sent or the fixed name.
TEST(PublishingNames, KeepingTheLastDeletesOnlyTheOldestMadeByTheTemplate) {
    // With the day first, name order and time order disagree: 31-12-2026 sorts last by name yet is
    // the oldest.
    const TTemplateMatcher dated("%d-%m-%Y{ext}", NamePartsOf("snap.jpg"));
    const std::vector<TListedFile> listed = ParseListing("31-12-2026.jpg\r\n"
                                                         "./cam/05-01-2027.jpg\r\n"
                                                         "01-02-2027.jpg\r\n"
                                                         "01-02-2027.jpg.cadensend-part\r\n"
                                                         "1-02-2027.jpg\r\n"
                                                         "x01-02-2027.jpg\r\n"
                                                         "01-02-2027.png\r\n"
                                                         "aa-02-2027.jpg\r\n"
                                                         "latest.jpg\r\n"
                                                         "03-01-2027.jpg\r\n",
                                                         false);
    // Parsing keeps all ten lines and only cuts the path off; telling the template's names from
    // the others is left to the matcher.
    ASSERT_EQ(listed.size(), 10u);
    EXPECT_EQ(listed[1].Name, "05-01-2027.jpg");
    // Four names match. Keeping two spares 01-02-2027 and 05-01-2027, and the other two are
    // returned newest first.
    EXPECT_EQ(FilesBeyond(listed, dated, 2, {"latest.jpg"}),
              (std::vector<std::string>{"03-01-2027.jpg", "31-12-2026.jpg"}));
    // The name given as an exception stays although it lies beyond the one file to keep.
    EXPECT_EQ(FilesBeyond(listed, dated, 1, {"05-01-2027.jpg"}),
              (std::vector<std::string>{"03-01-2027.jpg", "31-12-2026.jpg"}));
    EXPECT_TRUE(FilesBeyond(listed, dated, 4, {}).empty());

    // MLSD: files only, the name after the facts as it is.
    const std::vector<TListedFile> machine =
        ParseListing("type=dir;modify=20270101000000; 2030-00.jpg\r\n"
                     "Type=File;Size=3;Modify=20270102000000; 2030-01.jpg\r\n"
                     "type=file;modify=20270103000000; 2030-02 copy.jpg\r\n"
                     "type=cdir; .\r\n",
                     true);
    // The dir and cdir entries are dropped, and the type fact is read whatever its case. The name
    // runs from the first space to the end of the line, so it may hold spaces itself.
    ASSERT_EQ(machine.size(), 2u);
    EXPECT_EQ(machine[0].Name, "2030-01.jpg");
    EXPECT_EQ(machine[0].Modify, "20270102000000");
    EXPECT_EQ(machine[1].Name, "2030-02 copy.jpg");
    // A name that came round again is numbered, and sorts after the first.
    EXPECT_EQ(NumberedName("023000.jpg", 2), "023000-2.jpg");
    EXPECT_EQ(NumberedName("023000", 9), "023000-9");
    const TTemplateMatcher timed("%H%M%S{ext}", NamePartsOf("snap.jpg"));
    const std::vector<TListedFile> again = ParseListing("023000-3.jpg\r\n023000.jpg\r\n033000.jpg\r\n"
                                                        "023000-2.jpg\r\n023000-1.jpg\r\n023000-10.jpg\r\n"
                                                        "latest-2.jpg\r\n023000-2.png\r\n",
                                                        false);
    // The order in time is 023000, 023000-2, 023000-3, 033000, so keeping two deletes the first
    // two. The suffixes -1 and -10 do not count as numbering: -1 would otherwise appear in this
    // list, and -10 would take the place of -3 among the files kept.
    EXPECT_EQ(FilesBeyond(again, timed, 2, {}), (std::vector<std::string>{"023000-2.jpg", "023000.jpg"}));
    EXPECT_FALSE(TTemplateMatcher("{name}{ext}", NamePartsOf("snap.jpg")).Matches("snap-2.jpg"))
        << "only a name of a time comes round again";
    const TTemplateMatcher hourly("%H%M-%S{ext}", NamePartsOf("x.jpg"));
    // The whole name has to fit, so a partial upload with its added suffix is neither counted nor
    // deleted.
    EXPECT_FALSE(hourly.Matches("2030-00.jpg.cadensend-part"));
    EXPECT_TRUE(hourly.Matches("2030-00.jpg"));
}

// Ages are all reckoned from one clock reading taken in SetUp, and the same reading is passed to
// the search, so a slow machine does not change which files count as settled.
class NewestFile : public AppFixture {
protected:
    void SetUp() override {
        AppFixture::SetUp();
        dir_ = exeDir_.string() + "/pics/";
        fs::create_directories(dir_);
        now_ = WallClockNs();
    }

    // A file written `agoSeconds` before now.
    void Write(const std::string& name, int agoSeconds) {
        // The content is the file's own name, which makes the size predictable: snap-2.jpg holds
        // 10 bytes.
        WriteBytes(dir_ + name, name);
        Age(dir_ + name, agoSeconds);
    }

    void Age(const std::string& path, int agoSeconds) {
        // The cast comes before the multiplication because 100 seconds in nanoseconds would
        // overflow an int.
        const std::int64_t at = now_ - static_cast<std::int64_t>(agoSeconds) * 1000000000;
        const timespec times[2] = {{at / 1000000000, at % 1000000000}, {at / 1000000000, at % 1000000000}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }

    std::string dir_;
    std::int64_t now_ = 0;
};

// Nearly everything here is newer than snap-2.jpg, and each such entry is passed over for a
// different reason: too fresh, hidden, wrong extension, a FIFO, a directory, a dangling link.
TEST_F(NewestFile, TakesTheNewestSettledRegularFileLinksFollowed) {
    Write("snap-1.jpg", 100);
    Write("snap-2.jpg", 50);
    Write("snap-3.jpg", 0);
    Write(".snap-4.jpg", 10); // a camera's temporary name
    Write("snap-9.png", 5);
    ASSERT_EQ(::mkfifo((dir_ + "snap-5.jpg").c_str(), 0600), 0);
    fs::create_directory(dir_ + "snap-6.jpg");
    fs::create_symlink(dir_ + "gone.jpg", dir_ + "snap-7.jpg");
    fs::create_symlink("snap-2.jpg", dir_ + "lastsnap.jpg");

    TNewestFile found = FindNewestFile(dir_, "*.jpg", 2, now_);
    ASSERT_TRUE(found.Found);
    EXPECT_EQ(found.Name, "snap-2.jpg") << "a file wins over a link to it";
    EXPECT_EQ(found.Stamp.Size, 10);
    EXPECT_EQ(found.Unsettled, "snap-3.jpg");
    // With no settling time asked for, the file of age 0 is taken at once.
    EXPECT_EQ(FindNewestFile(dir_, "*.jpg", 0, now_).Name, "snap-3.jpg");

    // A link to a newer file elsewhere is followed; its name is the link's.
    WriteBytes(exeDir_ / "elsewhere.jpg", "newer");
    // Twenty seconds is newer than the 50 of snap-2.jpg and still past the limit of 2. The age is
    // set on the target, and the size of 5 expected below is the target's too.
    Age((exeDir_ / "elsewhere.jpg").string(), 20);
    fs::create_symlink(exeDir_ / "elsewhere.jpg", dir_ + "link.jpg");
    found = FindNewestFile(dir_, "*.jpg", 2, now_);
    EXPECT_EQ(found.Name, "link.jpg");
    EXPECT_EQ(found.Stamp.Size, 5);

    // The pattern matches snap-3.jpg alone, so nothing is found, but the unsettled name is still
    // reported and selects the text about waiting for the next run.
    found = FindNewestFile(dir_, "snap-[3].jpg", 2, now_);
    EXPECT_FALSE(found.Found);
    EXPECT_EQ(NothingToSendText(dir_, "snap-[3].jpg", found),
              "snap-3.jpg is still being written; it is left for the next run.");
    found = FindNewestFile(dir_, "*.gif", 2, now_);
    EXPECT_FALSE(found.Found);
    EXPECT_EQ(NothingToSendText(dir_, "*.gif", found), "No file matches *.gif in " + dir_);
}

} // namespace
