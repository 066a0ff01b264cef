/*
 * Reads and writes the job's settings file and skips a write that would change nothing.
 */
#include "keptjob.h"

#include "vcl/IoError.h"

TSettingsRead TKeptJob::Read() {
    TSettingsRead read = file_.Read();
    saved_ = read.Job;
    // After a faulty read even an equal job is written again.
    fileMatches_ = read.Existed && read.Problem.empty() && read.BadKeys.empty();
    return read;
}

bool TKeptJob::Write(const TJobSettings& job, std::string& failure) {
    if (fileMatches_ && job == saved_)
        return true;
    try {
        file_.Write(job);
    } catch (const vcl::EInOutError& error) {
        failure = "The settings could not be saved in " + file_.Path() + ": " + error.what() + ".";
        return false;
    }
    // Reached only after a successful write.
    saved_ = job;
    fileMatches_ = true;
    return true;
}
