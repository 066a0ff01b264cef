// A progress bar with a 64-bit range and position (a file over 4 GiB), shown
// scaled on Qt's int range. A position outside the range is held at its
// nearer end; an empty range shows an empty bar. A busy bar (for a transfer
// of unknown length) moves on its own until it is switched off, and keeps
// whatever position it is given.
//
// Once the position has left the minimum, the bar says in its text what a
// transfer has done (ProgressText.h), with the rate over the last seconds and
// the time left; back at the minimum it says nothing.
#pragma once

#include "vcl/TransferRate.h"

#include <QElapsedTimer>
#include <QProgressBar>
#include <QTimer>

#include <cstdint>

namespace vcl {

class TProgressBar64 : public QProgressBar {
public:
    explicit TProgressBar64(QWidget* parent = nullptr);

    std::int64_t GetMin() const { return min_; }
    std::int64_t GetMax() const { return max_; }
    std::int64_t GetPosition() const { return position_; }
    bool GetBusy() const { return busy_; }
    void SetMin(std::int64_t value);
    void SetMax(std::int64_t value);
    void SetPosition(std::int64_t value);
    void SetBusy(bool busy);

    // What the bar says, painted over it by the bar itself: a style that
    // drew the text would take room from the bar for it, or put it beside.
    QString text() const override;

    static constexpr int kSteps = 10000;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void Show();
    bool Moving() const { return position_ > min_; }
    // A new sample of the position, and the text again.
    void Tell();

    std::int64_t min_ = 0;
    std::int64_t max_ = 0;
    std::int64_t position_ = 0;
    bool busy_ = false;
    QString text_;
    TTransferRate rate_;
    QElapsedTimer clock_;
    // While the bar moves: the rate falls when the position stands still.
    QTimer tick_;
};

} // namespace vcl
