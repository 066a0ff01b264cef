#include "vcl/ProgressBar64.h"

#include "vcl/ProgressText.h"

#include <QPainter>

#include <algorithm>

namespace vcl {

namespace {

constexpr int kTellEveryMs = 1000;

} // namespace

TProgressBar64::TProgressBar64(QWidget* parent) : QProgressBar(parent) {
    setRange(0, kSteps);
    setTextVisible(false);
    clock_.start();
    tick_.setInterval(kTellEveryMs);
    QObject::connect(&tick_, &QTimer::timeout, this, [this] { Tell(); });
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
    position_ = busy_ ? std::max(value, min_) : std::clamp(value, min_, max_);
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

QString TProgressBar64::text() const {
    return text_;
}

// The part over the filled bar in the highlight's text colour, the rest in
// the window's, so that the text reads on both.
void TProgressBar64::paintEvent(QPaintEvent* event) {
    QProgressBar::paintEvent(event);
    if (text_.isEmpty())
        return;
    QPainter painter(this);
    const QRect area = rect();
    const int filled = busy_ ? 0 : static_cast<int>(static_cast<long long>(area.width()) * value() / kSteps);
    painter.setClipRect(area.adjusted(filled, 0, 0, 0));
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(area, Qt::AlignCenter, text_);
    if (filled > 0) {
        painter.setClipRect(QRect(area.left(), area.top(), filled, area.height()));
        painter.setPen(palette().color(QPalette::HighlightedText));
        painter.drawText(area, Qt::AlignCenter, text_);
    }
}

void TProgressBar64::Show() {
    if (!busy_)
        position_ = std::clamp(position_, min_, max_);
    Tell();
    if (busy_)
        return;
    int step = 0;
    if (max_ > min_) {
        const long double fraction =
            static_cast<long double>(position_ - min_) / static_cast<long double>(max_ - min_);
        step = static_cast<int>(fraction * kSteps);
    }
    if (step != value())
        setValue(step);
}

void TProgressBar64::Tell() {
    QString text;
    if (Moving()) {
        rate_.Sample(clock_.elapsed(), position_ - min_);
        const std::int64_t total = busy_ ? 0 : max_ - min_;
        text = QString::fromStdString(ProgressText(position_ - min_, total, rate_.BytesPerSecond()));
        if (!tick_.isActive())
            tick_.start();
    } else {
        rate_.Restart();
        tick_.stop();
    }
    if (text == text_)
        return;
    text_ = text;
    update();
}

} // namespace vcl
