#include "vcl/ProgressText.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace vcl {

namespace {

std::string OneUnit(double value, const char* unit) {
    char text[32];
    // One decimal below 100 of the unit; rounded as printf rounds.
    if (value < 99.95)
        std::snprintf(text, sizeof text, "%.1f %s", value, unit);
    else
        std::snprintf(text, sizeof text, "%.0f %s", value, unit);
    return text;
}

} // namespace

std::string SizeText(std::int64_t bytes) {
    const double value = static_cast<double>(bytes);
    if (bytes < 1000)
        return std::to_string(bytes) + " bytes";
    if (value < 999.95e3)
        return OneUnit(value / 1e3, "kB");
    if (value < 999.95e6)
        return OneUnit(value / 1e6, "MB");
    return OneUnit(value / 1e9, "GB");
}

std::string DurationText(std::int64_t seconds) {
    if (seconds < 60)
        return std::to_string(seconds) + " s";
    if (seconds < 3600)
        return std::to_string(seconds / 60) + " min " + std::to_string(seconds % 60) + " s";
    return std::to_string(seconds / 3600) + " h " + std::to_string(seconds % 3600 / 60) + " min";
}

std::string ProgressText(std::int64_t done, std::int64_t total, std::optional<double> bytesPerSecond) {
    std::string text = SizeText(done);
    if (total > 0) {
        // Whole percents, rounded down: 100% only once everything is there.
        const auto percent = static_cast<int>(static_cast<long double>(done) * 100 / total);
        text += " of " + SizeText(total) + " (" + std::to_string(percent) + "%)";
    }
    if (!bytesPerSecond)
        return text;
    const double rate = std::max(*bytesPerSecond, 0.0);
    text += ", " + SizeText(static_cast<std::int64_t>(rate)) + "/s";
    if (total > 0 && done < total && rate >= 1.0) {
        const auto left = static_cast<std::int64_t>(std::ceil(static_cast<double>(total - done) / rate));
        text += ", " + DurationText(left) + " left";
    }
    return text;
}

} // namespace vcl
