// What either application object shares (TApplication with windows,
// TCoreApplication without): the program's title, the caption of every
// message box, and the flag that tells that the program is ending.
#pragma once

#include <string>

namespace vcl {

const std::string& ApplicationTitle();
void SetApplicationTitle(const std::string& title);

// True once the main window has closed or the application is quitting; the
// FTP client's waits give up then.
bool ApplicationTerminated();
void SetApplicationTerminated(bool terminated);

} // namespace vcl
