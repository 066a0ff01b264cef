// THelppiSivu: the help window, which shows "help.txt" from the data folder
// (beside the executable, or the XDG one) and writes the built-in help text
// there when the file is missing or still holds an earlier version's text.
#pragma once

#include <QWidget>

#include <string>

class QPlainTextEdit;

class THelppiSivu : public QWidget {
public:
    explicit THelppiSivu(QWidget* parent = nullptr);

    void FormActivate(QObject* Sender);

    // Shows and activates the window at the user's request.
    void ShowHelp();

    QPlainTextEdit* HelppiMemo;

protected:
    bool event(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void LoadHelpFile();
    void ShowText(const QString& text);
    void ShowBuiltInText();

    // Whether a failure of the next activation is shown in a box.
    bool reportFailure_ = true;
};

extern THelppiSivu* HelppiSivu;

std::string HelpFilePath();
