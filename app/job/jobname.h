// The name of a job kept as a file of its own (--job NAME): it becomes a
// file name, a folder name and a systemd unit's instance name, so it is held
// to what all three take without escaping.
#pragma once

#include <cstddef>
#include <string>

constexpr std::size_t kMostJobNameLength = 64;

// ASCII letters, digits, '-', '_' and '.', 1 to kMostJobNameLength of them,
// and neither "." nor "..".
bool IsJobName(const std::string& name);

// What a name must be, for the text that refuses one.
std::string JobNameRule();
