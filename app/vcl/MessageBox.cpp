#include "vcl/MessageBox.h"

#include <iostream>

namespace vcl {

namespace {

// Empty means the real box is used; the same holds for the question presenter below.
std::function<void(const TMessageRequest&)>& Presenter() {
    static std::function<void(const TMessageRequest&)> presenter;
    return presenter;
}

std::function<bool(const TMessageRequest&)>& QuestionPresenter() {
    static std::function<bool(const TMessageRequest&)> presenter;
    return presenter;
}

std::function<void(const std::string&)>& TextWhileBoxOpen() {
    static std::function<void(const std::string&)> handler;
    return handler;
}

// A count, not a flag: a question may open over another box, and closing it must not make the
// first one look closed.
int& OpenBoxes() {
    static int open = 0;
    return open;
}

// Counts a box as open for as long as the object lives, so the count also drops when a presenter
// throws.
class TOpenBox {
public:
    TOpenBox() { ++OpenBoxes(); }
    ~TOpenBox() { --OpenBoxes(); }
    // A copy would lower the count a second time without having raised it.
    TOpenBox(const TOpenBox&) = delete;
    TOpenBox& operator=(const TOpenBox&) = delete;
};

std::function<bool(TMessageKind, const std::string&)>& Dialogs() {
    static std::function<bool(TMessageKind, const std::string&)> dialogs;
    return dialogs;
}

// Runs the box; true when it was closed with "Yes". With no dialogs (a run
// without windows, before its presenters are set or after they are gone)
// the text goes to standard error and a question is answered "No".
bool Run(TMessageKind kind, const std::string& text) {
    const TOpenBox open;
    if (Dialogs())
        return Dialogs()(kind, text);
    std::cerr << "cadensend: " << text << "\n";
    return false;
}

// The text of a box that is not shown, on one line.
std::string OneLine(std::string text) {
    for (char& c : text)
        if (c == '\n')
            c = ' ';
    return text;
}

void Present(TMessageKind kind, const std::string& text) {
    // Tested before this box is counted, or each message would find itself open. Without a handler
    // the text is dropped.
    if (MessageBoxOpen()) {
        if (TextWhileBoxOpen())
            TextWhileBoxOpen()(OneLine(text));
        return;
    }
    if (Presenter()) {
        // A presenter counts as an open box, so a message shown from within it goes to the handler
        // as well.
        const TOpenBox open;
        Presenter()(TMessageRequest{kind, text});
        return;
    }
    Run(kind, text);
}

} // namespace

void SetMessageBoxPresenter(std::function<void(const TMessageRequest&)> presenter) {
    Presenter() = std::move(presenter);
}

void SetDialogBoxes(std::function<bool(TMessageKind, const std::string&)> dialogs) {
    Dialogs() = std::move(dialogs);
}

void SetQuestionPresenter(std::function<bool(const TMessageRequest&)> presenter) {
    QuestionPresenter() = std::move(presenter);
}

void SetTextWhileBoxOpen(std::function<void(const std::string&)> handler) {
    TextWhileBoxOpen() = std::move(handler);
}

void ShowMessage(const std::string& text) {
    Present(TMessageKind::Plain, text);
}

void ShowErrorMessage(const std::string& text) {
    Present(TMessageKind::Error, text);
}

bool AskYesNo(const std::string& text) {
    if (QuestionPresenter()) {
        const TOpenBox open;
        return QuestionPresenter()(TMessageRequest{TMessageKind::Question, text});
    }
    return Run(TMessageKind::Question, text);
}

bool MessageBoxOpen() {
    return OpenBoxes() > 0;
}

} // namespace vcl
