// Follows one run of the transfer job from its start to its end and appends
// it to the history file. A history that cannot be written is reported once,
// until a line can be written again.
#pragma once

#include "runrecord.h"

#include <chrono>
#include <cstdint>
#include <string>

class TRunRecorder {
public:
    void Begin(bool upload, const std::string& host, const std::string& localFile,
               const std::string& serverFile);
    // The transfer command is about to go: from here on the client's count
    // of bytes belongs to this run.
    void TransferStarting() { transferStarted_ = true; }
    bool TransferStarted() const { return transferStarted_; }
    // The name the run sent under, when the server had the planned one.
    void SentUnder(const std::string& serverFile) { record_.ServerFile = serverFile; }
    // Between Begin and End.
    bool Running() const { return running_; }

    // The run's record, appended to the history file at `path`.
    TRunRecord End(TRunResult result, const std::string& text, std::int64_t bytes, const std::string& path);

    // Why the last record could not be written, the first time only; empty
    // otherwise.
    std::string TakeProblem();

private:
    TRunRecord record_;
    std::chrono::steady_clock::time_point started_;
    bool transferStarted_ = false;
    bool running_ = false;
    std::string problem_;
    bool problemReported_ = false;
};
