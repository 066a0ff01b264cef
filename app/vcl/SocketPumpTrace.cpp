/*
 * Collects timed entries in memory and writes them as text when the trace is destroyed. A caller
 * takes a stamp with Now before the work and passes it to Record afterwards, which stores the
 * elapsed wall and thread CPU time. Write puts a summary for each kind, in lines starting with
 * "#", ahead of the single entries.
 */
#include "vcl/SocketPumpTrace.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>

namespace vcl {

namespace {

// 32 MB at most: far more than one transfer's rounds, yet bounded.
constexpr std::size_t kMaxEntries = 1u << 20;
constexpr unsigned kPumpBudget = 256;

const char* KindName(TPumpTraceKind kind) {
    switch (kind) {
    case TPumpTraceKind::Notified:
        return "notified";
    case TPumpTraceKind::Pumped:
        return "pumped";
    case TPumpTraceKind::Waited:
        return "waited";
    case TPumpTraceKind::QtTurn:
        return "qt-turn";
    }
    return "?";
}

double Ms(std::int64_t ns) {
    return static_cast<double>(ns) / 1e6;
}

std::int64_t ClockNs(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

} // namespace

std::unique_ptr<TPumpTrace> TPumpTrace::Open() {
    const char* path = std::getenv("CADENSEND_PUMP_TRACE");
    if (path == nullptr || *path == '\0')
        return nullptr;
    // The constructor is private, so std::make_unique could not call it.
    return std::unique_ptr<TPumpTrace>(new TPumpTrace(path));
}

TPumpTrace::TPumpTrace(std::string path) : path_(std::move(path)) {
    entries_.reserve(4096);
    // Entries store their start relative to this moment.
    originNs_ = Now().wallNs;
}

TPumpTrace::~TPumpTrace() {
    Write();
}

TPumpTrace::TStamp TPumpTrace::Now() const {
    return {ClockNs(CLOCK_MONOTONIC), ClockNs(CLOCK_THREAD_CPUTIME_ID)};
}

void TPumpTrace::Record(TPumpTraceKind kind, TStamp start, unsigned count) {
    if (entries_.size() >= kMaxEntries)
        return;
    // Read before the entry is stored, so the cost of push_back is not part of its own duration.
    const TStamp end = Now();
    entries_.push_back(
        {start.wallNs - originNs_, end.wallNs - start.wallNs, end.cpuNs - start.cpuNs, kind, count});
}

void TPumpTrace::WriteSummary(std::FILE* out) const {
    if (entries_.empty())
        return;
    const std::int64_t span = entries_.back().startNs + entries_.back().durationNs - entries_.front().startNs;
    std::fprintf(out, "# span %.1f ms, %zu entries%s\n", Ms(span), entries_.size(),
                 entries_.size() == kMaxEntries ? " (full: later ones dropped)" : "");
    std::fprintf(out, "# %-9s %8s %10s %10s %10s %10s %10s %10s %10s\n", "kind", "count", "total ms",
                 "off-cpu ms", "median us", "max us", "messages", "msg median", "at budget");
    for (auto kind :
         {TPumpTraceKind::Notified, TPumpTraceKind::Pumped, TPumpTraceKind::Waited, TPumpTraceKind::QtTurn}) {
        std::vector<std::int64_t> durations;
        std::vector<unsigned> counts;
        std::int64_t total = 0;
        std::int64_t offCpu = 0;
        unsigned long long messages = 0;
        unsigned atBudget = 0;
        for (const TEntry& entry : entries_) {
            if (entry.kind != kind)
                continue;
            durations.push_back(entry.durationNs);
            counts.push_back(entry.count);
            // A notified pump that runs inside a wait or a Qt turn counts in both kinds, so the
            // totals overlap and do not add up to the span.
            total += entry.durationNs;
            // An entry of 5 ms on the wall clock with 2 ms of CPU adds 3 ms here.
            offCpu += entry.durationNs - entry.cpuNs;
            messages += entry.count;
            atBudget += entry.count >= kPumpBudget ? 1 : 0;
        }
        // A kind without entries gets no row; back() and the median below need at least one.
        if (durations.empty())
            continue;
        // Sorting puts the maximum last and the median at size / 2, the upper of the two middle
        // values for an even count: 3 for 1, 2, 3, 4.
        std::sort(durations.begin(), durations.end());
        std::sort(counts.begin(), counts.end());
        std::fprintf(out, "# %-9s %8zu %10.1f %10.1f %10.1f %10.1f %10llu %10u %10u\n", KindName(kind),
                     durations.size(), Ms(total), Ms(offCpu), durations[durations.size() / 2] / 1e3,
                     durations.back() / 1e3, messages, counts[counts.size() / 2], atBudget);
    }
}

void TPumpTrace::Write() const {
    std::FILE* out = std::fopen(path_.c_str(), "w");
    // This runs from the destructor, so a file that cannot be opened drops the trace without an
    // error.
    if (out == nullptr)
        return;
    WriteSummary(out);
    std::fprintf(out, "# start_ms kind duration_us cpu_us messages\n");
    for (const TEntry& entry : entries_)
        std::fprintf(out, "%.3f %s %.1f %.1f %u\n", Ms(entry.startNs), KindName(entry.kind),
                     entry.durationNs / 1e3, entry.cpuNs / 1e3, entry.count);
    std::fclose(out);
}

} // namespace vcl
