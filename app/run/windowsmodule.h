// The windows are a module of their own (cadensend-windows.so), loaded only
// for a start with windows, so that a run without windows maps no widget,
// GUI or display library at all. It is looked for beside the program (a
// build tree), then in the library folder beside the program's (an
// installation: bin/../lib/cadensend).
#pragma once

#include "runoptions.h"

// Loads the module and runs the program with windows; its exit code
// (exitcodes.h), or 2 with the reason on standard error when the module
// cannot be loaded.
int RunWindowsModule(int& argc, char** argv, const TRunOptions& run);
