#include "vcl/Controls.h"

#include <QGuiApplication>
#include <QScreen>

#include <algorithm>

namespace vcl {

QFont WindowFont(int pixelHeight, bool bold) {
    QFont font("Liberation Sans");
    // Lets Qt choose another sans serif face where Liberation Sans is not installed.
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(pixelHeight);
    font.setBold(bold);
    return font;
}

QLabel* PlaceLabel(QLabel* label, const char* name, int left, int top, int width, int height) {
    Place(label, name, left, top, width, height);
    // Replaces the width and height just set; left and top stay.
    label->adjustSize();
    return label;
}

void SetCaption(QLabel* label, const QString& text) {
    label->setText(text);
    label->adjustSize();
}

std::string ToStd(const QString& text) {
    return text.toLocal8Bit().toStdString();
}

QString FromStd(const std::string& text) {
    return QString::fromLocal8Bit(text);
}

void CenterOnScreen(QWidget* window) {
    const QScreen* screen = window->screen() != nullptr ? window->screen() : QGuiApplication::primaryScreen();
    if (screen == nullptr)
        return;
    // The frame includes the title bar and borders, so the whole window is centred, within the
    // area that panels leave free.
    QRect frame = window->frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    window->move(frame.topLeft());
}

void CenterOn(QWidget* window, const QWidget* owner) {
    if (owner == nullptr || !owner->isVisible() || owner->isMinimized()) {
        CenterOnScreen(window);
        return;
    }
    QRect frame = window->frameGeometry();
    frame.moveCenter(owner->frameGeometry().center());
    if (const QScreen* screen = owner->screen(); screen != nullptr) {
        const QRect room = screen->availableGeometry();
        frame.moveLeft(std::max(room.left(), std::min(frame.left(), room.right() + 1 - frame.width())));
        frame.moveTop(std::max(room.top(), std::min(frame.top(), room.bottom() + 1 - frame.height())));
    }
    window->move(frame.topLeft());
}

} // namespace vcl
