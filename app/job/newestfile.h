// The source of an upload whose "Local file" is a pattern (`*`, `?`,
// `[...]`, matched as the shell matches one name: a leading dot only by a
// leading dot in the pattern): the newest regular file of the folder that
// matches, links followed, and settled, that is written no later than the
// settle time ago. A file written since, or dated later than now (a clock
// ahead), is left for a later run; FIFOs, folders and dangling links are
// never taken, nor a name a writer uses before it renames the file
// (`.tmp`, `.part`, `~` ... at the end) unless the pattern asks for that end.
#pragma once

#include "vcl/FileAge.h"

#include <cstdint>
#include <string>

// Whether "Local file" is a pattern rather than a name.
bool IsFilePattern(const std::string& localFile);

// Whether `name` ends the way a file still being written under a passing
// name does, and `pattern` does not ask for that end.
bool PassingName(const std::string& name, const std::string& pattern);

struct TNewestFile {
    bool Found = false;
    std::string Name; // within the folder
    vcl::TFileStamp Stamp;
    // The newest match that is still being written, when it is newer than
    // the one found (or there is none); whether it is dated in the future.
    std::string Unsettled;
    bool UnsettledAhead = false;
    // A matching link to nothing, when no file was found.
    std::string Dangling;
};

// `nowNs` is the wall clock in nanoseconds since the epoch.
TNewestFile FindNewestFile(const std::string& dir, const std::string& pattern, int settleSeconds,
                           std::int64_t nowNs);

// The wall clock as FindNewestFile takes it.
std::int64_t WallClockNs();

// Why a run has nothing to send: no match at all, or only one still being
// written.
std::string NothingToSendText(const std::string& dir, const std::string& pattern, const TNewestFile& found);
