// The dialog that asks for the passphrase of the job's private key file
// before a run the user started: the file's path, the passphrase (never
// shown) and whether the keyring keeps it for the runs that ask nobody.
#pragma once

#include <QDialog>

#include <functional>
#include <string>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

class TPassphraseDialog : public QDialog {
public:
    // keyringProblem: why the keyring cannot keep it, empty when it can.
    TPassphraseDialog(const std::string& keyFile, const std::string& keyringProblem, QWidget* parent);

    // Called once "&Ok" has closed the dialog, or once it closed otherwise.
    std::function<void(const std::string& passphrase, bool remember)> OnOk;
    std::function<void()> OnCancel;

    QLabel* KeyFile;
    QLineEdit* Passphrase;
    QCheckBox* RememberPassphrase;
    QPushButton* Ok;
    QPushButton* Cancel;

private:
    void Answered(bool ok);
    bool answered_ = false;
};
