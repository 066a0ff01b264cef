// What the progress bar says while a transfer runs: "1.2 MB of 3.0 MB (40%),
// 100 kB/s, 18 s left"; without a known total "1.2 MB, 100 kB/s". Sizes in
// decimal units (1 kB = 1000 bytes), as the desktop's file managers give them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vcl {

// "512 bytes", "1.2 kB", "12.5 MB", "512 MB", "3.1 GB".
std::string SizeText(std::int64_t bytes);
// "45 s", "3 min 20 s", "2 h 5 min".
std::string DurationText(std::int64_t seconds);
// total <= 0: not known. No rate yet: neither rate nor time left.
std::string ProgressText(std::int64_t done, std::int64_t total, std::optional<double> bytesPerSecond);

} // namespace vcl
