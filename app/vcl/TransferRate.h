// The rate of a transfer over its last few seconds, from (time, bytes) samples
// taken whenever the count is reported, and also when it is not: a transfer
// that stalls shows its rate falling to nothing.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>

namespace vcl {

class TTransferRate {
public:
    // Window: the span the rate is taken over; at least minSpan of samples
    // before there is a rate at all.
    static constexpr std::int64_t kWindowMs = 5000;
    static constexpr std::int64_t kMinSpanMs = 1000;

    void Restart();
    // A count lower than the last one begins a new transfer.
    void Sample(std::int64_t ms, std::int64_t bytes);
    // Bytes a second; nothing until the samples span kMinSpanMs.
    std::optional<double> BytesPerSecond() const;

private:
    struct TPoint {
        std::int64_t ms;
        std::int64_t bytes;
    };
    std::deque<TPoint> points_;
    TPoint latest_{0, 0};
};

} // namespace vcl
