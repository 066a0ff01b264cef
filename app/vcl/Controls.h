// Small helpers for laying out forms the way they were designed: fixed
// positions and sizes in pixels, the window font, and 8-bit texts.
#pragma once

#include <QFont>
#include <QLabel>
#include <QString>
#include <QWidget>

#include <string>

namespace vcl {

// Liberation Sans (Arial's metrics) at a height in pixels.
QFont WindowFont(int pixelHeight, bool bold = false);

// Names the control and puts it at left, top with the given size.
template <class T> T* Place(T* control, const char* name, int left, int top, int width, int height) {
    control->setObjectName(name);
    control->setGeometry(left, top, width, height);
    return control;
}

// A label placed at left, top and sized to its text, as labels size
// themselves; the design's width and height are where it starts from.
QLabel* PlaceLabel(QLabel* label, const char* name, int left, int top, int width, int height);

// Widens a control whose text needs more room than the design gave it.
template <class T> T* AtLeastItsText(T* control) {
    if (control->sizeHint().width() > control->width())
        control->resize(control->sizeHint().width(), control->height());
    return control;
}

// Sets a label's text and sizes the label to it.
void SetCaption(QLabel* label, const QString& text);

// Text of a control as the program's 8-bit string, and back.
std::string ToStd(const QString& text);
QString FromStd(const std::string& text);

// Centres a top-level window on the screen it is on.
void CenterOnScreen(QWidget* window);
// Centres a window on the one it belongs to, kept on that one's screen; on
// the screen when the owner is hidden or minimized.
void CenterOn(QWidget* window, const QWidget* owner);

} // namespace vcl
