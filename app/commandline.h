// The program's command line, read before any window or display is needed:
// "--help" and "--version" print and end the program; anything it does not
// know ends it with a reason. Qt's own options (-platform, -style, ...) pass
// through to the application object.
#pragma once

#include <ostream>

struct TCommandLine {
    bool Exit = false; // the program ends at once, with ExitCode
    int ExitCode = 0;
};

// Exit codes: 0 after --help or --version, 2 for an unknown option or an
// argument the program does not take.
constexpr int kExitUsage = 2;

TCommandLine ReadCommandLine(int argc, char** argv, std::ostream& out, std::ostream& err);
