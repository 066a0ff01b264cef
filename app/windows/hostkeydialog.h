// The dialog that offers to trust an SSH host key the check refused: the
// host, the key's type and its SHA-256 fingerprint as OpenSSH prints it, with
// the choice to trust it for this host from now on. A key other than the one
// trusted before is said plainly.
#pragma once

#include "rejectedhostkey.h"

#include <QDialog>

#include <functional>

class QLabel;
class QPushButton;

class THostKeyDialog : public QDialog {
public:
    THostKeyDialog(const TRejectedHostKey& rejected, QWidget* parent);

    // Called once "Trust this host key" has closed the dialog.
    std::function<void()> OnTrust;

    QLabel* ChangedWarning; // shown only when the key has changed
    QLabel* Problem;
    QLabel* Host;
    QLabel* KeyType;
    QLabel* Fingerprint;
    QPushButton* Trust;
    QPushButton* Cancel;
};
