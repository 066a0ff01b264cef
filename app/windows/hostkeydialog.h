// The dialog that offers to trust an SSH host key the check refused: the
// host, the key's type and its SHA-256 fingerprint as OpenSSH prints it, with
// the choice to trust it for this host from now on. A key other than the one
// trusted before is said plainly.
#pragma once

#include "rejectedhostkey.h"
#include "trustdialog.h"

class THostKeyDialog : public TTrustDialog {
public:
    THostKeyDialog(const TRejectedHostKey& rejected, QWidget* parent);

    QLabel* Host;
    QLabel* KeyType;
    QLabel* Fingerprint;
};
