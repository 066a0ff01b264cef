// The program's command line, read before any window or display is needed:
// "--help" and "--version" print and end the program; anything it does not
// know, and a value the job cannot take, ends it with a reason. Qt's own
// options (-platform, -style, ...) pass through to the application object.
#pragma once

#include "exitcodes.h"
#include "runoptions.h"

#include <ostream>

struct TCommandLine {
    bool Exit = false; // the program ends at once, with ExitCode
    int ExitCode = 0;
    TRunOptions Run;
    // --list-jobs: the jobs are listed (joblist.h) and the program ends with 0.
    bool ListJobs = false;
};

// Exit codes: 0 after --help or --version, kExitUsage for an unknown option,
// an argument the program does not take or a value it cannot use.

TCommandLine ReadCommandLine(int argc, char** argv, std::ostream& out, std::ostream& err);
