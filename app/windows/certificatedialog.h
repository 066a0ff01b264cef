// The dialog that offers to trust a server certificate the check refused:
// why it was refused, what the certificate says of itself and its SHA-256
// fingerprint, with the choice to trust it for this server from now on.
#pragma once

#include "rejectedcertificate.h"
#include "trustdialog.h"

class TCertificateDialog : public TTrustDialog {
public:
    TCertificateDialog(const TRejectedCertificate& rejected, QWidget* parent);

    QLabel* Subject;
    QLabel* Issuer;
    QLabel* NotBefore;
    QLabel* NotAfter;
    QLabel* HostNameCheck;
    QLabel* Fingerprint;
};
