// The run without windows (--headless): the job built from the settings,
// the remembered host, the command line's fields and the password, with no
// window, widget or display, run until it ends.
#pragma once

#include "filelocations.h"
#include "runoptions.h"

// On the application object of a run without windows
// (vcl/CoreApplication.h); returns the run's exit code (exitcodes.h).
int RunWithoutWindows(const TFileLocations& locations, const TRunOptions& run);
