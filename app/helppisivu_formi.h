// THelppiSivu: the help window, which shows "help.txt" beside the executable
// and writes the built-in help text there when the file is missing.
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
    void ShowText(const QString& text);
    void ShowBuiltInText();

    // Whether a failure of the next activation is shown in a box. The box
    // itself takes the activation away and gives it back when it closes;
    // that activation is not the user's and must not bring the box again.
    bool reportFailure_ = true;
};

extern THelppiSivu* HelppiSivu;

std::string HelpFilePath();
