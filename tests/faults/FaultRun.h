// What every row of the fault harness asks of a run that met a fault: it
// ended in bounded time, it did not count as done what did not arrive
// whole, its last words name the reason, and it left no half-written file.
#pragma once

#include "support/ProgramProcess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace faults {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// ftpxfer's --timeout in the rows.
constexpr int kTimeoutSeconds = 4;
// Kills a client that hangs; a run that keeps its time-out never meets it.
constexpr auto kHangGuard = 120s;

using Clock = std::chrono::steady_clock;

inline std::int64_t SizeOf(const fs::path& path) {
    std::error_code error;
    const auto size = fs::file_size(path, error);
    return error ? -1 : static_cast<std::int64_t>(size);
}

inline std::vector<std::string> NamesIn(const fs::path& dir) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(dir, error))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A name beside `name` in dir that holds bytes: a download's replacement
// file or an upload's temporary name while the transfer runs.
inline bool SomethingGrowsBeside(const fs::path& dir, const std::string& name) {
    for (const std::string& other : NamesIn(dir))
        if (other != name && SizeOf(dir / other) > 0)
            return true;
    return false;
}

inline bool NamesOneOf(const std::string& text, const std::vector<std::string>& reasons) {
    return std::any_of(reasons.begin(), reasons.end(),
                       [&](const std::string& reason) { return text.find(reason) != std::string::npos; });
}

inline std::string Listed(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& word : words)
        text += (text.empty() ? "\"" : ", \"") + word + "\"";
    return text;
}

// The seconds since a moment, for the bounds the rows assert.
inline double SecondsSince(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// A failed run: within bound of its fault, with one of the reasons in what
// it said last (its whole output for a program that says more after the
// failure).
inline void ExpectFailedInBound(int exitCode, const std::string& said, const std::string& lastWords,
                                double secondsSinceFault, double boundSeconds,
                                const std::vector<std::string>& reasons) {
    EXPECT_LE(secondsSinceFault, boundSeconds)
        << "the run ended " << secondsSinceFault << " s after its fault\n"
        << said;
    EXPECT_NE(exitCode, 0) << "a run that met the fault counted as done\n" << said;
    EXPECT_NE(exitCode, -1) << "killed by the hang guard\n" << said;
    EXPECT_TRUE(NamesOneOf(lastWords, reasons))
        << "the reason should name one of " << Listed(reasons) << "; it was: " << lastWords << "\n"
        << said;
}

} // namespace faults
