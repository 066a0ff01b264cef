// The lines a run without windows writes to standard error: the local time
// to the second, a blank and the text, on one line ("2026-12-15 17:03:12
// Upload completed."), so that a log read later still says when.
#pragma once

#include <ctime>
#include <string>

std::string LogLine(const std::string& text, std::time_t when);

// The line of the text at the present time, written whole to standard error.
void WriteLogLine(const std::string& text);

// Qt's own warnings as such lines too, "Qt: " in front; the offscreen
// platform's complaints that it cannot raise or place windows nobody sees
// are dropped. False restores Qt's own output.
void LogQtMessages(bool on);
