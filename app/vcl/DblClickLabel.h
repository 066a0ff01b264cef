// A label with a double-click event; single clicks do nothing.
#pragma once

#include <QLabel>

#include <functional>

namespace vcl {

class TDblClickLabel : public QLabel {
public:
    using QLabel::QLabel;

    std::function<void(QObject* Sender)> OnDblClick;

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;
};

} // namespace vcl
