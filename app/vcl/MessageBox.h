// Modal message boxes with the application's title as caption and an "OK"
// button. Tests may take the boxes over with a presenter of their own.
#pragma once

#include <functional>
#include <string>

namespace vcl {

enum class TMessageKind { Plain, Error };

struct TMessageRequest {
    TMessageKind Kind;
    std::string Text;
};

// Replaces the real boxes; an empty function brings them back.
void SetMessageBoxPresenter(std::function<void(const TMessageRequest&)> presenter);

// A box with the text and "OK"; returns when the user has closed it.
void ShowMessage(const std::string& text);
// The same with the error icon.
void ShowErrorMessage(const std::string& text);

} // namespace vcl
