// What the command line asks of a run beyond --help and --version: a run
// without windows, one job only, the job's fields, the password, another
// settings file and a job kept as a file of its own.
#pragma once

#include "joboverrides.h"

#include <string>

struct TRunOptions {
    // No window: Qt's offscreen platform, status texts and messages on
    // standard error with a time stamp.
    bool Headless = false;
    // The job once, in its direction, as "&Transfer now" runs it; the exit
    // code says how it went.
    bool Once = false;
    // From --password-file; empty when none was given.
    std::string Password;
    // From --passphrase-file: the passphrase of the job's key file (SFTP).
    std::string Passphrase;
    // From --settings, absolute; empty for the program's own.
    std::string SettingsFile;
    // From --job, a valid job name (jobname.h); empty for the program's own
    // job.
    std::string JobName;
    TJobOverrides Job;
};
