// One run per settings file: while a run without windows holds a settings
// file, another run without windows or of one job on the same file (also
// named through a link) is refused at once with exit code 2 and a text that
// names the holder, a run on another settings file goes ahead, and a holder
// killed with SIGKILL leaves no lock behind.
#include "support/ProgramProcess.h"
#include "support/ScratchDir.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#ifndef CADENSEND_PATH
#error "CADENSEND_PATH must name the program"
#endif

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Limit passed to each wait below. It is far under the hour given to --every, so a single wait
// ends before a schedule's first interval is over.
constexpr auto kGuard = 120s;

// Each test gets its own copy of the program, because a run without --settings uses the
// cadensend.ini beside its executable.
class OneInstance : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here keeps the test body from running; with an empty path the lines
        // below would create files relative to the working directory.
        ASSERT_FALSE(scratch_.Path().empty());
        bin_ = scratch_.Path() / "bin";
        fs::create_directories(bin_);
        fs::copy_file(CADENSEND_PATH, bin_ / "cadensend");
        runtime_ = scratch_.Path() / "run";
        fs::create_directories(runtime_);
        // The XDG base directory rules ask for mode 0700 on the runtime directory.
        fs::permissions(runtime_, fs::perms::owner_all);
        Write(scratch_.Path() / "password", "secret\n");
        fs::permissions(scratch_.Path() / "password", fs::perms::owner_read | fs::perms::owner_write);
        Write(scratch_.Path() / "f.txt", "data\n");
        Write(scratch_.Path() / "other.ini", "");
        Write(bin_ / "cadensend.ini", "");
        fs::create_symlink(bin_ / "cadensend.ini", scratch_.Path() / "link.ini");
    }

    static void Write(const fs::path& path, const std::string& bytes) {
        // The temporary stream is destroyed at the end of the statement, so the bytes are flushed
        // and the file closed before a program reads it.
        std::ofstream(path, std::ios::binary) << bytes;
    }

    // A schedule of an hour on a port where nothing listens: it starts and
    // then only waits.
    std::vector<std::string> Command(std::vector<std::string> options) const {
        std::vector<std::string> argv = {(bin_ / "cadensend").string(),
                                         "--host",
                                         "127.0.0.1:1",
                                         "--user",
                                         "user",
                                         "--password-file",
                                         (scratch_.Path() / "password").string(),
                                         "--remote",
                                         "f.txt",
                                         "--local",
                                         (scratch_.Path() / "f.txt").string(),
                                         "--every",
                                         "1h"};
        argv.insert(argv.end(), options.begin(), options.end());
        return argv;
    }

    void Start(ProgramProcess& program, const std::vector<std::string>& argv) {
        std::string error;
        ASSERT_TRUE(program.Start(argv, {"XDG_RUNTIME_DIR=" + runtime_.string()}, &error)) << error;
    }

    void StartSchedule(ProgramProcess& program, std::vector<std::string> options) {
        options.push_back("--headless");
        Start(program, Command(options));
        // Waiting for the armed timer orders the runs: a second run started earlier could take the
        // settings file first and turn the roles round.
        ASSERT_TRUE(program.WaitUntil(
            [&] { return program.ErrorOutput().find("Timer activated.") != std::string::npos; }, kGuard))
            << program.ErrorOutput();
    }

    testfiles::ScratchDir scratch_{"cadensend_one_instance"};
    fs::path bin_;
    fs::path runtime_;
};

TEST_F(OneInstance, ARunWithoutWindowsHoldsItsSettingsFileUntilItEnds) {
    ProgramProcess holder;
    StartSchedule(holder, {});
    // Built only once the holder runs, since the text contains its process id: for id 4711 it
    // reads "in process 4711. Only one ...".
    const std::string refusal = "cadensend: Cadensend already runs the job of " +
                                (bin_ / "cadensend.ini").string() + " without windows, in process " +
                                std::to_string(holder.Pid()) +
                                ". Only one Cadensend can run a job; this one does not start.\n";
    const struct {
        const char* name;
        std::vector<std::string> options;
    } refused[] = {
        {"a second schedule", {"--headless"}},
        {"one job", {"--headless", "--once"}},
        {"the same file through a link",
         {"--headless", "--settings", (scratch_.Path() / "link.ini").string()}},
    };
    for (const auto& c : refused) {
        ProgramProcess second;
        Start(second, Command(c.options));
        EXPECT_EQ(second.Wait(kGuard), 2) << c.name;
        // Compares the whole error output, so one additional line also fails the case.
        EXPECT_EQ(second.ErrorOutput(), refusal) << c.name;
    }

    ProgramProcess beside;
    StartSchedule(beside, {"--settings", (scratch_.Path() / "other.ini").string()});
    beside.Signal(SIGTERM);
    EXPECT_EQ(beside.Wait(kGuard), 0) << "another settings file runs side by side";

    // Had a refused run or the one beside ended the holder, the kill below would prove nothing.
    EXPECT_TRUE(holder.Running());
    // SIGKILL cannot be caught, so the holder gets no chance to clean up.
    holder.Signal(SIGKILL);
    // The wait also makes sure the holder is gone before the next run asks for the same file; -1
    // stands for an end without an exit code.
    EXPECT_EQ(holder.Wait(kGuard), -1);
    ProgramProcess after;
    StartSchedule(after, {});
    after.Signal(SIGTERM);
    EXPECT_EQ(after.Wait(kGuard), 0) << "the killed holder left no lock: " << after.ErrorOutput();
}

} // namespace
