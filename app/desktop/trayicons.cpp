/*
 * Paints the tray icons in code instead of loading image files. TrayIcon calls Draw once for each
 * size, and Draw scales the painter so that the helpers can work in one fixed 128 x 128 grid. The
 * sheet is painted first and the state's badge over its lower right corner, so the order of the
 * calls decides what covers what. Idle has no badge and a greyer arrow.
 */
#include "trayicons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace {

const QColor kInk("#5a6b7c");
const QColor kPaper("#f4f6f8");
const QColor kFold("#d8dee4");
const QColor kArrow("#2f7fd0");
const QColor kIdleArrow("#8a96a3");
const QColor kClock("#e08a1e");
const QColor kBusy("#2e9d4f");
const QColor kFailed("#d0312d");

// Round caps and joins let the separately drawn strokes of an arrow meet without gaps or spikes.
QPen Stroke(const QColor& colour, qreal width) {
    return QPen(colour, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

// In the 128 x 128 units of the program's own icon.
void DrawSheet(QPainter& painter, const QColor& arrow) {
    QPainterPath sheet;
    sheet.moveTo(28, 10);
    sheet.lineTo(76, 10);
    sheet.lineTo(100, 34);
    sheet.lineTo(100, 118);
    sheet.lineTo(28, 118);
    sheet.closeSubpath();
    painter.setPen(Stroke(kInk, 6));
    painter.setBrush(kPaper);
    painter.drawPath(sheet);
    painter.setBrush(kFold);
    painter.drawPolygon(QPolygonF({QPointF(76, 10), QPointF(76, 34), QPointF(100, 34)}));
    painter.setPen(Stroke(arrow, 12));
    // The shaft stops at y = 52, just short of the head's tip at y = 48; the 12 unit pen with its
    // round cap closes the gap.
    painter.drawLine(QPointF(64, 98), QPointF(64, 52));
    painter.setBrush(Qt::NoBrush);
    painter.drawPolyline(QPolygonF({QPointF(44, 68), QPointF(64, 48), QPointF(84, 68)}));
}

// The radius of 28 plus half the 4 unit outline reaches 96 + 30 = 126, just inside the grid's edge
// at 128. The white outline sets the badge off from the sheet.
void DrawBadgeDisc(QPainter& painter, const QColor& colour) {
    painter.setPen(Stroke(Qt::white, 4));
    painter.setBrush(colour);
    painter.drawEllipse(QPointF(96, 96), 28, 28);
}

void DrawClock(QPainter& painter) {
    painter.setPen(Stroke(kClock, 7));
    painter.setBrush(Qt::white);
    painter.drawEllipse(QPointF(96, 96), 26, 26);
    painter.setBrush(Qt::NoBrush);
    // The hands run from the centre 16 units up and 12 to the right, so the clock shows three.
    painter.drawPolyline(QPolygonF({QPointF(96, 80), QPointF(96, 96), QPointF(108, 96)}));
}

// Two arrows, up and down: the file on its way.
void DrawMoving(QPainter& painter) {
    DrawBadgeDisc(painter, kBusy);
    painter.setPen(Stroke(Qt::white, 6));
    painter.drawLine(QPointF(86, 110), QPointF(86, 82));
    painter.drawPolyline(QPolygonF({QPointF(78, 90), QPointF(86, 82), QPointF(94, 90)}));
    painter.drawLine(QPointF(106, 82), QPointF(106, 110));
    painter.drawPolyline(QPolygonF({QPointF(98, 102), QPointF(106, 110), QPointF(114, 102)}));
}

void DrawCross(QPainter& painter) {
    DrawBadgeDisc(painter, kFailed);
    painter.setPen(Stroke(Qt::white, 8));
    painter.drawLine(QPointF(84, 84), QPointF(108, 108));
    painter.drawLine(QPointF(108, 84), QPointF(84, 108));
}

QPixmap Draw(TTrayState state, int size) {
    QPixmap pixmap(size, size);
    // A new QPixmap holds undefined pixels, so it must be cleared before painting.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // At size 16 the factor is 0.125, which makes the sheet's 6 unit outline 0.75 pixels wide.
    painter.scale(size / 128.0, size / 128.0);
    DrawSheet(painter, state == TTrayState::Idle ? kIdleArrow : kArrow);
    switch (state) {
    case TTrayState::Idle:
        break;
    case TTrayState::Scheduled:
        DrawClock(painter);
        break;
    case TTrayState::Transferring:
        DrawMoving(painter);
        break;
    case TTrayState::LastRunFailed:
        DrawCross(painter);
        break;
    }
    return pixmap;
}

} // namespace

QIcon TrayIcon(TTrayState state) {
    QIcon icon;
    // Each size is painted afresh, so the strokes are smoothed for that size rather than scaled
    // from another bitmap.
    for (const int size : {16, 22, 24, 32, 48, 64})
        icon.addPixmap(Draw(state, size));
    return icon;
}
