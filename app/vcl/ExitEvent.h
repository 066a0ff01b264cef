// The "focus has left this control" event: focus moving to another control
// of the program. A window losing activation or a popup opening is not an
// exit, and neither is Return in an edit.
#pragma once

#include <QObject>

#include <functional>

namespace vcl {

// Calls the handler (sender: the control) whenever the control's focus moves
// elsewhere; an exception escaping it is shown in the error box. The filter
// belongs to the control.
void SetOnExit(QWidget* control, std::function<void(QObject* Sender)> handler);

} // namespace vcl
