// THelppiSivu: the help window, which shows "help.txt" beside the executable
// and writes the built-in help text there when the file is missing.
#pragma once

#include <QWidget>

class QPlainTextEdit;

class THelppiSivu : public QWidget {
public:
    explicit THelppiSivu(QWidget* parent = nullptr);

    void FormActivate(QObject* Sender);

    QPlainTextEdit* HelppiMemo;

protected:
    bool event(QEvent* event) override;
};

extern THelppiSivu* HelppiSivu;

std::string HelpFilePath();
