// A camera job given on the command line of the program without windows,
// once, against a real vsftpd: the newest settled file of a pattern, a dated
// folder and name in UTC, the last two kept and a fixed copy, told in the
// status and in the history line; a pattern that matches nothing and one
// given for a download say so and end with 1.
#include "support/ProgramProcess.h"
#include "support/ScratchDir.h"
#include "support/StatusLines.h"
#include "support/TestFtpServer.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#ifndef CADENSEND_PATH
#error "CADENSEND_PATH must name the program"
#endif

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testfiles::Joined;
using testfiles::Texts;

// Only bounds a hang: RunOnce passes it to Wait, and no test measures a duration against it.
constexpr auto kGuard = 120s;

// Truncates what was there and leaves the file with the current time, so a test that needs an
// older file must call Age after this, not before.
void WriteBytes(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// A file that cannot be opened reads as an empty string, so a missing file shows up as a failed
// comparison in the test.
std::string ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Sets access and modification time alike to whole seconds in the past. The assertion only leaves
// this helper; the calling test is marked failed but runs on.
void Age(const fs::path& path, int agoSeconds) {
    const timespec at{std::time(nullptr) - agoSeconds, 0};
    const timespec times[2] = {at, at};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// The formats used here, "%Y" and "%H%M%S", give 4 and 6 characters, far below the buffer's 32. A
// longer format has to fit with its terminator, or strftime leaves the text undefined.
std::string Utc(std::time_t when, const char* format) {
    std::tm broken{};
    ::gmtime_r(&when, &broken);
    char text[32];
    std::strftime(text, sizeof text, format, &broken);
    return text;
}

class CameraHeadless : public ::testing::Test {
protected:
    static void TearDownTestSuite() { servers_.Clear(); }

    void SetUp() override {
        server_ = servers_.Get("vsftpd");
        // A fatal failure in SetUp keeps the test body from running, so RunOnce and the tests can
        // use server_ without a check.
        ASSERT_NE(server_, nullptr) << servers_.StartError("vsftpd");
        bin_ = scratch_.Path() / "bin";
        local_ = scratch_.Path() / "pics";
        runtime_ = scratch_.Path() / "run";
        for (const fs::path& dir : {bin_, local_, runtime_})
            fs::create_directories(dir);
        fs::permissions(runtime_, fs::perms::owner_all);
        // The history is read from cadensend.log beside this copy, so each test sees only the
        // lines of its own runs.
        fs::copy_file(CADENSEND_PATH, bin_ / "cadensend");
        password_ = scratch_.Path() / "password";
        WriteBytes(password_, server_->Password() + "\n");
        fs::permissions(password_, fs::perms::owner_read | fs::perms::owner_write);
    }

    // The program run once with the job and these options; its exit code.
    int RunOnce(const std::string& local, std::vector<std::string> options, std::vector<std::string>& texts) {
        // The local name may be a pattern. It is joined to the folder as it stands, and nothing
        // here expands it.
        std::vector<std::string> argv = {(bin_ / "cadensend").string(),
                                         "--headless",
                                         "--once",
                                         "--host",
                                         server_->Host() + ":" + std::to_string(server_->Port()),
                                         "--user",
                                         server_->User(),
                                         "--password-file",
                                         password_.string(),
                                         "--tls",
                                         "off",
                                         "--local",
                                         (local_ / local).string()};
        argv.insert(argv.end(), options.begin(), options.end());
        ProgramProcess program;
        std::string error;
        // EXPECT rather than ASSERT, because a fatal assertion needs a function that returns void.
        EXPECT_TRUE(program.Start(argv, {"XDG_RUNTIME_DIR=" + runtime_.string()}, &error)) << error;
        const int code = program.Wait(kGuard);
        // Replaces the caller's vector, so one vector can serve several runs in a row without old
        // lines mixing in.
        texts = Texts(program.ErrorOutput());
        return code;
    }

    static SharedTestFtpServers servers_;
    TestFtpServer* server_ = nullptr;
    testfiles::ScratchDir scratch_{"cadensend_camera"};
    fs::path bin_;
    fs::path local_;
    fs::path runtime_;
    fs::path password_;
};

SharedTestFtpServers CameraHeadless::servers_;

// With a settle time of 600 s, the files aged 900 and 700 s qualify and the one aged 10 s does
// not, so snap-2 has to win although snap-3 is newer.
TEST_F(CameraHeadless, SendsTheNewestSettledFileUnderADatedNameKeepsTwoAndPublishesTheCopy) {
    WriteBytes(local_ / "snap-1.jpg", "first");
    Age(local_ / "snap-1.jpg", 900);
    WriteBytes(local_ / "snap-2.jpg", "second, the newest settled");
    Age(local_ / "snap-2.jpg", 700);
    WriteBytes(local_ / "snap-3.jpg", "third, still being written");
    Age(local_ / "snap-3.jpg", 10);
    // Taken before the run, as ended is after it: the name's time is chosen by the program and can
    // only be checked to lie between the two.
    const std::time_t began = std::time(nullptr);
    const fs::path year = server_->Root() / "cam" / Utc(began, "%Y");
    fs::create_directories(year);
    // The server's user writes in folders the test made.
    for (const fs::path& dir : {year.parent_path(), year})
        fs::permissions(dir, fs::perms::all);
    // Only the first two have the six-digit form of the upload's name. With the new file they make
    // three, so keeping two removes 000001.jpg. The five-digit name and notes.jpg must survive,
    // which shows that the clean-up goes by the form and not by the extension.
    for (const char* name : {"000001.jpg", "000002.jpg", "notes.jpg", "00000.jpg"})
        WriteBytes(year / name, name);

    std::vector<std::string> texts;
    const int code = RunOnce("snap-*.jpg",
                             {"--dir", "cam/%Y", "--remote", "%H%M%S{ext}", "--utc", "--settle", "600",
                              "--keep", "2", "--also-as", "latest.jpg"},
                             texts);
    const std::time_t ended = std::time(nullptr);
    ASSERT_EQ(code, 0) << Joined(texts);
    // Fatal, because the lines below index texts up to 3.
    ASSERT_EQ(texts.size(), 4u) << Joined(texts);
    std::smatch sent;
    // The capture takes the name the program really used; the later checks of the folder, the
    // contents and the history all build on it.
    const std::regex uploading(R"(Uploading snap-2\.jpg as cam/[0-9]{4}/([0-9]{6}\.jpg)\.\.\.)");
    ASSERT_TRUE(std::regex_match(texts[1], sent, uploading)) << texts[1];
    const std::string name = sent[1].str();
    // Six zero-padded digits compare as text in the same order as the times within a day.
    EXPECT_TRUE(name >= Utc(began, "%H%M%S") + ".jpg" && name <= Utc(ended, "%H%M%S") + ".jpg") << name;
    EXPECT_EQ(texts[2], "Publishing snap-2.jpg as latest.jpg...");
    EXPECT_EQ(texts[3], "Upload completed. Verified by size. Published as latest.jpg. Removed 1 older file.");

    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(year))
        names.push_back(entry.path().filename().string());
    // A directory iterator gives no order, so the names are sorted bytewise to match the list
    // below: "00000.jpg" comes before "000002.jpg" because "." is less than "2".
    std::sort(names.begin(), names.end());
    // latest.jpg lies in the same dated folder, yet it neither counts towards the two kept nor is
    // removed.
    EXPECT_EQ(names, (std::vector<std::string>{"00000.jpg", "000002.jpg", name, "latest.jpg", "notes.jpg"}));
    EXPECT_EQ(ReadBytes(year / name), "second, the newest settled");
    EXPECT_EQ(ReadBytes(year / "latest.jpg"), "second, the newest settled");

    const std::string history = ReadBytes(bin_ / "cadensend.log");
    // A history line holds the full local path, a tab and the remote path with the year and time
    // filled in, not the patterns from the command line.
    EXPECT_NE(history.find((local_ / "snap-2.jpg").string() + "\tcam/" + Utc(began, "%Y") + "/" + name),
              std::string::npos)
        << history;
}

TEST_F(CameraHeadless, APatternWithoutAFileToSendOrForADownloadSaysSo) {
    WriteBytes(local_ / "snap-7.jpg", "fresh");
    std::vector<std::string> texts;
    EXPECT_EQ(RunOnce("none-*.jpg", {"--remote", "x.jpg"}, texts), 1);
    EXPECT_EQ(texts, (std::vector<std::string>{"No file matches none-*.jpg in " + local_.string() + "/"}))
        << Joined(texts);
    // snap-7.jpg was written a moment ago and never aged, so it matches the pattern but falls
    // short of the 600 s.
    EXPECT_EQ(RunOnce("snap-*.jpg", {"--remote", "x.jpg", "--settle", "600"}, texts), 1);
    EXPECT_EQ(texts,
              (std::vector<std::string>{"snap-7.jpg is still being written; it is left for the next run."}))
        << Joined(texts);
    // No settle time here, so the fresh file cannot be the reason for the refusal; only the
    // download can.
    EXPECT_EQ(RunOnce("snap-*.jpg", {"--remote", "x.jpg", "--download"}, texts), 1);
    ASSERT_FALSE(texts.empty());
    EXPECT_NE(texts[0].find("a download needs the name"), std::string::npos) << Joined(texts);
    // All three runs named x.jpg as their target, so this one check at the end covers them
    // together.
    EXPECT_FALSE(fs::exists(server_->Root() / "x.jpg"));
}

} // namespace
