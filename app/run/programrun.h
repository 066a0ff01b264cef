// A run of the program once its four objects exist: with the main window,
// without windows on the schedule (--headless), or one job (--once), each
// ended cleanly by SIGTERM or SIGINT. A run without windows writes every
// status text and every message the windows would show to standard error,
// one time-stamped line each, and never waits for a user.
#pragma once

#include "runoptions.h"

// Before the application object exists: a run without windows needs no
// display at all.
void PrepareForRun(const TRunOptions& run);

// Runs Qt's loop until the run ends; returns its exit code (exitcodes.h).
int RunProgram(const TRunOptions& run);
