// The dialog that offers to trust a server certificate the check refused:
// why it was refused, what the certificate says of itself and its SHA-256
// fingerprint, with the choice to trust it for this server from now on.
#pragma once

#include "TlsCertificate.h"

#include <QDialog>

#include <functional>
#include <string>

class QLabel;
class QPushButton;

struct TRejectedCertificate {
    // The host as typed in the host name field (the key it is trusted
    // under) and the name or address the connection was made to.
    std::string Server;
    std::string HostName;
    TTlsCertificateInfo Certificate;
    // Another certificate had been trusted for this server.
    bool Changed = false;
};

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

// "The certificate of this server has changed since you trusted it."
extern const char* const kCertificateChangedText;
