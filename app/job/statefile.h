// "cadensend.dat" in the state folder (beside the executable, or the XDG
// one; see filelocations.h): the record of the change detection. Line 1 is
// the packed age as one decimal number, which is all an older reader takes;
// line 2 holds the modification time in nanoseconds and the size, which tell
// apart two versions written within one two-second slot; line 3 is the path
// of the local file the record belongs to. Each line ends with CR LF. A file
// written by an earlier version has no line 3, or only line 1.
#pragma once

#include "vcl/FileAge.h"

#include <cstdint>
#include <string>

std::string StateFilePath();

struct TStateRecord {
    vcl::TFileStamp Stamp;
    // Empty in a file of an earlier version, which does not say.
    std::string Path;
};

// The recorded stamp; raises EInOutError ("File not found", "Invalid numeric
// input", ...). A file without a readable line 2 gives ModifiedNs and Size
// -1, which no existing file matches, so the next run sends.
TStateRecord ReadStateFile();

// Replaces the file whole (safefile.h), making its folder when missing: 0,
// or the errno of the step that failed.
int WriteStateFile(const TStateRecord& record);
