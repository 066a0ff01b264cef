// A server certificate the check refused: the status of the run, and for a
// run the user started, the dialog that offers to trust it and runs the job
// again once when the user does. A run of the schedule never waits on it.
#include "paasivu.h"

#include "FtpClient.h"
#include "datamodule.h"
#include "hosttiedot.h"
#include "jobtexts.h"
#include "vcl/Controls.h"

#include <QLineEdit>

void TForm1::TransferNow(bool offerTrust) {
    if (jobRunning_)
        return;
    rejectedCertificate_.reset();
    Get_Hostname();
    TransferInChosenDirection();
    if (offerTrust && rejectedCertificate_)
        OfferToTrust(*rejectedCertificate_);
}

void TForm1::CertificateRefused(const std::string& hostName, bool upload) {
    TFtpClient* ftp = Data->FTP;
    TRejectedCertificate rejected;
    rejected.Server = vcl::ToStd(Form2->HostName->text());
    rejected.HostName = hostName;
    rejected.Certificate = ftp->GetServerCertificate();
    rejected.Changed = !ftp->TlsPinnedSha256.empty();
    const std::string reason =
        DescribeFtpFailure(ftp->GetErrorMessage(), ftp->GetSocketError(), ftp->Timeout, ftp->PassWord);
    EndRun(false, std::string(rejected.Changed ? kCertificateChangedText : "") +
                      (rejected.Changed ? " " : "") + reason +
                      (upload ? " Upload aborted." : " Download aborted."));
    if (rejected.Certificate.Present && !rejected.Certificate.Sha256Fingerprint.empty())
        rejectedCertificate_ = rejected;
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
