// The remembered job's settings file as a run keeps it: what the file held
// when it was read and whether it still holds that, so that the file is
// written only when the job to keep differs. The window and the run without
// windows keep their job through it.
#pragma once

#include "jobsettings.h"
#include "settingsfile.h"

#include <string>

class TKeptJob {
public:
    explicit TKeptJob(std::string path) : file_(std::move(path)) {}

    const std::string& Path() const { return file_.Path(); }
    // Reads the file; its job becomes what the file holds, as far as it
    // could be read without a problem.
    TSettingsRead Read();
    // What the file holds.
    const TJobSettings& Saved() const { return saved_; }
    // Writes `job` unless the file holds it already; false, with the
    // sentence to show, when it could not be written.
    bool Write(const TJobSettings& job, std::string& failure);

private:
    TSettingsFile file_;
    TJobSettings saved_;
    bool fileMatches_ = false; // the file exists and holds saved_
};
