/*
 * Turns a refused certificate into the wording and the rows of a trust dialog. The fixed texts are
 * gathered first and handed to the TTrustDialog base, then the constructor adds the certificate's
 * details as facts and fits the window to them.
 */
#include "certificatedialog.h"

#include "jobtexts.h"

namespace {

TTrustTexts CertificateTexts(const TRejectedCertificate& rejected) {
    TTrustTexts texts;
    texts.ObjectName = "CertificateDialog";
    texts.Title = "Server certificate";
    // Filled in whether or not the certificate changed; Changed, set next, carries that fact to
    // the base.
    texts.ChangedWarning = std::string(kCertificateChangedText) +
                           " Someone may be posing as the server: trust the new certificate only when "
                           "you know why it changed.";
    texts.Changed = rejected.Changed;
    // The full stop is added here, so Problem has to come without one.
    texts.Problem =
        "The certificate of " + rejected.Server + " is not trusted: " + rejected.Certificate.Problem + ".";
    texts.TrustCaption = "Trust this certificate for this server";
    return texts;
}

std::string HostNameCheckText(const TRejectedCertificate& rejected) {
    return rejected.Certificate.HostNameMatched ? "The certificate names " + rejected.HostName + "."
                                                : "The certificate does not name " + rejected.HostName + ".";
}

} // namespace

TCertificateDialog::TCertificateDialog(const TRejectedCertificate& rejected, QWidget* parent)
    : TTrustDialog(CertificateTexts(rejected), parent) {
    const TTlsCertificateInfo& certificate = rejected.Certificate;
    Subject = AddFact("Issued to:", certificate.Subject, "Subject");
    Issuer = AddFact("Issued by:", certificate.Issuer, "Issuer");
    NotBefore = AddFact("Valid from:", certificate.NotBefore, "NotBefore");
    NotAfter = AddFact("Valid until:", certificate.NotAfter, "NotAfter");
    HostNameCheck = AddFact("Host name:", HostNameCheckText(rejected), "HostNameCheck");
    Fingerprint = AddFingerprint("SHA-256 fingerprint:", certificate.Sha256Fingerprint);
    // Comes last, when the rows it has to make room for are there.
    FitToContents();
}
