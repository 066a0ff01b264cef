#pragma once

// Runs a program to its end for a test: its output and error output
// captured, its exit told apart from a kill, and a hang guard that kills it
// when it runs past a limit meant only to catch hangs.

#include <chrono>
#include <string>
#include <vector>

struct ChildResult {
    bool started = false;
    // The exit status, or -1 when the process ended by a signal.
    int exitCode = -1;
    // True when the hang guard killed it.
    bool killedByGuard = false;
    std::string output;
    std::string errorOutput;
    std::chrono::steady_clock::duration elapsed{};
};

// Runs argv[0] (a path, or a name looked up in PATH) with the test's own
// environment, where each "KEY=VALUE" of extraEnvironment replaces or adds
// KEY. Standard input is /dev/null; no other descriptor of the test goes
// along.
ChildResult RunChild(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnvironment,
                     std::chrono::seconds hangGuard);

// The last non-empty line of text, without its line end.
std::string LastLine(const std::string& text);
