#include "certificatedialog.h"

#include "jobtexts.h"

#include "vcl/Controls.h"
#include "vcl/ErrorBox.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// The server writes these texts: never let Qt read them as rich text.
QLabel* PlainLabel(const std::string& text, const char* name, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    label->setText(vcl::FromStd(text));
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

std::string HostNameCheckText(const TRejectedCertificate& rejected) {
    return rejected.Certificate.HostNameMatched ? "The certificate names " + rejected.HostName + "."
                                                : "The certificate does not name " + rejected.HostName + ".";
}

} // namespace

TCertificateDialog::TCertificateDialog(const TRejectedCertificate& rejected, QWidget* parent)
    : QDialog(parent) {
    setObjectName("CertificateDialog");
    setWindowTitle("Server certificate");
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowModality(Qt::ApplicationModal);
    setFont(vcl::WindowFont(11));
    const TTlsCertificateInfo& certificate = rejected.Certificate;

    auto* layout = new QVBoxLayout(this);
    ChangedWarning =
        PlainLabel(std::string(kCertificateChangedText) +
                       " Someone may be posing as the server: trust the new certificate only when "
                       "you know why it changed.",
                   "ChangedWarning", this);
    ChangedWarning->setFont(vcl::WindowFont(11, true));
    ChangedWarning->setVisible(rejected.Changed);
    layout->addWidget(ChangedWarning);
    Problem =
        PlainLabel("The certificate of " + rejected.Server + " is not trusted: " + certificate.Problem + ".",
                   "Problem", this);
    layout->addWidget(Problem);

    auto* fields = new QFormLayout;
    Subject = PlainLabel(certificate.Subject, "Subject", this);
    Issuer = PlainLabel(certificate.Issuer, "Issuer", this);
    NotBefore = PlainLabel(certificate.NotBefore, "NotBefore", this);
    NotAfter = PlainLabel(certificate.NotAfter, "NotAfter", this);
    HostNameCheck = PlainLabel(HostNameCheckText(rejected), "HostNameCheck", this);
    Fingerprint = PlainLabel(certificate.Sha256Fingerprint, "Fingerprint", this);
    // Read and compared as one line.
    Fingerprint->setWordWrap(false);
    fields->addRow("Issued to:", Subject);
    fields->addRow("Issued by:", Issuer);
    fields->addRow("Valid from:", NotBefore);
    fields->addRow("Valid until:", NotAfter);
    fields->addRow("Host name:", HostNameCheck);
    fields->addRow("SHA-256 fingerprint:", Fingerprint);
    layout->addLayout(fields);

    auto* buttons = new QHBoxLayout;
    Trust = new QPushButton("Trust this certificate for this server", this);
    Trust->setObjectName("Trust");
    Trust->setAutoDefault(false);
    Cancel = new QPushButton("Cancel", this);
    Cancel->setObjectName("Cancel");
    // Enter must not trust a certificate by accident.
    Cancel->setDefault(true);
    buttons->addStretch();
    buttons->addWidget(Trust);
    buttons->addWidget(Cancel);
    layout->addLayout(buttons);

    QObject::connect(Cancel, &QPushButton::clicked, this, &QDialog::reject);
    QObject::connect(Trust, &QPushButton::clicked, this, [this] {
        const std::function<void()> trust = OnTrust;
        accept();
        if (trust)
            vcl::RunHandler(trust);
    });
    layout->setSizeConstraint(QLayout::SetMinimumSize);
    adjustSize();
}
