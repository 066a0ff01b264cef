// The source of an upload whose "Local file" is a pattern (`*`, `?`,
// `[...]`, matched as the shell matches one name: a leading dot only by a
// leading dot in the pattern): the newest regular file of the folder that
// matches, links followed, and settled, that is written no later than the
// settle time ago. A file written since is left for the next run; FIFOs,
// folders and dangling links are never taken.
#pragma once

#include "vcl/FileAge.h"

#include <cstdint>
#include <string>

// Whether "Local file" is a pattern rather than a name.
bool IsFilePattern(const std::string& localFile);

struct TNewestFile {
    bool Found = false;
    std::string Name; // within the folder
    vcl::TFileStamp Stamp;
    // The newest match that is still being written, when it is newer than
    // the one found (or there is none).
    std::string Unsettled;
};

// `nowNs` is the wall clock in nanoseconds since the epoch.
TNewestFile FindNewestFile(const std::string& dir, const std::string& pattern, int settleSeconds,
                           std::int64_t nowNs);

// The wall clock as FindNewestFile takes it.
std::int64_t WallClockNs();

// Why a run has nothing to send: no match at all, or only one still being
// written.
std::string NothingToSendText(const std::string& dir, const std::string& pattern, const TNewestFile& found);
