/*
 * Reads memory, descriptor and thread counts from /proc/self, CPU time from getrusage and wall
 * time from a steady clock, and formats the counts as one line of text. Each call reads afresh and
 * keeps no state, so a trend comes from comparing two results.
 */
#include "process_figures.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <sstream>
#include <sys/resource.h>

namespace bench {

namespace {

// A "Name:   value ..." line of /proc/self/status as a number; 0 when absent.
long StatusField(const std::string& name) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // The colon belongs to the match, so a name that is only the start of a longer one does
        // not hit. The conversion skips the blanks and stops at the unit: "VmRSS:   5120 kB" gives
        // 5120.
        if (line.rfind(name + ":", 0) == 0)
            return std::stol(line.substr(name.size() + 1));
    }
    return 0;
}

int CountDescriptors() {
    int count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    // The iterator's own descriptor to the directory is among them.
    return count - 1;
}

double Seconds(const timeval& time) {
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
}

} // namespace

TProcessFigures ReadProcessFigures() {
    TProcessFigures figures;
    figures.RssKiB = StatusField("VmRSS");
    figures.PeakRssKiB = StatusField("VmHWM");
    figures.Descriptors = CountDescriptors();
    figures.Threads = static_cast<int>(StatusField("Threads"));
    return figures;
}

double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
}

double WallSeconds() {
    using namespace std::chrono;
    // The clock's starting point is arbitrary, so only the difference of two readings has a
    // meaning.
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

std::string Describe(const TProcessFigures& figures) {
    std::ostringstream text;
    text << std::fixed << std::setprecision(1) << "rss " << figures.RssKiB / 1024.0 << " MiB, peak "
         << figures.PeakRssKiB / 1024.0 << " MiB, " << figures.Descriptors << " descriptors, "
         << figures.Threads << " threads";
    return text.str();
}

} // namespace bench
