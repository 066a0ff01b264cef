// The newest file of a pattern against the habits of cameras and the
// programs that write for them: passing names renamed when complete, links
// re-pointed at each shot, clocks ahead or far behind, many files of one
// time, names of any character.
#include "AppFixture.h"

#include "nametemplate.h"
#include "newestfile.h"
#include "publishplan.h"

#include <fcntl.h>
#include <sys/stat.h>

using namespace apptest;

namespace {

// Ages in the rows are whole seconds while now_ and Stamp count nanoseconds; this is the factor
// between them.
constexpr std::int64_t kSecond = 1000000000;

// One thing to put into a row's folder. The same number means two things: with absolute unset, 100
// is a hundred seconds before now_ and -3600 an hour after it; with absolute set it is the time
// itself, counted from the epoch. With neither linkTo nor folder given, a plain file is made.
struct SourceEntry {
    std::string name;
    std::int64_t ago;        // seconds before now (negative: ahead), or
    bool absolute = false;   // seconds since the epoch
    std::string linkTo = ""; // a link to this name in the folder
    bool folder = false;
};

// One folder and what the search must say about it. found and unsettled are checked apart, because
// a search can take an older settled file and still name a newer one it left, as in
// DatedAheadWaits.
struct SourceRow {
    const char* name;
    std::vector<SourceEntry> entries;
    const char* pattern;
    std::string found;     // "" for none
    std::string unsettled; // the newer match left for later, "" for none
    // "DIR" in it stands for the row's folder, whose path is known only while the test runs.
    const char* text;      // a part of what a run without a file says, or ""
};

class CameraSources : public AppFixture {
protected:
    void SetUp() override {
        // The clock is read once, after the base set-up. Stamps and search then share one now_;
        // with a second, later reading, a file dated 1 second ahead could already lie in the past.
        AppFixture::SetUp();
        now_ = WallClockNs();
    }

    void Stamp(const std::string& path, std::int64_t atNs) {
        // Division in C++ cuts toward zero, but the nanoseconds of a timespec must lie in 0 to
        // 999999999, so a time before the epoch is rounded down. For -1500000000 the quotient is
        // -1 and the remainder negative, which gives seconds -2 and nanos 500000000.
        const std::int64_t seconds = atNs / kSecond - (atNs % kSecond < 0 ? 1 : 0);
        const long nanos = static_cast<long>(atNs - seconds * kSecond);
        const timespec times[2] = {{seconds, nanos}, {seconds, nanos}};
        // AT_SYMLINK_NOFOLLOW dates the link itself. Without it the 100 seconds of lastsnap.jpg
        // would land on shot-2.jpg, which would then look settled, and stamping the dangling link
        // would fail.
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
    }

    // Makes the entry first and dates it last, since writing the content would set a new time. A
    // plain file holds its own name, so its size is the length of the name: 8 bytes for snap.jpg.
    void Make(const std::string& dir, const SourceEntry& entry) {
        const std::string path = dir + entry.name;
        if (entry.folder)
            fs::create_directory(path);
        else if (!entry.linkTo.empty())
            fs::create_symlink(entry.linkTo, path);
        else
            WriteBytes(path, entry.name);
        // Times past what nanoseconds hold are set in seconds.
        if (entry.absolute) {
            // 13569465600 seconds are about 1.36e19 nanoseconds, more than the 9.22e18 a signed
            // 64-bit number holds, so such a time cannot go through Stamp.
            const timespec times[2] = {{static_cast<time_t>(entry.ago), 0},
                                       {static_cast<time_t>(entry.ago), 0}};
            ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
        } else {
            // A negative age turns into a later time: -3600 gives now_ plus 3600 seconds.
            Stamp(path, now_ - entry.ago * kSecond);
        }
    }

    std::int64_t now_ = 0;
};

TEST_F(CameraSources, TakesOnlyAWholeSettledFileWhateverTheWritersHabit) {
    // Each row sets one habit against the settle time of 2 seconds. An age of 5 is settled; ages
    // of 0, -1 and -3600 are not. For a link the target's age decides: a link 100 seconds old to a
    // file of age 0 waits, while a link of age 0 to a file 30 seconds old is taken. Among equal
    // times the last name in order wins, so snap-0010.jpg goes before snap-0009.jpg. Passing ends
    // such as .part are passed over in either letter case, unless the pattern itself ends in one.
    const SourceRow rows[] = {
        {"PassingNamesNeverTaken",
         {{"snap.jpg", 100},
          {"snap.jpg.tmp", 10},
          {"snap.jpg.part", 10},
          {"snap.jpg~", 10},
          {"snap.JPG.PART", 10},
          {"snap.jpg.cadensend-part", 10},
          {"snap.jpg.crdownload", 10}},
         "snap*",
         "snap.jpg",
         "",
         ""},
        {"OnlyPassingNames", {{"snap.jpg.tmp", 100}, {"snap.jpg~", 100}}, "snap*", "", "", "No file matches"},
        {"ThePatternAsksForThePassingEnd",
         {{"a.part", 50}, {"b.part", 10}, {"c.jpg", 5}},
         "*.part",
         "b.part",
         "",
         ""},
        {"DatedAheadWaits", {{"a.jpg", 100}, {"b.jpg", -3600}}, "*.jpg", "a.jpg", "b.jpg", ""},
        {"OnlyDatedAhead", {{"b.jpg", -3600}}, "*.jpg", "", "b.jpg", "b.jpg is dated later than now"},
        {"DatedAheadByLessThanTheSettleTime", {{"b.jpg", -1}}, "*.jpg", "", "b.jpg", "dated later than now"},
        {"FarAheadAndFarBehind",
         {{"far.jpg", 13569465600, true}, {"old.jpg", -2000000000, true}, {"older.jpg", -2000000001, true}},
         "*.jpg",
         "old.jpg",
         "far.jpg",
         ""},
        {"SameTimeByName",
         {{"snap-0009.jpg", 60}, {"snap-0010.jpg", 60}, {"snap-0002.jpg", 60}},
         "snap-*.jpg",
         "snap-0010.jpg",
         "",
         ""},
        {"DanglingLinkSaysSo",
         {{"lastsnap.jpg", 100, false, "gone.jpg"}},
         "last*",
         "",
         "",
         "No file matches last* in DIR: lastsnap.jpg is a link to a file that is not there."},
        {"LinkSettlesByItsTarget",
         {{"shot-2.jpg", 0}, {"lastsnap.jpg", 100, false, "shot-2.jpg"}},
         "last*",
         "",
         "lastsnap.jpg",
         "lastsnap.jpg is still being written"},
        {"LinkToASettledTarget",
         {{"shot-1.jpg", 30}, {"lastsnap.jpg", 0, false, "shot-1.jpg"}},
         "last*",
         "lastsnap.jpg",
         "",
         ""},
        {"FolderNamedLikeThePattern",
         {{"snap-1.jpg", 100}, {"snap-2.jpg", 10, false, "", true}},
         "snap-*",
         "snap-1.jpg",
         "",
         ""},
        {"NamesOfAnyCharacter",
         {{"snap 1.jpg", 50}, {"sn\xc3\xa4p-2%H{ext}.jpg", 40}, {"snap\n3.jpg", 30}, {"snap\r\n4.jpg", 0}},
         "sn*",
         "snap\n3.jpg",
         "snap\r\n4.jpg",
         "snap\\r\\n4.jpg is still being written"},
    };
    for (const SourceRow& row : rows) {
        SCOPED_TRACE(row.name);
        // The slash at the end is needed, as Make and the size check below join folder and name by
        // plain concatenation. A folder for each row keeps the files of one row out of the next
        // row's search.
        const std::string dir = (exeDir_ / row.name).string() + "/";
        fs::create_directories(dir);
        for (const SourceEntry& entry : row.entries)
            Make(dir, entry);
        // The 2 is the settle time in seconds. Passing now_ instead of letting the search read a
        // clock keeps the ages exactly as the row gives them, however slowly the files were made.
        const TNewestFile found = FindNewestFile(dir, row.pattern, 2, now_);
        EXPECT_EQ(found.Found, !row.found.empty());
        EXPECT_EQ(found.Name, row.found);
        EXPECT_EQ(found.Unsettled, row.unsettled);
        // Without this guard a row that finds nothing would ask for the size of the folder, and a
        // wrong name could make file_size throw and hide the failures noted above.
        if (found.Found && found.Name == row.found) {
            EXPECT_EQ(found.Stamp.Size, static_cast<std::int64_t>(fs::file_size(dir + row.found)));
        }
        std::string expected = row.text;
        // Put in before the comparison; the folder keeps its final slash, so "in DIR:" becomes "in
        // .../DanglingLinkSaysSo/:".
        if (const std::size_t at = expected.find("DIR"); at != std::string::npos)
            expected.replace(at, 3, dir);
        // An empty text is found in every string, so the check would prove nothing for rows that
        // expect no message.
        if (!expected.empty()) {
            const std::string text = NothingToSendText(dir, row.pattern, found);
            EXPECT_NE(text.find(expected), std::string::npos) << text;
            // The message has to stay on one line even when the name does not: snap\r\n4.jpg must
            // appear with its break spelled out as backslash letters.
            EXPECT_EQ(text.find('\n'), std::string::npos) << text;
        }
    }
}

// A name comes from outside: its % and {..} are its own letters, and a line
// break in it stops the run before it connects.
TEST_F(CameraSources, ALocalNameIsNeverReadAsATemplateNorSentWithALineBreak) {
    const std::string dir = exeDir_.string() + "/pics/";
    fs::create_directories(dir);
    // The name is made of template codes on purpose. At 30 seconds old it is past the settle time
    // of 2 and the sole match for *.jpg.
    Make(dir, {"a%Hb{ext}%%{name}.jpg", 30});
    TJobSettings job;
    job.LocalDir = dir;
    job.LocalFile = "*.jpg";
    job.HostDir = "cam/%Y";
    job.HostFile = "{name}-%H{ext}";
    job.Publishing.SettleSeconds = 2;
    TPublishPlan plan;
    std::string problem;
    // Two clocks are in play: this fixed time fills %Y and %H, while now_ judges the age of the
    // files. Five hours past midnight gives "05"; Utc below keeps the zone of the machine from
    // shifting the hour or the year.
    const std::time_t when = 1798761600 + 3600 * 5; // 2027-01-01 05:00 UTC
    job.Publishing.Utc = true;
    // A plan that succeeds writes the filled-in names back into job, which is why the templates
    // are set afresh before each later call.
    ASSERT_TRUE(PlanPublishing(job, when, now_, plan, problem)) << problem;
    EXPECT_EQ(job.HostDir, "cam/2027");
    // Filled in a single pass: {name} gives a%Hb{ext}%%{name}, then %H gives 05 and {ext} gives
    // .jpg. A second pass over the result would turn the %H inside the name into 05 as well.
    EXPECT_EQ(job.HostFile, "a%Hb{ext}%%{name}-05.jpg");
    EXPECT_EQ(PlannedNames(job, plan), "a%Hb{ext}%%{name}.jpg as cam/2027/a%Hb{ext}%%{name}-05.jpg");
    // The matcher takes the name from the plan as fixed letters and leaves the hour open, so 17
    // matches although the plan was made for 05. The second string is what the name would become
    // if its own codes were read, and it must not match.
    const TTemplateMatcher matcher("{name}-%H{ext}", plan.Parts);
    EXPECT_TRUE(matcher.Matches("a%Hb{ext}%%{name}-17.jpg"));
    EXPECT_FALSE(matcher.Matches("a05b.jpg%%snap-17.jpg"));

    // At 10 seconds old it is newer than the first file, so the pattern * picks it. Sent as it is,
    // the break would end the FTP command line and make DELE x.jpg a command of its own.
    Make(dir, {"b\r\nDELE x.jpg", 10});
    job.LocalFile = "*";
    job.HostDir = "cam/%Y";
    job.HostFile = "{name}-%H{ext}";
    EXPECT_FALSE(PlanPublishing(job, when, now_, plan, problem));
    EXPECT_NE(problem.find("control character"), std::string::npos) << problem;
    // The user has to see which file is meant, so the name is quoted with its break written as
    // \r\n, and the next check makes sure that no real break got through.
    EXPECT_NE(problem.find("b\\r\\nDELE x.jpg"), std::string::npos) << problem;
    EXPECT_EQ(problem.find_first_of("\r\n"), std::string::npos) << problem;

    // "..jpg" is "." and ".jpg": no level of the server folder may climb out.
    fs::remove(dir + "b\r\nDELE x.jpg");
    // The pattern .*.jpg matches with nothing in place of the star. The extension is .jpg, which
    // leaves "." as {name}, so the folder would become "cam/." and the plan is refused.
    Make(dir, {"..jpg", 5});
    job.LocalFile = ".*.jpg";
    job.HostDir = "cam/{name}";
    job.HostFile = "%H{ext}";
    EXPECT_FALSE(PlanPublishing(job, when, now_, plan, problem));
    EXPECT_NE(problem.find(". or .. level"), std::string::npos) << problem;
}

} // namespace
