// "cadensend.dat" in the state folder (beside the executable, or the XDG
// one; see filelocations.h): the local file's stamp at the last
// local-file check. Line 1 is the packed age as one decimal number, which is
// all an older reader takes; line 2 holds the modification time in
// nanoseconds and the size, which tell apart two versions written within one
// two-second slot. Each line ends with CR LF.
#pragma once

#include "vcl/FileAge.h"

#include <cstdint>
#include <string>

std::string StateFilePath();

// The recorded stamp; raises EInOutError ("File not found", "Invalid numeric
// input", ...). A file without a readable line 2 gives ModifiedNs and Size
// -1, which no existing file matches, so the next run sends.
vcl::TFileStamp ReadStateFile();

// Creates or overwrites the file, and its folder when missing; raises
// EInOutError.
void WriteStateFile(const vcl::TFileStamp& stamp);
