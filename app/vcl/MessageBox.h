// Modal message boxes with the application's title as caption: a text with
// "OK", or a question with "Yes" and "No". Tests may take the boxes over with
// presenters of their own.
//
// A box that is still open is not joined by another one: timer ticks run
// while a box waits for the user, and a failure that comes back at every tick
// would otherwise stack a box per tick. While a box is open, the text of a
// further one goes to the handler set with SetTextWhileBoxOpen (the status
// line) instead. Questions are always asked.
#pragma once

#include <functional>
#include <string>

namespace vcl {

enum class TMessageKind { Plain, Error, Question };

struct TMessageRequest {
    TMessageKind Kind;
    std::string Text;
};

// Replaces the real boxes with "OK"; an empty function brings them back.
void SetMessageBoxPresenter(std::function<void(const TMessageRequest&)> presenter);
// Replaces the real questions; the presenter answers true for "Yes".
void SetQuestionPresenter(std::function<bool(const TMessageRequest&)> presenter);
// What shows a box that no presenter takes (MessageBoxDialog.h); true for
// "Yes".
void SetDialogBoxes(std::function<bool(TMessageKind, const std::string&)> dialogs);
// Where the text of a box goes that is not shown because one is open.
void SetTextWhileBoxOpen(std::function<void(const std::string&)> handler);

// A box with the text and "OK"; returns when the user has closed it.
void ShowMessage(const std::string& text);
// The same with the error icon.
void ShowErrorMessage(const std::string& text);
// A question with "Yes" and "No" (the default); true for "Yes".
bool AskYesNo(const std::string& text);

// True while a box or a question waits for the user.
bool MessageBoxOpen();

} // namespace vcl
