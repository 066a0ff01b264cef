// A run of the program once its four objects exist: with the main window,
// without windows on the schedule (--headless), or one job (--once), each
// ended cleanly by SIGTERM or SIGINT. A run without windows writes every
// status text and every message the windows would show to standard error,
// one time-stamped line each, and never waits for a user.
#pragma once

#include "runoptions.h"

#include <functional>
#include <string>

class TScheduledJob;

// What a run of the program drives: the main window's handlers, or the job
// of a run without windows (headlessjob.h).
struct TRunTarget {
    std::function<TScheduledJob&()> Job;
    std::function<void()> TransferNow; // as "&Transfer now"
    std::function<void()> Start;       // as "&Start"
    // A run without windows with no password for a job that needs one says
    // where one comes from.
    std::function<bool()> MissesPassword;
    // Every status text goes to the listener; none with nullptr.
    std::function<void(std::function<void(const std::string&)>)> ListenToStatus;
    // Shows the window; empty without one.
    std::function<void()> Show;
};

// Before the application object exists: a run without windows needs no
// display at all.
void PrepareForRun(const TRunOptions& run);

// Runs Qt's loop until the run ends; returns its exit code (exitcodes.h).
// The main window's target is in windowrun.h.
int RunProgram(const TRunOptions& run, const TRunTarget& target);
