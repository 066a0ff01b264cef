// The program without windows, as a service or cron runs it: the real
// executable with no display variables, against a real vsftpd. Its lines on
// standard error carry the window's status texts with a time stamp, its exit
// code says how the run ended, and SIGTERM abandons a transfer in flight
// without harm to the local file.
#include "support/ProgramProcess.h"

#include "support/FakeFtpServer.h"
#include "support/FtpScripts.h"
#include "support/NetnsEntry.h"
#include "support/NetnsLab.h"
#include "support/ScratchDir.h"
#include "support/StatusLines.h"
#include "support/TestFtpServer.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#ifndef CADENSEND_PATH
#error "CADENSEND_PATH must name the program"
#endif

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testfiles::Joined;
using testfiles::Texts;

// What an upload to this vsftpd, which offers no TLS, ends with for a new
// user ("TLS if available").
const std::string kUploaded =
    "Upload completed (not encrypted: the server does not offer TLS). Verified by size.";
const std::string kUploadedUnchecked = "Upload completed (not encrypted: the server does not offer TLS).";

// Only guards against a hang; nothing here is timed.
constexpr auto kGuard = 120s;
// Far more than a transfer moves before the signal that ends it; sparse, so it
// costs no disk.
constexpr std::int64_t kBigFile = std::int64_t{4} << 30;

void WriteBytes(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::string ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void MakeSparseFile(const fs::path& path, std::int64_t size) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::ftruncate(fd, size), 0);
    ::close(fd);
}

std::int64_t SizeOf(const fs::path& path) {
    std::error_code error;
    const auto size = fs::file_size(path, error);
    return error ? -1 : static_cast<std::int64_t>(size);
}

std::vector<std::string> NamesIn(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

int Count(const std::vector<std::string>& texts, const std::string& text) {
    return static_cast<int>(std::count(texts.begin(), texts.end(), text));
}

// Whether the texts hold these in this order, others between them allowed.
bool InOrder(const std::vector<std::string>& texts, const std::vector<std::string>& wanted) {
    auto at = texts.begin();
    for (const std::string& text : wanted) {
        at = std::find(at, texts.end(), text);
        if (at == texts.end())
            return false;
        ++at;
    }
    return true;
}

// How often a run of "Timer activated." lines said it: a line that repeats
// the one before is held back and told with its count once another line
// comes, as "Timer activated. (repeated 5 times)".
int Activations(const std::string& text) {
    static const std::regex kRepeated(R"(Timer activated\. \(repeated (\d+) times\))");
    std::smatch count;
    if (std::regex_match(text, count, kRepeated))
        return std::stoi(count[1].str());
    return text == "Timer activated." ? 1 : 0;
}

// The ticks that found nothing to do at the end of a run, before the signal
// that ended it.
int IdleTicksAtTheEnd(const std::vector<std::string>& texts) {
    auto at = std::find(texts.rbegin(), texts.rend(), "Terminated (SIGTERM): ending.");
    if (at == texts.rend())
        return 0;
    int activations = 0;
    for (++at; at != texts.rend() && Activations(*at) > 0; ++at)
        activations += Activations(*at);
    return activations > 0 ? activations - 1 : 0;
}

// Whether the last run has ended and the schedule is armed again.
bool Rearmed(const std::vector<std::string>& texts) {
    return !texts.empty() && texts.back() == "Timer activated.";
}

// A tick that finds the file unchanged writes nothing until another line
// comes, so a test cannot wait for it: the schedule is left alone for this
// long, three ticks of a one-second schedule and some to spare, and the count
// told at the end shows how many ticks it made.
void LetTheScheduleTick() {
    std::this_thread::sleep_for(3500ms);
}

class Headless : public ::testing::Test {
protected:
    static void TearDownTestSuite() { servers_.Clear(); }

    // A copy of the program in a folder of its own keeps its files there.
    void SetUp() override {
        server_ = servers_.Get("vsftpd");
        ASSERT_NE(server_, nullptr) << servers_.StartError("vsftpd");
        PrepareFolders();
    }

    void PrepareFolders() {
        ASSERT_FALSE(scratch_.Path().empty());
        fs::permissions(scratch_.Path(), fs::perms::owner_all | fs::perms::group_read |
                                             fs::perms::group_exec | fs::perms::others_read |
                                             fs::perms::others_exec);
        bin_ = scratch_.Path() / "bin";
        local_ = scratch_.Path() / "local";
        fs::create_directories(bin_);
        fs::create_directories(local_);
        fs::copy_file(CADENSEND_PATH, bin_ / "cadensend");
        // What a login session gives a user service.
        runtime_ = scratch_.Path() / "run";
        fs::create_directories(runtime_);
        fs::permissions(runtime_, fs::perms::owner_all);
        password_ = PasswordFile("password", server_->Password());
    }

    // "&Start" records the file as it is after its status text; a version
    // written before the record would count as sent.
    bool RecordTaken() const { return fs::exists(bin_ / "cadensend.dat"); }

    fs::path PasswordFile(const std::string& name, const std::string& password) {
        const fs::path path = scratch_.Path() / name;
        WriteBytes(path, password + "\n");
        fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
        return path;
    }

    // The program with the job on the command line: the file under the same
    // name on both sides.
    std::vector<std::string> Command(const std::string& name, std::vector<std::string> options) const {
        std::vector<std::string> argv = {(bin_ / "cadensend").string(),
                                         "--host",
                                         server_->Host() + ":" + std::to_string(server_->Port()),
                                         "--user",
                                         server_->User(),
                                         "--password-file",
                                         password_.string(),
                                         "--remote",
                                         name,
                                         "--local",
                                         (local_ / name).string()};
        argv.insert(argv.end(), options.begin(), options.end());
        return argv;
    }

    void Start(ProgramProcess& program, const std::vector<std::string>& argv) {
        std::string error;
        ASSERT_TRUE(program.Start(argv, {"XDG_RUNTIME_DIR=" + runtime_.string()}, &error)) << error;
    }

    int Stors(const std::string& name) const {
        const std::string log = ReadBytes(server_->Root().parent_path() / "vsftpd.log");
        const std::string command = "\"STOR " + name + "\"";
        int count = 0;
        for (std::size_t at = log.find(command); at != std::string::npos; at = log.find(command, at + 1))
            ++count;
        return count;
    }

    static SharedTestFtpServers servers_;
    TestFtpServer* server_ = nullptr;
    testfiles::ScratchDir scratch_{"cadensend_headless"};
    fs::path bin_;
    fs::path runtime_;
    fs::path local_;
    fs::path password_;
};

SharedTestFtpServers Headless::servers_;

struct OnceCase {
    const char* name;
    std::vector<std::string> options;
    bool wrongPassword;
    int exitCode;
    std::vector<std::string> texts;
};

// --once for a good and a refused job: the exit code
// and the very status texts the window shows, in order, one line each. This
// vsftpd offers no TLS: a new user's "if available" goes on in plain text
// and says so.
TEST_F(Headless, OnceEndsWithTheJobsOutcome) {
    const OnceCase cases[] = {
        {"up.txt",
         {},
         false,
         0,
         {"Connecting...", "Uploading...",
          "Upload completed (not encrypted: the server does not offer TLS). Verified by size."}},
        {"down.txt",
         {"--download"},
         false,
         0,
         {"Connecting...", "Downloading...",
          "Download completed (not encrypted: the server does not offer TLS). Verified by size."}},
        {"up.txt",
         {"--verify", "off"},
         false,
         0,
         {"Connecting...", "Uploading...",
          "Upload completed (not encrypted: the server does not offer TLS)."}},
        {"plain.txt",
         {"--tls", "off"},
         false,
         0,
         {"Connecting...", "Uploading...", "Upload completed. Verified by size."}},
        {"refused.txt", {}, true, 1, {"Connecting...", "User name or password incorrect. Upload aborted."}},
    };
    WriteBytes(local_ / "up.txt", "uploaded once\n");
    WriteBytes(local_ / "plain.txt", "plain on purpose\n");
    WriteBytes(server_->Root() / "down.txt", "downloaded once\n");
    WriteBytes(local_ / "refused.txt", "never sent\n");
    const fs::path wrong = PasswordFile("wrong", "not-" + server_->Password());
    for (const OnceCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> argv = Command(c.name, c.options);
        if (c.wrongPassword)
            argv[6] = wrong.string();
        argv.insert(argv.begin() + 1, {"--headless", "--once"});
        ProgramProcess program;
        Start(program, argv);
        EXPECT_EQ(program.Wait(kGuard), c.exitCode) << program.ErrorOutput();
        const std::vector<std::string> texts = Texts(program.ErrorOutput());
        EXPECT_EQ(texts, c.texts) << Joined(texts);
    }
    EXPECT_EQ(ReadBytes(server_->Root() / "up.txt"), "uploaded once\n");
    EXPECT_EQ(ReadBytes(local_ / "down.txt"), "downloaded once\n");
    EXPECT_FALSE(fs::exists(server_->Root() / "refused.txt"));
}

struct OddNameCase {
    const char* name;
    std::string file;
    bool fifo;
    std::string shown;
};

// A local name may hold any byte but "/" and NUL: a name made to look like a
// second line, or to send a terminal its escape sequences, is one line of
// the run's output, shown escaped, and the run fails.
TEST_F(Headless, AnOddLocalNameCannotSplitOrForgeALine) {
    const OddNameCase cases[] = {
        {"MissingWithLineFeed", "gone.jpg\nUpload completed.", false, "gone.jpg\\nUpload completed."},
        {"MissingWithCrLfAndTab", "gone\r\nUpload completed.\t", false, "gone\\r\\nUpload completed.\\x09"},
        {"FifoWithTerminalEscape", "cam\x1b[2J\x1b]0;x\x07\x7f.jpg", true,
         "cam\\x1b[2J\\x1b]0;x\\x07\\x7f.jpg"},
        {"FifoWithSeparators", "cam\xe2\x80\xa8Upload completed.\xc2\x85", true,
         "cam\\u2028Upload completed.\\u0085"},
    };
    for (const OddNameCase& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.fifo) {
            ASSERT_EQ(::mkfifo((local_ / c.file).c_str(), 0600), 0);
        }
        std::vector<std::string> argv = Command(c.file, {"--tls", "off"});
        argv[8] = "odd.jpg";
        argv.insert(argv.begin() + 1, {"--headless", "--once"});
        ProgramProcess program;
        Start(program, argv);
        EXPECT_EQ(program.Wait(kGuard), 1) << program.ErrorOutput();
        const std::vector<std::string> texts = Texts(program.ErrorOutput());
        ASSERT_FALSE(texts.empty());
        bool named = false;
        for (const std::string& text : texts) {
            EXPECT_EQ(text.find("UNSTAMPED"), std::string::npos) << Joined(texts);
            EXPECT_EQ(text.rfind("Upload completed", 0), std::string::npos) << Joined(texts);
            EXPECT_TRUE(std::all_of(text.begin(), text.end(), [](char ch) {
                return ch >= 0x20 && ch != 0x7f;
            })) << Joined(texts);
            named = named || text.find(c.shown) != std::string::npos;
        }
        EXPECT_TRUE(named) << Joined(texts);
        EXPECT_EQ(Stors("odd.jpg"), 0);
    }
}

// A schedule that cannot start says why and ends with 1: without a password
// file and without a keyring there is no password.
TEST_F(Headless, AScheduleWhoseChecksFailEndsAtOnce) {
    WriteBytes(local_ / "nopass.txt", "x");
    std::vector<std::string> argv = Command("nopass.txt", {"--headless", "--every", "1s"});
    argv.erase(argv.begin() + 5, argv.begin() + 7);
    ProgramProcess program;
    Start(program, argv);
    EXPECT_EQ(program.Wait(kGuard), 1) << program.ErrorOutput();
    const std::vector<std::string> texts = Texts(program.ErrorOutput());
    EXPECT_TRUE(InOrder(texts, {"No password given!", "The schedule did not start."})) << Joined(texts);
    EXPECT_EQ(Stors("nopass.txt"), 0);
}

// Three ticks of a one-second schedule in change mode, each after a change of
// the file, make three STORs of the three versions; the ticks that find the
// file unchanged send nothing. SIGTERM while idle ends with 0.
TEST_F(Headless, AScheduleWithChangeDetectionSendsEachVersionOnce) {
    const fs::path file = local_ / "cam.jpg";
    WriteBytes(file, "version 0");
    ProgramProcess program;
    Start(program, Command("cam.jpg", {"--headless", "--every", "1s", "--only-if-changed"}));
    ASSERT_TRUE(program.WaitUntil([&] { return RecordTaken(); }, kGuard)) << program.ErrorOutput();

    const auto base = fs::last_write_time(file);
    for (int version = 1; version <= 3; ++version) {
        const std::string content = "version " + std::to_string(version);
        WriteBytes(file, content);
        // Each version with a time of its own, however coarse the clock.
        fs::last_write_time(file, base + std::chrono::seconds(10 * version));
        ASSERT_TRUE(
            program.WaitUntil([&] { return ReadBytes(server_->Root() / "cam.jpg") == content; }, kGuard))
            << program.ErrorOutput();
    }
    // Ticks after the last upload's, with the file unchanged.
    ASSERT_TRUE(program.WaitUntil([&] { return Rearmed(Texts(program.ErrorOutput())); }, kGuard))
        << program.ErrorOutput();
    LetTheScheduleTick();
    program.Signal(SIGTERM);
    EXPECT_EQ(program.Wait(kGuard), 0) << program.ErrorOutput();

    // A new user's uploads go under a temporary name and are renamed.
    EXPECT_EQ(Stors("cam.jpg.cadensend-part"), 3);
    EXPECT_FALSE(fs::exists(server_->Root() / "cam.jpg.cadensend-part"));
    const std::vector<std::string> texts = Texts(program.ErrorOutput());
    EXPECT_EQ(Count(texts, kUploaded), 3) << Joined(texts);
    EXPECT_TRUE(InOrder(texts, {"Timer activated.", "Connecting...", "Uploading...", kUploaded,
                                "Timer activated.", "Terminated (SIGTERM): ending.", "Timer stopped"}))
        << Joined(texts);
    for (const std::string& text : texts)
        EXPECT_EQ(text.rfind("UNSTAMPED: ", 0), std::string::npos) << text;
    // The idle ticks after the last upload: one line, and their count once
    // the signal's line comes.
    ASSERT_GE(texts.size(), 5u);
    const std::vector<std::string> end(texts.end() - 5, texts.end());
    EXPECT_EQ(end[0], kUploaded) << Joined(texts);
    EXPECT_EQ(end[1], "Timer activated.") << Joined(texts);
    EXPECT_GE(Activations(end[2]), 2) << Joined(texts);
    EXPECT_EQ(std::vector<std::string>(end.begin() + 3, end.end()),
              (std::vector<std::string>{"Terminated (SIGTERM): ending.", "Timer stopped"}))
        << Joined(texts);
}

// A schedule's download target need not exist: with change detection a
// missing target counts as changed, so the first tick fetches it, and no
// "File does not exist!" is said.
TEST_F(Headless, AScheduledDownloadToAMissingTargetFetchesIt) {
    WriteBytes(server_->Root() / "fresh.txt", "fetched by the schedule\n");
    ProgramProcess program;
    Start(program, Command("fresh.txt", {"--headless", "--download", "--every", "1s", "--only-if-changed"}));
    ASSERT_TRUE(program.WaitUntil([&] { return fs::exists(local_ / "fresh.txt"); }, kGuard))
        << program.ErrorOutput();
    // The file is there before the run has ended; SIGTERM only once the
    // schedule is armed again after it, or it abandons the run.
    const std::string downloaded =
        "Download completed (not encrypted: the server does not offer TLS). Verified by size.";
    ASSERT_TRUE(program.WaitUntil(
        [&] {
            return InOrder(Texts(program.ErrorOutput()), {downloaded, "Timer activated."});
        },
        kGuard))
        << program.ErrorOutput();
    program.Signal(SIGTERM);
    EXPECT_EQ(program.Wait(kGuard), 0) << program.ErrorOutput();
    EXPECT_EQ(ReadBytes(local_ / "fresh.txt"), "fetched by the schedule\n");
    const std::vector<std::string> texts = Texts(program.ErrorOutput());
    EXPECT_EQ(Count(texts, "File does not exist!"), 0) << Joined(texts);
    EXPECT_TRUE(InOrder(texts, {"Timer activated.", "Connecting...", "Downloading..."})) << Joined(texts);
}

// The record of the change detection outlives the program: a version written
// while it was stopped is sent at the first tick of the next start, an
// unchanged file is not, and a start on a file the record does not name
// takes that file as it is. Each run ends by SIGTERM while idle.
TEST_F(Headless, AVersionChangedWhileTheProgramWasStoppedIsSentAtTheNextStart) {
    const fs::path file = local_ / "page.html";
    const fs::path onServer = server_->Root() / "page.html";
    const auto base = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
    const auto writeVersion = [&](const std::string& content, int version) {
        WriteBytes(file, content);
        fs::last_write_time(file, base + std::chrono::seconds(10 * version));
    };
    // Runs the schedule until `until` holds and three more ticks have passed.
    const auto run = [&](const std::string& name, const std::function<bool()>& until,
                         const std::function<void(ProgramProcess&)>& meanwhile) {
        ProgramProcess program;
        Start(program, Command(name, {"--headless", "--every", "1s", "--only-if-changed"}));
        EXPECT_TRUE(program.WaitUntil(
            [&] { return Count(Texts(program.ErrorOutput()), "Timer activated.") > 0; }, kGuard))
            << program.ErrorOutput();
        if (meanwhile)
            meanwhile(program);
        EXPECT_TRUE(program.WaitUntil(until, kGuard)) << program.ErrorOutput();
        EXPECT_TRUE(program.WaitUntil([&] { return Rearmed(Texts(program.ErrorOutput())); }, kGuard))
            << program.ErrorOutput();
        LetTheScheduleTick();
        program.Signal(SIGTERM);
        EXPECT_EQ(program.Wait(kGuard), 0) << program.ErrorOutput();
        const std::vector<std::string> texts = Texts(program.ErrorOutput());
        EXPECT_GE(IdleTicksAtTheEnd(texts), 2) << Joined(texts);
        return texts;
    };
    const auto always = [] { return true; };

    writeVersion("version 0", 0);
    std::vector<std::string> texts = run(
        "page.html", [&] { return ReadBytes(onServer) == "version 1"; },
        [&](ProgramProcess& program) {
            ASSERT_TRUE(program.WaitUntil([&] { return RecordTaken(); }, kGuard));
            writeVersion("version 1", 1);
        });
    EXPECT_EQ(Count(texts, kUploaded), 1) << Joined(texts);

    writeVersion("version 2", 2);
    texts = run(
        "page.html", [&] { return ReadBytes(onServer) == "version 2"; }, nullptr);
    EXPECT_EQ(Count(texts, kUploaded), 1) << "the first tick sends what changed meanwhile\n" << Joined(texts);

    texts = run("page.html", always, nullptr);
    EXPECT_EQ(Count(texts, kUploaded), 0) << "unchanged across the restart\n" << Joined(texts);

    WriteBytes(local_ / "other.html", "never recorded");
    texts = run("other.html", always, nullptr);
    EXPECT_EQ(Count(texts, kUploaded), 0) << "a file the record does not name\n" << Joined(texts);
    EXPECT_FALSE(fs::exists(server_->Root() / "other.html"));
    EXPECT_EQ(Stors("page.html.cadensend-part"), 2);
}

// A state folder on a read-only mount (a private mount namespace of the
// child's own) stops nothing: the status says once what cannot be written,
// and each version is still sent once, against the record kept in memory.
TEST_F(Headless, AStateFolderThatCannotBeWrittenDoesNotStopTheSchedule) {
    // The executable and the state folder under one read-only mount: a copy
    // whose folder cannot be written keeps its files in the XDG folders.
    const fs::path readOnly = scratch_.Path() / "ro";
    fs::create_directories(readOnly / "bin");
    fs::create_directories(readOnly / "cadensend");
    fs::copy_file(bin_ / "cadensend", readOnly / "bin" / "cadensend");
    std::vector<std::string> argv = Command("cam.jpg", {"--headless", "--every", "1s", "--only-if-changed"});
    argv[0] = (readOnly / "bin" / "cadensend").string();
    argv.insert(argv.begin(),
                {"/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh", "-c",
                 "mount -o bind,ro \"$1\" \"$1\" && shift && exec \"$@\"", "sh", readOnly.string()});
    const fs::path file = local_ / "cam.jpg";
    const fs::path onServer = server_->Root() / "cam.jpg";
    WriteBytes(file, "version 0");
    const auto base = fs::last_write_time(file);

    ProgramProcess program;
    std::string error;
    ASSERT_TRUE(program.Start(
        argv,
        {"XDG_RUNTIME_DIR=" + runtime_.string(), "HOME=" + (scratch_.Path() / "home").string(),
         "XDG_CONFIG_HOME=" + (scratch_.Path() / "config").string(), "XDG_STATE_HOME=" + readOnly.string(),
         "XDG_DATA_HOME=" + (scratch_.Path() / "data").string()},
        &error))
        << error;
    const std::string cannot = "Cannot write " + (readOnly / "cadensend" / "cadensend.dat").string() +
                               ": Read-only file system; the file's stamp is kept in memory.";
    // Said once the record is taken, in memory.
    ASSERT_TRUE(program.WaitUntil([&] { return Count(Texts(program.ErrorOutput()), cannot) > 0; }, kGuard))
        << program.ErrorOutput();
    for (int version = 1; version <= 2; ++version) {
        const std::string content = "version " + std::to_string(version);
        WriteBytes(file, content);
        fs::last_write_time(file, base + std::chrono::seconds(10 * version));
        ASSERT_TRUE(program.WaitUntil([&] { return ReadBytes(onServer) == content; }, kGuard))
            << program.ErrorOutput();
    }
    ASSERT_TRUE(program.WaitUntil([&] { return Rearmed(Texts(program.ErrorOutput())); }, kGuard))
        << program.ErrorOutput();
    LetTheScheduleTick();
    program.Signal(SIGTERM);
    EXPECT_EQ(program.Wait(kGuard), 0) << program.ErrorOutput();

    const std::vector<std::string> texts = Texts(program.ErrorOutput());
    EXPECT_GE(IdleTicksAtTheEnd(texts), 2) << Joined(texts);
    EXPECT_EQ(Count(texts, cannot), 1) << Joined(texts);
    EXPECT_EQ(Count(texts, "Uploading..."), 2) << Joined(texts);
    EXPECT_EQ(Count(texts, kUploaded), 2) << Joined(texts);
    EXPECT_EQ(Count(texts, "File not found."), 0) << Joined(texts);
    EXPECT_EQ(Stors("cam.jpg.cadensend-part"), 2);
    EXPECT_FALSE(fs::exists(readOnly / "cadensend" / "cadensend.dat"));
}

// SIGTERM during a long upload: the upload is abandoned as "S&top" abandons
// it, the run ends with 3 and the local file is untouched. The part sent
// went under the temporary name, which is deleted before the program ends,
// and the real name never shows a partial file.
TEST_F(Headless, SigtermDuringAnUploadAbandonsIt) {
    MakeSparseFile(local_ / "big-up.bin", kBigFile);
    ProgramProcess program;
    Start(program, Command("big-up.bin", {"--headless", "--every", "1s"}));
    const fs::path partial = server_->Root() / "big-up.bin.cadensend-part";
    ASSERT_TRUE(program.WaitUntil([&] { return SizeOf(partial) > 0; }, kGuard)) << program.ErrorOutput();
    program.Signal(SIGTERM);
    const auto signalled = std::chrono::steady_clock::now();
    EXPECT_EQ(program.Wait(kGuard), 3) << program.ErrorOutput();
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - signalled);
    std::cout << "[ measured ] SIGTERM to exit during an upload: " << took.count() << " ms\n";

    const std::vector<std::string> texts = Texts(program.ErrorOutput());
    EXPECT_TRUE(InOrder(texts, {"Uploading...", "Terminated (SIGTERM): ending.", "Timer stopped",
                                "Timer stopped. Upload abandoned."}))
        << Joined(texts);
    EXPECT_EQ(SizeOf(local_ / "big-up.bin"), kBigFile);
    EXPECT_EQ(NamesIn(local_), std::vector<std::string>{"big-up.bin"});
    EXPECT_FALSE(fs::exists(server_->Root() / "big-up.bin"));
    // A server that does not answer the delete within two seconds (a loaded
    // machine) leaves the file on record for the next run instead.
    if (fs::exists(partial)) {
        std::cout << "[ note ] the server did not answer the delete in time\n";
        EXPECT_NE(ReadBytes(bin_ / "cadensend.ini").find("big-up.bin.cadensend-part"), std::string::npos);
        WriteBytes(local_ / "after.txt", "after\n");
        ProgramProcess next;
        Start(next, Command("after.txt", {"--headless", "--once", "--verify", "off"}));
        EXPECT_EQ(next.Wait(kGuard), 0) << next.ErrorOutput();
    }
    EXPECT_FALSE(fs::exists(partial));
    EXPECT_EQ(ReadBytes(bin_ / "cadensend.ini").find("LeftOvers"), std::string::npos)
        << ReadBytes(bin_ / "cadensend.ini");
}

// A program killed mid-upload cannot delete anything: the temporary file is
// on record, and the next run on that server deletes it first, whatever file
// that run moves. The target is never touched.
TEST_F(Headless, AKilledUploadsTemporaryFileGoesWithTheNextRun) {
    MakeSparseFile(local_ / "killed.bin", kBigFile);
    WriteBytes(server_->Root() / "killed.bin", "the old version\n");
    const fs::path partial = server_->Root() / "killed.bin.cadensend-part";
    {
        ProgramProcess program;
        Start(program, Command("killed.bin", {"--headless", "--every", "1s"}));
        ASSERT_TRUE(program.WaitUntil([&] { return SizeOf(partial) > 0; }, kGuard)) << program.ErrorOutput();
        program.Signal(SIGKILL);
        EXPECT_EQ(program.Wait(kGuard), -1);
    }
    ASSERT_TRUE(fs::exists(partial));
    EXPECT_NE(ReadBytes(bin_ / "cadensend.ini").find("killed.bin.cadensend-part"), std::string::npos)
        << ReadBytes(bin_ / "cadensend.ini");

    WriteBytes(local_ / "next.txt", "the next job\n");
    std::vector<std::string> argv = Command("next.txt", {"--headless", "--once"});
    ProgramProcess next;
    Start(next, argv);
    EXPECT_EQ(next.Wait(kGuard), 0) << next.ErrorOutput();
    EXPECT_FALSE(fs::exists(partial));
    EXPECT_EQ(ReadBytes(server_->Root() / "killed.bin"), "the old version\n");
    EXPECT_EQ(ReadBytes(server_->Root() / "next.txt"), "the next job\n");
    EXPECT_EQ(ReadBytes(bin_ / "cadensend.ini").find("LeftOvers"), std::string::npos)
        << ReadBytes(bin_ / "cadensend.ini");
}

// SIGTERM during a long download: the old local file stays as it was and
// the download's replacement file is gone.
TEST_F(Headless, SigtermDuringADownloadKeepsTheOldLocalFile) {
    MakeSparseFile(server_->Root() / "big-down.bin", kBigFile);
    WriteBytes(local_ / "big-down.bin", "the old local file\n");
    ProgramProcess program;
    Start(program, Command("big-down.bin", {"--headless", "--download", "--every", "1s"}));
    const auto replacementGrows = [&] {
        for (const std::string& name : NamesIn(local_))
            if (name != "big-down.bin" && SizeOf(local_ / name) > 0)
                return true;
        return false;
    };
    ASSERT_TRUE(program.WaitUntil(replacementGrows, kGuard)) << program.ErrorOutput();
    program.Signal(SIGTERM);
    const auto signalled = std::chrono::steady_clock::now();
    EXPECT_EQ(program.Wait(kGuard), 3) << program.ErrorOutput();
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - signalled);
    std::cout << "[ measured ] SIGTERM to exit during a download: " << took.count() << " ms\n";

    const std::vector<std::string> texts = Texts(program.ErrorOutput());
    EXPECT_TRUE(InOrder(texts, {"Downloading...", "Terminated (SIGTERM): ending.", "Timer stopped",
                                "Timer stopped. Download abandoned."}))
        << Joined(texts);
    EXPECT_EQ(ReadBytes(local_ / "big-down.bin"), "the old local file\n");
    EXPECT_EQ(NamesIn(local_), std::vector<std::string>{"big-down.bin"});
}

// --speed-limit and --speed-time reach the run's client: a server that
// dribbles the download a byte every half second ends the run within
// seconds with the reason, exit code 1 and the old local file kept. The
// scripted server also sees the client leave the data connection.
TEST(HeadlessLowSpeed, ATrickleEndsTheRunWithTheReason) {
    using namespace ftptest;
    testfiles::ScratchDir scratch{"cadensend_headless_speed"};
    ASSERT_FALSE(scratch.Path().empty());
    const fs::path bin = scratch.Path() / "bin";
    const fs::path local = scratch.Path() / "local";
    const fs::path runtime = scratch.Path() / "run";
    for (const fs::path& dir : {bin, local, runtime})
        fs::create_directories(dir);
    fs::permissions(runtime, fs::perms::owner_all);
    fs::copy_file(CADENSEND_PATH, bin / "cadensend");
    const fs::path password = scratch.Path() / "password";
    WriteBytes(password, "secret\n");
    fs::permissions(password, fs::perms::owner_read | fs::perms::owner_write);
    WriteBytes(local / "f", "the old local file\n");

    FakeFtpServer server(
        {Send("220 ready\r\n"), Expect("USER user"), Send("331 password please\r\n"), Expect("PASS secret"),
         Send("230 logged in\r\n"), Expect("FEAT"), Send("502 Command not implemented\r\n"), Expect("TYPE I"),
         Send("200 Type set to I\r\n"), Expect("SIZE f"), Send("213 60\r\n"), Expect("PORT *"),
         Send("200 PORT ok\r\n"), Expect("RETR f"), Send("150 Opening\r\n"), ConnectData(),
         SendDataUntilClientLeaves(std::string(60, 'd'), 1, 500), WaitForClientClose()});
    server.Start();
    ProgramProcess program;
    std::string error;
    ASSERT_TRUE(program.Start({(bin / "cadensend").string(),
                               "--headless",
                               "--once",
                               "--host",
                               "127.0.0.1:" + std::to_string(server.Port()),
                               "--user",
                               "user",
                               "--password-file",
                               password.string(),
                               "--remote",
                               "f",
                               "--local",
                               (local / "f").string(),
                               "--download",
                               "--active",
                               "--tls",
                               "off",
                               "--speed-limit",
                               "1000",
                               "--speed-time",
                               "2",
                               "--verify",
                               "off"},
                              {"XDG_RUNTIME_DIR=" + runtime.string()}, &error))
        << error;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(program.Wait(kGuard), 1) << program.ErrorOutput();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 25s) << "not ended by the rule";
    const std::vector<std::string> texts = Texts(program.ErrorOutput());
    ASSERT_FALSE(texts.empty());
    EXPECT_TRUE(std::regex_match(
        texts.back(), std::regex(R"(Download failed: 426 Transfer too slow: \d+ bytes in the last 2 s\.)")))
        << Joined(texts);
    EXPECT_EQ(ReadBytes(local / "f"), "the old local file\n");
    EXPECT_EQ(NamesIn(local), std::vector<std::string>{"f"});
    EXPECT_TRUE(server.Finish()) << ErrorsOf(server);
}

} // namespace

namespace {

// The schedule inside a namespace whose own end of the link goes down for a
// while: the runs in between fail at once and say why, and the first run
// after the link is back sends the file, in the same process.
class HeadlessOverALink : public Headless {
protected:
    void SetUp() override {
        std::string why;
        if (!NetnsLab::NamespacesAvailable(&why))
            GTEST_SKIP() << "network namespaces cannot be made here: " << why;
        std::string error;
        ASSERT_TRUE(lab_.Up(LabTopology::Link, &error)) << error;
        labServer_ = MakeTestFtpServer("vsftpd", lab_.ServerSide());
        ASSERT_TRUE(labServer_->Start(&error)) << error;
        server_ = labServer_.get();
        PrepareFolders();
    }

    NetnsLab lab_;
    std::unique_ptr<TestFtpServer> labServer_;
};

// In change mode, so that the version written while the link is down must
// still go once it is back.
TEST_F(HeadlessOverALink, TheScheduleSendsAgainOnceItsLinkIsBack) {
    const fs::path file = local_ / "cam.jpg";
    WriteBytes(file, "before");
    ProgramProcess program;
    Start(program, CommandInNetns(lab_.Namespace(LabRole::Client),
                                  Command("cam.jpg", {"--headless", "--every", "1s", "--only-if-changed"})));
    const auto count = [&](const std::string& start) {
        int n = 0;
        for (const std::string& text : Texts(program.ErrorOutput()))
            n += text.rfind(start, 0) == 0 ? 1 : 0;
        return n;
    };
    ASSERT_TRUE(program.WaitUntil([&] { return RecordTaken(); }, kGuard)) << program.ErrorOutput();

    std::string error;
    ASSERT_TRUE(lab_.TakeLinkDown(&error, LabRole::Client)) << error;
    const auto base = fs::last_write_time(file);
    WriteBytes(file, "written while the link was down");
    fs::last_write_time(file, base + std::chrono::seconds(10));
    const std::string failed = "Connection failed: Network is unreachable. Upload aborted.";
    ASSERT_TRUE(program.WaitUntil([&] { return count(failed) >= 3; }, kGuard)) << program.ErrorOutput();
    ASSERT_TRUE(lab_.BringLinkUp(&error, LabRole::Client)) << error;
    ASSERT_TRUE(program.WaitUntil(
        [&] { return ReadBytes(server_->Root() / "cam.jpg") == "written while the link was down"; }, kGuard))
        << program.ErrorOutput();
    ASSERT_TRUE(program.WaitUntil([&] { return count(kUploadedUnchecked) >= 1; }, kGuard))
        << program.ErrorOutput();
    // The schedule re-armed after that run: nothing is in flight.
    ASSERT_TRUE(program.WaitUntil([&] { return Rearmed(Texts(program.ErrorOutput())); }, kGuard))
        << program.ErrorOutput();
    program.Signal(SIGTERM);
    EXPECT_EQ(program.Wait(kGuard), 0) << program.ErrorOutput();
    EXPECT_EQ(count(kUploadedUnchecked), 1) << program.ErrorOutput();
}

} // namespace
