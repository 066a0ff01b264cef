// The low-speed rule: a transfer that moves fewer than a given number of
// bytes in a given number of seconds has stalled, however often a byte comes.
#pragma once

#include <cstdint>
#include <deque>

// 1 KiB a minute: under 1/400 of what a 64 kbit/s line moves (8 KB/s), so a
// slow link that works is never cut, while a server that sends a byte every
// few seconds is.
constexpr std::int64_t kDefaultSpeedLimit = 1024;
constexpr std::int32_t kDefaultSpeedTime = 60;

// Samples of a growing byte count over a sliding window. Kept sparse (about
// 64 per window at most), so that a window of hours costs no more than one
// of seconds.
class TLowSpeedMeter {
public:
    void Start(std::uint32_t now, std::int64_t count);
    void Stop() { samples_.clear(); }
    bool Running() const { return !samples_.empty(); }

    // True once the count has been watched for at least windowMs and grew by
    // fewer than limit bytes over the last windowMs; *moved gets that growth.
    bool TooSlow(std::uint32_t now, std::int64_t count, std::int64_t limit, std::uint32_t windowMs,
                 std::int64_t* moved);

private:
    struct TSample {
        std::uint32_t tick;
        std::int64_t count;
    };
    std::deque<TSample> samples_;
};
