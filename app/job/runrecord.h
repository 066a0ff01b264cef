// One run of the transfer job as the history keeps it.
#pragma once

#include <cstdint>
#include <string>

// A run the user gave up ("S&top", closing the window) is neither a success
// nor a failure.
enum class TRunResult { Ok, Failed, Abandoned };

struct TRunRecord {
    std::int64_t Start = 0; // seconds since the epoch
    bool Upload = true;
    std::string Host; // as typed, with an optional ":port"; never the user's password
    std::string LocalFile;
    std::string ServerFile;
    std::int64_t Bytes = 0;
    std::int64_t DurationMs = 0;
    TRunResult Result = TRunResult::Failed;
    std::string Text; // the status the run ended with

    bool operator==(const TRunRecord&) const = default;
};
