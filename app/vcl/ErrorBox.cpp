/*
 * Turns an exception that escapes a handler into an error box, so the caller carries on.
 */
#include "vcl/ErrorBox.h"

#include "vcl/MessageBox.h"

namespace vcl {

std::string ErrorBoxText(const std::string& message) {
    // Compared as unsigned, so bytes from 128 up, as in accented letters, also get the full stop.
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.')
        return message + ".";
    return message;
}

void ShowException(const std::exception& error) {
    ShowErrorMessage(ErrorBoxText(error.what()));
}

void RunHandler(const std::function<void()>& handler) {
    try {
        handler();
    } catch (const std::exception& error) {
        ShowException(error);
    }
}

} // namespace vcl
