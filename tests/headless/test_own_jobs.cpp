// Jobs kept as files of their own (--job NAME), run without windows as their
// services run them: two at once against one vsftpd, each with its own file,
// interval, state and history, neither touching the other's nor the
// program's own job; and --list-jobs, which reports them from their
// histories without a display.
#include "support/ProgramProcess.h"

#include "support/ScratchDir.h"
#include "support/StatusLines.h"
#include "support/TestFtpServer.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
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

constexpr auto kGuard = 120s;
const std::string kUploaded =
    "Upload completed (not encrypted: the server does not offer TLS). Verified by size.";

void WriteBytes(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::string ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end == std::string::npos ? end : end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return lines;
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

class OwnJobs : public ::testing::Test {
protected:
    static void TearDownTestSuite() { servers_.Clear(); }

    void SetUp() override {
        server_ = servers_.Get("vsftpd");
        ASSERT_NE(server_, nullptr) << servers_.StartError("vsftpd");
        ASSERT_FALSE(scratch_.Path().empty());
        bin_ = scratch_.Path() / "bin";
        local_ = scratch_.Path() / "local";
        runtime_ = scratch_.Path() / "run";
        for (const fs::path& dir : {bin_ / "jobs", local_, runtime_})
            fs::create_directories(dir);
        fs::permissions(runtime_, fs::perms::owner_all);
        fs::copy_file(CADENSEND_PATH, bin_ / "cadensend");
        password_ = scratch_.Path() / "password";
        WriteBytes(password_, server_->Password() + "\n");
        fs::permissions(password_, fs::perms::owner_read | fs::perms::owner_write);
    }

    // A job's file as a user writes one by hand: the job and its host.
    void WriteJob(const std::string& name, const std::string& file, int seconds, bool onlyIfChanged) const {
        WriteBytes(bin_ / "jobs" / (name + ".ini"),
                   "[Job]\nLocalDir=" + local_.string() + "/\nLocalFile=" + file + "\nServerFile=" + file +
                       "\nDirection=upload\nInterval=" + std::to_string(seconds) +
                       "\nIntervalUnit=second\nOnlyIfChanged=" + (onlyIfChanged ? "true" : "false") +
                       "\n[Host]\nHostName=" + server_->Host() + ":" + std::to_string(server_->Port()) +
                       "\nUserName=" + server_->User() + "\n");
    }

    void Start(ProgramProcess& program, const std::vector<std::string>& options) const {
        std::vector<std::string> argv = {(bin_ / "cadensend").string()};
        argv.insert(argv.end(), options.begin(), options.end());
        std::string error;
        ASSERT_TRUE(program.Start(argv, {"XDG_RUNTIME_DIR=" + runtime_.string()}, &error)) << error;
    }

    // The program run to its end: its exit code, standard output in *out.
    int Run(const std::vector<std::string>& options, std::string* out, std::string* err) const {
        const std::string outPath = (scratch_.Path() / "out").string();
        const std::string errPath = (scratch_.Path() / "err").string();
        std::string command =
            "env -u DISPLAY -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS XDG_RUNTIME_DIR='" +
            runtime_.string() + "' '" + (bin_ / "cadensend").string() + "'";
        for (const std::string& option : options)
            command += " '" + option + "'";
        const int status = std::system((command + " >" + outPath + " 2>" + errPath).c_str());
        *out = ReadBytes(outPath);
        *err = ReadBytes(errPath);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // The history lines of a job: start, direction, host, local file, ...
    std::vector<std::vector<std::string>> History(const std::string& job) const {
        std::vector<std::vector<std::string>> runs;
        for (const std::string& line : Lines(ReadBytes(bin_ / "jobs" / job / "cadensend.log"))) {
            std::vector<std::string> fields;
            std::size_t start = 0;
            for (std::size_t tab = line.find('\t'); tab != std::string::npos; tab = line.find('\t', start)) {
                fields.push_back(line.substr(start, tab - start));
                start = tab + 1;
            }
            fields.push_back(line.substr(start));
            runs.push_back(fields);
        }
        return runs;
    }

    static SharedTestFtpServers servers_;
    TestFtpServer* server_ = nullptr;
    testfiles::ScratchDir scratch_{"cadensend_own_jobs"};
    fs::path bin_;
    fs::path local_;
    fs::path runtime_;
    fs::path password_;
};

SharedTestFtpServers OwnJobs::servers_;

// "cam-1" sends each new version of its file on a one-second schedule,
// "site_2.x" sends its file every two seconds whether it changed or not.
// Each keeps its record and history in its own folder, its file keeps its
// own job and host, and the program's own job beside them is left as it was.
TEST_F(OwnJobs, TwoRunAtOnceEachWithItsOwnFilesStateAndHistory) {
    const std::string ownJob = "[Job]\nLocalFile=own.txt\n";
    const std::string ownHost = "own.example.org\r\nowner\r\n";
    WriteBytes(bin_ / "cadensend.ini", ownJob);
    WriteBytes(bin_ / "hostname.dat", ownHost);
    WriteJob("cam-1", "cam.jpg", 1, true);
    WriteJob("site_2.x", "index.html", 2, false);
    const fs::path cam = local_ / "cam.jpg";
    WriteBytes(cam, "version 0");
    WriteBytes(local_ / "index.html", "<p>site</p>");

    ProgramProcess camera;
    ProgramProcess site;
    Start(camera, {"--headless", "--job", "cam-1", "--password-file", password_.string()});
    Start(site, {"--headless", "--job=site_2.x", "--password-file", password_.string()});
    const auto uploads = [](ProgramProcess& program) {
        return Count(Texts(program.ErrorOutput()), kUploaded);
    };
    // The schedule armed again after a run: a tick that finds nothing to do
    // is told only once another line comes, so it cannot be waited for.
    const auto rearmed = [](ProgramProcess& program) {
        const std::vector<std::string> texts = Texts(program.ErrorOutput());
        return !texts.empty() && texts.back() == "Timer activated.";
    };
    // "&Start" records the camera's file as it is; a version written before
    // the record would count as sent.
    ASSERT_TRUE(
        camera.WaitUntil([&] { return fs::exists(bin_ / "jobs" / "cam-1" / "cadensend.dat"); }, kGuard))
        << camera.ErrorOutput();
    WriteBytes(cam, "version 1");
    fs::last_write_time(cam, fs::last_write_time(cam) + 10s);
    ASSERT_TRUE(
        camera.WaitUntil([&] { return ReadBytes(server_->Root() / "cam.jpg") == "version 1"; }, kGuard))
        << camera.ErrorOutput();
    ASSERT_TRUE(camera.WaitUntil([&] { return rearmed(camera); }, kGuard)) << camera.ErrorOutput();
    ASSERT_TRUE(site.WaitUntil([&] { return uploads(site) >= 2 && rearmed(site); }, kGuard))
        << site.ErrorOutput();
    // Between two of its uploads, two seconds apart.
    site.Signal(SIGTERM);
    // One Cadensend per job: the camera's job is held while it runs.
    std::string held;
    std::string heldErr;
    EXPECT_EQ(Run({"--headless", "--once", "--job", "cam-1", "--password-file", password_.string()}, &held,
                  &heldErr),
              2);
    EXPECT_NE(heldErr.find("jobs/cam-1.ini"), std::string::npos) << heldErr;
    // Ticks of the camera's schedule that find its file unchanged.
    std::this_thread::sleep_for(2500ms);
    camera.Signal(SIGTERM);
    EXPECT_EQ(camera.Wait(kGuard), 0) << camera.ErrorOutput();
    EXPECT_EQ(site.Wait(kGuard), 0) << site.ErrorOutput();

    EXPECT_EQ(uploads(camera), 1) << Joined(Texts(camera.ErrorOutput()));
    EXPECT_EQ(ReadBytes(server_->Root() / "index.html"), "<p>site</p>");
    const auto camRuns = History("cam-1");
    const auto siteRuns = History("site_2.x");
    ASSERT_EQ(camRuns.size(), 1u);
    EXPECT_EQ(camRuns[0].at(3), (local_ / "cam.jpg").string());
    EXPECT_EQ(camRuns[0].at(7), "ok");
    EXPECT_GE(siteRuns.size(), 2u);
    for (const auto& run : siteRuns) {
        EXPECT_EQ(run.at(3), (local_ / "index.html").string());
        EXPECT_EQ(run.at(7), "ok");
    }
    EXPECT_EQ(ReadBytes(bin_ / "jobs" / "cam-1" / "cadensend.dat").find("index.html"), std::string::npos);
    EXPECT_NE(ReadBytes(bin_ / "jobs" / "cam-1" / "cadensend.dat").find("cam.jpg"), std::string::npos);
    for (const auto& [job, file] : {std::pair{"cam-1", "cam.jpg"}, std::pair{"site_2.x", "index.html"}}) {
        const std::string kept = ReadBytes(bin_ / "jobs" / (std::string(job) + ".ini"));
        EXPECT_NE(kept.find(std::string("LocalFile=") + file + "\n"), std::string::npos) << kept;
        EXPECT_NE(kept.find("UserName=" + server_->User() + "\n"), std::string::npos) << kept;
    }
    EXPECT_EQ(NamesIn(bin_ / "jobs"),
              (std::vector<std::string>{"cam-1", "cam-1.ini", "site_2.x", "site_2.x.ini"}));
    EXPECT_EQ(ReadBytes(bin_ / "cadensend.ini"), ownJob);
    EXPECT_EQ(ReadBytes(bin_ / "hostname.dat"), ownHost);
    EXPECT_EQ(NamesIn(bin_),
              (std::vector<std::string>{"cadensend", "cadensend.ini", "hostname.dat", "jobs"}));

    // Only regular files with a job's name are jobs.
    fs::create_symlink(bin_ / "jobs" / "cam-1.ini", bin_ / "jobs" / "linked.ini");
    WriteBytes(bin_ / "jobs" / "cam 3.ini", "");
    WriteBytes(bin_ / "jobs" / "notes.txt", "");
    fs::create_directory(bin_ / "jobs" / "folder.ini");
    // Without a user manager the services' states are unknown, said at once.
    std::string out;
    std::string err;
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(Run({"--list-jobs"}, &out, &err), 0) << err;
    EXPECT_LT(std::chrono::steady_clock::now() - before, 30s);
    const std::vector<std::string> listed = Lines(out);
    ASSERT_EQ(listed.size(), 3u) << out;
    EXPECT_TRUE(std::regex_match(listed[0], std::regex("JOB +LAST RUN +RESULT +SERVICE +STATUS"))) << out;
    const std::string stamp = R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)";
    EXPECT_TRUE(
        std::regex_match(listed[1], std::regex("cam-1 +" + stamp + " +ok +unknown +Upload completed.*")))
        << out;
    EXPECT_TRUE(std::regex_match(listed[2], std::regex("site_2\\.x +" + stamp + " +ok +unknown +Upload.*")))
        << out;
    EXPECT_EQ(err, "");
}

// A service whose instance name has a typo, a job's file that is a link
// (the program's files are never read through one), or a name that is no
// job name, ends at once with 2 and says why; nothing is made for it.
TEST_F(OwnJobs, ANameWithoutAJobOrThatIsNoNameIsRefused) {
    struct Case {
        std::string name;
        std::string reason;
    };
    const std::string rule =
        "a job's name is 1 to 64 letters (a-z, A-Z), digits, '-', '_' and '.', and not '.' "
        "or '..'.";
    const Case cases[] = {
        {"camera9",
         "There is no job 'camera9': " + (bin_ / "jobs" / "camera9.ini").string() + " is no file."},
        {"", "--job '' is no job name: " + rule},
        {"..", "--job '..' is no job name: " + rule},
        {"../cadensend", "--job '../cadensend' is no job name: " + rule},
        {"cam 1", "--job 'cam 1' is no job name: " + rule},
        {std::string(65, 'c'), "--job '" + std::string(65, 'c') + "' is no job name: " + rule},
    };
    WriteBytes(bin_ / "cadensend.ini", "[Job]\nLocalFile=own.txt\n");
    WriteBytes(scratch_.Path() / "elsewhere.ini", "[Job]\nLocalFile=own.txt\n");
    fs::create_symlink(scratch_.Path() / "elsewhere.ini", bin_ / "jobs" / "linked.ini");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string out;
        std::string err;
        EXPECT_EQ(Run({"--headless", "--job", c.name}, &out, &err), 2);
        EXPECT_NE(err.find("cadensend: " + c.reason + "\n"), std::string::npos) << err;
    }
    std::string out;
    std::string err;
    EXPECT_EQ(Run({"--job", "cam", "--settings", (bin_ / "cadensend.ini").string()}, &out, &err), 2);
    EXPECT_NE(err.find("--job and --settings exclude each other."), std::string::npos) << err;
    EXPECT_EQ(NamesIn(bin_ / "jobs"), std::vector<std::string>{"linked.ini"});
    EXPECT_EQ(NamesIn(bin_), (std::vector<std::string>{"cadensend", "cadensend.ini", "jobs"}));
}

} // namespace
