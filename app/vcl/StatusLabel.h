// A one-line label that sizes itself to its text up to a width it must not
// pass (the room before a neighbouring control). A longer text is shown cut
// off with "..." at the end, and the whole text is its tooltip.
#pragma once

#include <QLabel>

namespace vcl {

class TStatusLabel : public QLabel {
public:
    TStatusLabel(QWidget* parent, int maxWidth);

    // Sets the text, the size and the tooltip.
    void SetText(const QString& text);
    // The text as it is painted.
    QString ShownText() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int maxWidth_;
};

} // namespace vcl
