/*
 * Each setter stores its 64-bit value and calls Show, which pulls the position back inside the
 * range and converts it to a step from 0 to kSteps.
 */
#include "vcl/ProgressBar64.h"

#include <algorithm>

namespace vcl {

TProgressBar64::TProgressBar64(QWidget* parent) : QProgressBar(parent) {
    setRange(0, kSteps);
    setTextVisible(false);
    Show();
}

void TProgressBar64::SetMin(std::int64_t value) {
    min_ = value;
    max_ = std::max(max_, min_);
    Show();
}

void TProgressBar64::SetMax(std::int64_t value) {
    max_ = value;
    min_ = std::min(min_, max_);
    Show();
}

void TProgressBar64::SetPosition(std::int64_t value) {
    position_ = std::clamp(value, min_, max_);
    Show();
}

void TProgressBar64::SetBusy(bool busy) {
    if (busy == busy_)
        return;
    busy_ = busy;
    if (busy_)
        setRange(0, 0);
    else
        setRange(0, kSteps);
    Show();
}

void TProgressBar64::Show() {
    position_ = std::clamp(position_, min_, max_);
    // The busy animation needs the 0 to 0 range, so the value is left alone; position_ is kept and
    // drawn once SetBusy(false) restores the range.
    if (busy_)
        return;
    int step = 0;
    if (max_ > min_) {
        const long double fraction =
            static_cast<long double>(position_ - min_) / static_cast<long double>(max_ - min_);
        // Position 1 in a range of 0 to 3 gives step 3333.
        step = static_cast<int>(fraction * kSteps);
    }
    if (step != value())
        setValue(step);
}

} // namespace vcl
