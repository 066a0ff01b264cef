// The message boxes as Qt's dialogs, for a program with windows; TApplication
// puts them in place. Without them (a run without windows) a box that no
// presenter takes goes to standard error.
#pragma once

namespace vcl {

void UseDialogBoxes();

} // namespace vcl
