/*
 * Builds one run's record in memory and appends it to the history when the run ends. Begin resets
 * the record, so it must precede TransferStarting, SentUnder and End; a failed append leaves its
 * reason for TakeProblem.
 */
#include "runrecorder.h"

#include "historylog.h"

#include <utility>

void TRunRecorder::Begin(bool upload, const std::string& host, const std::string& localFile,
                         const std::string& serverFile) {
    record_ = TRunRecord{};
    record_.Start =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    record_.Upload = upload;
    record_.Host = host;
    record_.LocalFile = localFile;
    record_.ServerFile = serverFile;
    // The steady clock measures the duration, so setting the system clock during a run does not
    // distort it.
    started_ = std::chrono::steady_clock::now();
    transferStarted_ = false;
    running_ = true;
}

TRunRecord TRunRecorder::End(TRunResult result, const std::string& text, std::int64_t bytes,
                             const std::string& path) {
    running_ = false;
    record_.Result = result;
    record_.Text = text;
    // Before a transfer starts, the caller's count may still be that of an earlier run.
    record_.Bytes = transferStarted_ ? bytes : 0;
    record_.DurationMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started_)
            .count();
    std::string problem;
    if (THistoryLog(path).Append(record_, problem)) {
        problem_.clear();
        // After a successful write, the next failure is reported anew.
        problemReported_ = false;
    } else {
        problem_ = "The history could not be written to " + path + ": " + problem + ".";
    }
    return record_;
}

std::string TRunRecorder::TakeProblem() {
    if (problem_.empty() || problemReported_)
        return "";
    problemReported_ = true;
    return problem_;
}
