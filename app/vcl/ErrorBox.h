// The standard error box: an exception that escapes a handler is shown with
// its text, the error icon and "OK"; the rest of the handler is skipped and
// the program goes on.
#pragma once

#include <exception>
#include <functional>
#include <string>

namespace vcl {

// The exception's text with "." appended when its last character sorts
// after "." (letters and digits do; "!" and ")" do not).
std::string ErrorBoxText(const std::string& message);

void ShowException(const std::exception& error);

// Runs a handler; an exception escaping it is shown in the error box.
void RunHandler(const std::function<void()>& handler);

} // namespace vcl
