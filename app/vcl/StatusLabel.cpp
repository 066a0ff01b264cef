/*
 * QLabel keeps the whole text; sizeHint caps the width, and ShownText cuts the text to the label's
 * current width for painting and for the tooltip test.
 */
#include "vcl/StatusLabel.h"

#include <QPainter>
#include <QStyle>

#include <algorithm>

namespace vcl {

TStatusLabel::TStatusLabel(QWidget* parent, int maxWidth) : QLabel(parent), maxWidth_(maxWidth) {
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
}

void TStatusLabel::SetText(const QString& text) {
    setText(text);
    adjustSize();
    // Must follow adjustSize, because ShownText measures against the new width; a text that fits
    // clears the old tooltip.
    setToolTip(ShownText() == text ? QString() : text);
}

QString TStatusLabel::ShownText() const {
    return fontMetrics().elidedText(text(), Qt::ElideRight, contentsRect().width());
}

QSize TStatusLabel::sizeHint() const {
    QSize hint = QLabel::sizeHint();
    hint.setWidth(std::min(hint.width(), maxWidth_));
    return hint;
}

void TStatusLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    style()->drawItemText(&painter, contentsRect(), static_cast<int>(alignment()), palette(), isEnabled(),
                          ShownText(), foregroundRole());
}

} // namespace vcl
