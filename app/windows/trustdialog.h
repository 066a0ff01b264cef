// What the two dialogs that offer to trust something a check refused (a
// server certificate, an SSH host key) have in common: the warning shown
// when it differs from the one trusted before, why it was refused, the facts
// to compare, and "Trust ..." beside Cancel, the default, so that Enter never
// trusts by accident. The facts come from the server: every text is plain.
// OnTrust keeps the choice (in the settings file) once the dialog has closed.
#pragma once

#include <QDialog>

#include <functional>
#include <string>

class QFormLayout;
class QLabel;
class QPushButton;

struct TTrustTexts {
    const char* ObjectName;
    const char* Title;
    std::string ChangedWarning;
    bool Changed = false;
    std::string Problem;
    const char* TrustCaption;
};

class TTrustDialog : public QDialog {
public:
    // Called once the trust button has closed the dialog.
    std::function<void()> OnTrust;

    QLabel* ChangedWarning; // shown only when it has changed
    QLabel* Problem;
    QPushButton* Trust;
    QPushButton* Cancel;

protected:
    TTrustDialog(const TTrustTexts& texts, QWidget* parent);

    // A row of the facts, in the order added; a fingerprint is one line, to
    // be read and compared as one.
    QLabel* AddFact(const char* caption, const std::string& text, const char* name);
    QLabel* AddFingerprint(const char* caption, const std::string& text);
    // After the last fact.
    void FitToContents();

private:
    QFormLayout* facts_;
};
