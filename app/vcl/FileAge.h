// The age of a file: the time of its last write in local time, packed into
// 32 bits (year-1980 in bits 31-25, month 24-21, day 20-16, hours 15-11,
// minutes 10-5, seconds/2 4-0) and read as a signed number.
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

} // namespace vcl
