// A timer with an interval of up to 2^32-1 milliseconds, an enabled flag and
// a handler called on the window thread once per interval while enabled.
// Enabling an enabled timer or setting the interval it already has changes
// nothing; enabling a disabled one, or a new interval while enabled, starts a
// new period. An interval of 0 never ticks. Intervals longer than one Qt
// timer can take are run as a chain of shorter ones.
#pragma once

#include <QObject>
#include <QTimer>

#include <cstdint>
#include <functional>

namespace vcl {

class TTimer : public QObject {
public:
    explicit TTimer(QObject* parent = nullptr);

    bool GetEnabled() const { return enabled_; }
    void SetEnabled(bool enabled);
    std::uint32_t GetInterval() const { return interval_; }
    void SetInterval(std::uint32_t interval);

    // Called with the timer as sender; an exception escaping it is shown in
    // the error box.
    std::function<void(QObject* Sender)> OnTimer;

    // For tests: the longest piece of a chained period (at most INT_MAX ms).
    void SetChainLimit(std::uint32_t limitMs);
    // For tests: how many periods have started, and the piece now running.
    std::uint64_t PeriodsStarted() const { return periodsStarted_; }
    std::uint32_t RunningPieceMs() const { return piece_.isActive() ? pieceMs_ : 0; }

private:
    void StartPeriod();
    void StartPiece();
    void PieceElapsed();

    QTimer piece_;
    bool enabled_ = false;
    std::uint32_t interval_ = 1000;
    std::uint32_t chainLimit_;
    std::uint32_t remaining_ = 0;
    std::uint32_t pieceMs_ = 0;
    std::uint64_t periodsStarted_ = 0;
};

} // namespace vcl
