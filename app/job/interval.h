// The schedule's interval from the number field and its unit: a whole number
// of seconds, minutes or hours, from 1 up to the longest period the transfer
// timer holds (2^32-1 ms, so 4294967 seconds, 71582 minutes or 1193 hours).
// The number is read as StrToInt reads it (blanks, a sign, "$" and hex).
#pragma once

#include <cstdint>
#include <string>

enum class TIntervalUnit { Second, Minute, Hour };

struct TInterval {
    bool Valid = false;
    std::uint32_t Ms = 0;
    std::string Problem; // what is wrong and what is allowed, when not valid
};

TInterval IntervalFrom(const std::string& number, TIntervalUnit unit);

// The largest number the unit allows.
std::uint32_t LongestInterval(TIntervalUnit unit);
