// The age of a file: the time of its last write in local time, packed into
// 32 bits (year-1980 in bits 31-25, month 24-21, day 20-16, hours 15-11,
// minutes 10-5, seconds/2 4-0) and read as a signed number; and the finer
// stamp that tells two versions written within one two-second slot apart.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

namespace vcl {

// -1 for a name that does not exist, names a directory, or has a time stamp
// outside the years 1980 to 2107.
std::int32_t FileAge(const std::string& path);

// Packs a broken-down local time; -1 outside the years 1980 to 2107.
std::int32_t PackFileTime(const std::tm& local);

// What a change of a file shows in: the packed age, the modification time in
// nanoseconds and the size. Taken from the directory entry alone, so a file
// the user may only read (or not even that) has one.
struct TFileStamp {
    bool Exists = false; // a file, not a directory
    std::int32_t Age = -1;
    std::int64_t ModifiedNs = -1;
    std::int64_t Size = -1;

    // Two stamps of the same version; whether the file exists is not part of
    // it (a record read back from disk does not say).
    bool SameVersion(const TFileStamp& other) const {
        return Age == other.Age && ModifiedNs == other.ModifiedNs && Size == other.Size;
    }
};

TFileStamp FileStamp(const std::string& path);

} // namespace vcl
