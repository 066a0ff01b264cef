/*
 * Turns the typed number and its unit into milliseconds that fit 32 bits, or into a message that
 * names the allowed range. The limit and the conversion both rest on UnitMs, so the range in the
 * message and the one enforced cannot drift apart.
 */
#include "interval.h"

#include "vcl/StrToInt.h"

#include <limits>

namespace {

std::uint32_t UnitMs(TIntervalUnit unit) {
    switch (unit) {
    case TIntervalUnit::Second:
        return 1000u;
    case TIntervalUnit::Minute:
        return 60u * 1000u;
    case TIntervalUnit::Hour:
        break;
    }
    // Hour leaves the switch and lands here, so the function returns a value on every path.
    return 60u * 60u * 1000u;
}

// Plural words for the message; the settings file uses the singular ones in jobsettings.cpp.
const char* UnitName(TIntervalUnit unit) {
    switch (unit) {
    case TIntervalUnit::Second:
        return "seconds";
    case TIntervalUnit::Minute:
        return "minutes";
    case TIntervalUnit::Hour:
        break;
    }
    return "hours";
}

TInterval Invalid(const std::string& number, const char* what, TIntervalUnit unit) {
    // Valid and Ms keep their defaults, false and 0.
    TInterval interval;
    interval.Problem = "Interval '" + number + "' " + what + " (allowed: 1 to " +
                       std::to_string(LongestInterval(unit)) + " " + UnitName(unit) + ").";
    return interval;
}

} // namespace

std::uint32_t LongestInterval(TIntervalUnit unit) {
    // The division rounds down, so the largest number times its unit still fits: 4294967295 /
    // 60000 gives 71582 minutes, which is 4294920000 ms.
    return std::numeric_limits<std::uint32_t>::max() / UnitMs(unit);
}

TInterval IntervalFrom(const std::string& number, TIntervalUnit unit) {
    std::int32_t value = 0;
    if (!vcl::TryStrToInt(number, value))
        return Invalid(number, "is not a whole number", unit);
    // Must come before the cast below, which would turn -1 into 4294967295 and report it as too
    // long.
    if (value < 1)
        return Invalid(number, "is too short", unit);
    if (static_cast<std::uint32_t>(value) > LongestInterval(unit))
        return Invalid(number, "is too long", unit);
    TInterval interval;
    interval.Valid = true;
    interval.Ms = static_cast<std::uint32_t>(value) * UnitMs(unit);
    return interval;
}
