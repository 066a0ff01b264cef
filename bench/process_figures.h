// What the driver reads about its own process from /proc and getrusage: the
// figures that show a leak (memory, descriptors, threads) and the CPU spent.
#pragma once

#include <string>

namespace bench {

struct TProcessFigures {
    long RssKiB = 0;     // VmRSS
    long PeakRssKiB = 0; // VmHWM
    int Descriptors = 0; // entries of /proc/self/fd
    int Threads = 0;
};

TProcessFigures ReadProcessFigures();

// User plus system CPU time of the whole process, in seconds.
double CpuSeconds();

// Seconds of a steady clock, for wall-time windows.
double WallSeconds();

std::string Describe(const TProcessFigures& figures);

} // namespace bench
