// One run as one line of the history file, and back. Tab-separated fields:
//
//   start  direction  host  local file  server file  bytes  duration (ms)  result  text
//
// the start in local time with its offset ("2025-03-01T14:05:09+01:00"),
// the direction "upload" or "download", the result "ok", "failed" or
// "abandoned". A backslash, tab, carriage return or line feed in a text is
// written as \\, \t, \r or \n.
#pragma once

#include "runrecord.h"

#include <string>

// The line without its line end.
std::string FormatHistoryLine(const TRunRecord& record);

// False for a line that is not one of the above (a damaged or cut-off one).
bool ParseHistoryLine(const std::string& line, TRunRecord& record);

const char* RunResultName(TRunResult result);
