// How a run of the program ends, for scripts, cron and the service manager.
#pragma once

// --once: the transfer succeeded. Otherwise: the window was closed, or
// SIGTERM or SIGINT ended a schedule while no transfer ran.
constexpr int kExitOk = 0;
// --once: the job failed. --headless: the schedule could not start (a
// field check, the interval) or stopped on an error.
constexpr int kExitJobFailed = 1;
// The command line, the password file or the settings file named on it
// cannot be used, or --job names no job, or another Cadensend runs the job of
// that settings file.
constexpr int kExitUsage = 2;
// SIGTERM or SIGINT ended the run before its job was done: a transfer that
// was running was abandoned (a download keeps the old local file).
constexpr int kExitSignalled = 3;
