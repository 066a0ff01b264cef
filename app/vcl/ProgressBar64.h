// A progress bar with a 64-bit range and position (a file over 4 GiB), shown
// scaled on Qt's int range. A position outside the range is held at its
// nearer end; an empty range shows an empty bar. A busy bar (for a transfer
// of unknown length) moves on its own until it is switched off.
#pragma once

#include <QProgressBar>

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

    static constexpr int kSteps = 10000;

private:
    void Show();

    std::int64_t min_ = 0;
    std::int64_t max_ = 0;
    std::int64_t position_ = 0;
    bool busy_ = false;
};

} // namespace vcl
