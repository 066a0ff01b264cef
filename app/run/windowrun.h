// The program with its windows: the application object, the one-instance
// rule, the four objects with the remembered job, and the run of the main
// window (programrun.h with the window's handlers).
#pragma once

#include "runoptions.h"

int RunWithWindows(int& argc, char** argv, const TRunOptions& run);

// Qt's loop with the main window's handlers as the run's target; the
// objects exist (StartApplication).
int RunProgram(const TRunOptions& run);
