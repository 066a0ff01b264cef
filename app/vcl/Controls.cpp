/*
 * Fonts, labels, text conversion and window placement shared by the forms; nothing is kept between
 * calls.
 */
#include "vcl/Controls.h"

#include <QGuiApplication>
#include <QScreen>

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

} // namespace vcl
