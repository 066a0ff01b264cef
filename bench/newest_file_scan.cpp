// The cost of choosing the newest file of a pattern in a folder a camera has
// filled: N pictures (and as many passing names and links), one scan of
// FindNewestFile timed over several runs, and the memory it takes.
//
//   newest_file_scan [--files N] [--runs N]
#include "newestfile.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

double Seconds(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

long MaxRssKiB() {
    // On Linux this is the peak in KiB; it never falls during the life of the process.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Joins dir and name directly, so dir must end in a slash.
void Fill(const std::string& dir, int files) {
    const std::int64_t now = WallClockNs() / 1000000000;
    for (int i = 0; i < files; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "snap-%06d.jpg", i);
        const std::string path = dir + name;
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        // With a six-digit number the name has 15 characters, so 16 bytes take in its terminating
        // zero.
        if (fd < 0 || ::write(fd, name, 16) != 16) {
            std::perror(path.c_str());
            std::exit(1);
        }
        ::close(fd);
        // Each picture is one second newer than the one before and all lie in the past: with 20000
        // files the first is 20060 s old and the last 61 s.
        const timespec at{static_cast<time_t>(now - files + i - 60), 0};
        const timespec times[2] = {at, at};
        ::utimensat(AT_FDCWD, path.c_str(), times, 0);
        // Every tenth picture gets an empty ".part" neighbour, which keeps its creation time and
        // so is newer than the pictures, and a link whose relative target resolves inside the
        // folder.
        if (i % 10 == 0) {
            ::close(::open((path + ".part").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
            ::symlink(name, (dir + "last-" + name).c_str());
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    int files = 20000;
    int runs = 5;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--files")
            files = std::atoi(argv[i + 1]);
        else if (option == "--runs")
            runs = std::atoi(argv[i + 1]);
    }
    std::string base = (fs::temp_directory_path() / "newest-file-scan-XXXXXX").string();
    // mkdtemp overwrites the six X in place, hence the writable buffer of base.
    if (::mkdtemp(base.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string dir = base + "/";
    Fill(dir, files);
    // Taken after Fill, so memory used for filling is part of the baseline; only a new peak during
    // the scans shows as growth.
    const long rssBefore = MaxRssKiB();
    std::vector<double> wall;
    std::vector<double> cpu;
    std::string chosen;
    for (int run = 0; run < runs; ++run) {
        const double w = Seconds(CLOCK_MONOTONIC);
        const double c = Seconds(CLOCK_PROCESS_CPUTIME_ID);
        const TNewestFile found = FindNewestFile(dir, "snap-*", 2, WallClockNs());
        wall.push_back(Seconds(CLOCK_MONOTONIC) - w);
        cpu.push_back(Seconds(CLOCK_PROCESS_CPUTIME_ID) - c);
        chosen = found.Name;
    }
    // Sorting puts the median in the middle and the maximum at the back; with an even number of
    // runs the upper of the two middle values is taken.
    std::sort(wall.begin(), wall.end());
    std::sort(cpu.begin(), cpu.end());
    // Rounded up to match Fill, which starts at 0: 25 files give 3, for pictures 0, 10 and 20.
    std::printf("files %d (+%d passing names, +%d links), runs %d, chose %s\n", files, (files + 9) / 10,
                (files + 9) / 10, runs, chosen.c_str());
    std::printf("scan wall ms: median %.1f max %.1f; cpu ms median %.1f\n", wall[wall.size() / 2] * 1e3,
                wall.back() * 1e3, cpu[cpu.size() / 2] * 1e3);
    std::printf("max RSS grew by %ld KiB during the scans\n", MaxRssKiB() - rssBefore);
    // Deletes the links themselves, without following them.
    fs::remove_all(base);
    return 0;
}
