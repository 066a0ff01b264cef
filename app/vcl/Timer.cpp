/*
 * Runs a period as a chain of single-shot pieces: StartPeriod loads remaining_, StartPiece runs at
 * most chainLimit_ of it, and PieceElapsed subtracts that piece until nothing is left.
 */
#include "vcl/Timer.h"

#include "vcl/ErrorBox.h"

#include <algorithm>
#include <climits>

namespace vcl {

TTimer::TTimer(QObject* parent) : QObject(parent), chainLimit_(INT_MAX) {
    piece_.setSingleShot(true);
    piece_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&piece_, &QTimer::timeout, this, [this] { PieceElapsed(); });
}

void TTimer::SetEnabled(bool enabled) {
    if (enabled == enabled_)
        return;
    enabled_ = enabled;
    if (enabled_)
        StartPeriod();
    else
        piece_.stop();
}

void TTimer::SetInterval(std::uint32_t interval) {
    if (interval == interval_)
        return;
    interval_ = interval;
    if (enabled_)
        StartPeriod();
}

void TTimer::SetChainLimit(std::uint32_t limitMs) {
    chainLimit_ = std::clamp<std::uint32_t>(limitMs, 1, INT_MAX);
}

void TTimer::StartPeriod() {
    piece_.stop();
    if (interval_ == 0)
        return;
    ++periodsStarted_;
    remaining_ = interval_;
    StartPiece();
}

void TTimer::StartPiece() {
    // An interval of 2500 with a limit of 1000 runs as 1000, 1000 and 500.
    pieceMs_ = std::min(remaining_, chainLimit_);
    piece_.start(static_cast<int>(pieceMs_));
}

void TTimer::PieceElapsed() {
    remaining_ -= pieceMs_;
    if (remaining_ > 0) {
        StartPiece();
        return;
    }
    // The next period runs from this tick, whatever the handler takes.
    StartPeriod();
    // Called last, so a handler that disables the timer or changes its interval acts on the new
    // period and is not overridden.
    if (OnTimer)
        RunHandler([this] { OnTimer(this); });
}

} // namespace vcl
