#include "vcl/TransferRate.h"

namespace vcl {

namespace {

// Samples closer than this share one point: a fast transfer reports its count
// thousands of times a second.
constexpr std::int64_t kSpacingMs = 100;

} // namespace

void TTransferRate::Restart() {
    points_.clear();
}

void TTransferRate::Sample(std::int64_t ms, std::int64_t bytes) {
    if (!points_.empty() && bytes < latest_.bytes)
        Restart();
    latest_ = {ms, bytes};
    if (points_.empty() || ms - points_.back().ms >= kSpacingMs)
        points_.push_back(latest_);
    // The base is the newest point at least a window old.
    while (points_.size() > 1 && ms - points_[1].ms >= kWindowMs)
        points_.pop_front();
}

std::optional<double> TTransferRate::BytesPerSecond() const {
    if (points_.empty())
        return std::nullopt;
    const std::int64_t span = latest_.ms - points_.front().ms;
    if (span < kMinSpanMs)
        return std::nullopt;
    return static_cast<double>(latest_.bytes - points_.front().bytes) * 1000.0 / static_cast<double>(span);
}

} // namespace vcl
