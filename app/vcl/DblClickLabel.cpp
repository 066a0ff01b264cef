/*
 * Accepts a double click and passes it to OnDblClick, if set, through RunHandler.
 */
#include "vcl/DblClickLabel.h"

#include "vcl/ErrorBox.h"

#include <QMouseEvent>

namespace vcl {

void TDblClickLabel::mouseDoubleClickEvent(QMouseEvent* event) {
    event->accept();
    if (OnDblClick)
        RunHandler([this] { OnDblClick(this); });
}

} // namespace vcl
