// Each run of a job into the history file and to whoever follows the runs
// (JobNews: the tray, the history window, the notices), whether a window or
// a run without windows shows the job.
#pragma once

#include "runrecorder.h"

#include <cstdint>

class TFtpClient;
class TScheduledJob;
class TSftpClient;

class TRunHistory {
public:
    // Records the runs of `job`, whose transports are `ftp` and, for a job
    // over SFTP, `sftp`.
    void Follow(TScheduledJob& job, TFtpClient& ftp, TSftpClient* sftp);
    // A run has started and not yet ended; the job's log-out after its end
    // is not part of it.
    bool Running() const { return runs_.Running(); }

private:
    void Begin(bool upload);
    void End(bool moved, const std::string& status);
    std::int64_t MovedBytes() const;

    TScheduledJob* job_ = nullptr;
    TFtpClient* ftp_ = nullptr;
    TSftpClient* sftp_ = nullptr;
    TRunRecorder runs_;
};
