// The job as the user has set it up: the settings (direction, interval,
// change box, the local and server file among them) and the login, which the
// settings never hold. The main window copies its controls into it; a run
// without windows fills it from the settings and the command line.
#pragma once

#include "jobsettings.h"
#include "transferjob.h"

struct TJobFields {
    TJobSettings Settings;
    TLogin Login;

    // LocalDir then LocalFile: the path the run and the change detection use.
    std::string LocalPath() const { return Settings.LocalDir + Settings.LocalFile; }
};
