// A server certificate or an SSH host key the check refused: the status of
// the run, and for a run the user started, the dialog that offers to trust it
// and runs the job again once when the user does. A run of the schedule never
// waits on it.
#include "paasivu.h"

#include "FtpClient.h"
#include "datamodule.h"
#include "hosttiedot.h"
#include "jobtexts.h"
#include "vcl/Controls.h"

#include <QLineEdit>

void TForm1::TransferNow(bool offerTrust) {
    if (job_.JobRunning())
        return;
    job_.Transfer().ForgetRejectedCertificate();
    job_.Transfer().ForgetRejectedHostKey();
    Get_Hostname();
    JobWithFields().TransferInChosenDirection();
    ForgetWrongPassphrase();
    if (offerTrust && job_.Transfer().RejectedCertificate())
        OfferToTrust(*job_.Transfer().RejectedCertificate());
    if (offerTrust && job_.Transfer().RejectedHostKey())
        OfferToTrustHostKey(*job_.Transfer().RejectedHostKey());
}

// One dialog at a time: a newer refusal replaces an older one's.
void TForm1::OfferToTrust(const TRejectedCertificate& rejected) {
    if (certificateDialog_)
        certificateDialog_->close();
    auto* dialog = new TCertificateDialog(rejected, this);
    dialog->OnTrust = [this, server = rejected.Server, fingerprint = rejected.Certificate.Sha256Fingerprint] {
        Form2->TrustCertificate(server, fingerprint);
        TransferNow(false);
    };
    certificateDialog_ = dialog;
    dialog->show();
}

void TForm1::OfferToTrustHostKey(const TRejectedHostKey& rejected) {
    if (hostKeyDialog_)
        hostKeyDialog_->close();
    auto* dialog = new THostKeyDialog(rejected, this);
    dialog->OnTrust = [this, server = rejected.Server, fingerprint = rejected.Fingerprint] {
        Form2->TrustHostKey(server, fingerprint);
        TransferNow(false);
    };
    hostKeyDialog_ = dialog;
    dialog->show();
}
