// The dialog that offers to trust a server certificate the check refused:
// why it was refused, what the certificate says of itself and its SHA-256
// fingerprint, with the choice to trust it for this server from now on.
#pragma once

#include "rejectedcertificate.h"

#include <QDialog>

#include <functional>
#include <string>

class QLabel;
class QPushButton;

class TCertificateDialog : public QDialog {
public:
    TCertificateDialog(const TRejectedCertificate& rejected, QWidget* parent);

    // Called once "Trust this certificate for this server" has closed the dialog.
    std::function<void()> OnTrust;

    QLabel* ChangedWarning; // shown only when the certificate has changed
    QLabel* Problem;
    QLabel* Subject;
    QLabel* Issuer;
    QLabel* NotBefore;
    QLabel* NotAfter;
    QLabel* HostNameCheck;
    QLabel* Fingerprint;
    QPushButton* Trust;
    QPushButton* Cancel;
};
