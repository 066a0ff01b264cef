// Whole numbers as the command line and the settings file take them: decimal
// digits only, from 0 to a largest value, and the largest values of the job's
// counts.
#pragma once

#include <cstdint>
#include <string>

// A year in seconds; bytes without a practical bound.
constexpr std::int32_t kMostSpeedTime = 86400 * 365;
constexpr std::int64_t kMostSpeedLimit = INT64_MAX;

bool WholeNumber(const std::string& text, std::int64_t most, std::int64_t& value);
bool WholeNumber(const std::string& text, std::int32_t most, std::int32_t& value);
