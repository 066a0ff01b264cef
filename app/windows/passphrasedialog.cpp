/*
 * Builds a modal dialog around one password field and funnels each way of closing it into
 * Answered. Answered runs its body once: it copies what was entered, closes the dialog and then
 * hands the result to OnOk or OnCancel. The callbacks are read only at that moment, so the caller
 * sets them between construction and the user's answer. The dialog deletes itself after closing,
 * so nobody may keep a pointer to it.
 */
#include "passphrasedialog.h"

#include "vcl/Controls.h"
#include "vcl/ErrorBox.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

TPassphraseDialog::TPassphraseDialog(const std::string& keyFile, const std::string& keyringProblem,
                                     QWidget* parent)
    : QDialog(parent) {
    setObjectName("PassphraseDialog");
    setWindowTitle("Key file passphrase");
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowModality(Qt::ApplicationModal);
    setFont(vcl::WindowFont(11));

    auto* layout = new QVBoxLayout(this);
    auto* intro = new QLabel("The private key file needs its passphrase:", this);
    layout->addWidget(intro);
    KeyFile = new QLabel(this);
    KeyFile->setObjectName("KeyFile");
    // A path is never rich text.
    KeyFile->setTextFormat(Qt::PlainText);
    KeyFile->setText(vcl::FromStd(keyFile));
    KeyFile->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(KeyFile);

    Passphrase = new QLineEdit(this);
    Passphrase->setObjectName("Passphrase");
    Passphrase->setEchoMode(QLineEdit::Password);
    layout->addWidget(Passphrase);

    RememberPassphrase = new QCheckBox("Remember in the keyring", this);
    RememberPassphrase->setObjectName("RememberPassphrase");
    // A keyring problem both unticks and disables the box, and its text becomes the tooltip, which
    // tells the user why.
    RememberPassphrase->setChecked(keyringProblem.empty());
    RememberPassphrase->setEnabled(keyringProblem.empty());
    RememberPassphrase->setToolTip(vcl::FromStd(
        keyringProblem.empty() ? "The passphrase is kept in the desktop's keyring, in no file of Cadensend's"
                               : keyringProblem));
    layout->addWidget(RememberPassphrase);

    auto* buttons = new QHBoxLayout;
    Ok = new QPushButton("&Ok", this);
    Ok->setObjectName("Ok");
    Ok->setDefault(true);
    Cancel = new QPushButton("Cancel", this);
    Cancel->setObjectName("Cancel");
    // Without autoDefault, Cancel does not take over as default button when it has the focus, so
    // Enter still means Ok.
    Cancel->setAutoDefault(false);
    buttons->addStretch();
    buttons->addWidget(Ok);
    buttons->addWidget(Cancel);
    layout->addLayout(buttons);

    QObject::connect(Ok, &QPushButton::clicked, this, [this] { Answered(true); });
    QObject::connect(Cancel, &QPushButton::clicked, this, [this] { Answered(false); });
    // Escape and the close button count as Cancel.
    QObject::connect(this, &QDialog::rejected, this, [this] { Answered(false); });
    layout->setSizeConstraint(QLayout::SetMinimumSize);
    adjustSize();
    Passphrase->setFocus();
}

void TPassphraseDialog::Answered(bool ok) {
    // reject() below emits rejected, which leads back here; the flag keeps a Cancel from being
    // reported twice.
    if (answered_)
        return;
    answered_ = true;
    const std::string passphrase = vcl::ToStd(Passphrase->text());
    const bool remember = RememberPassphrase->isEnabled() && RememberPassphrase->isChecked();
    Passphrase->clear();
    // Copied to locals because closing marks the dialog for deletion, and the handler must not
    // depend on its members.
    const auto okDone = OnOk;
    const auto cancelDone = OnCancel;
    if (ok)
        accept();
    else
        reject();
    if (ok && okDone)
        vcl::RunHandler([okDone, passphrase, remember] { okDone(passphrase, remember); });
    else if (!ok && cancelDone)
        vcl::RunHandler(cancelDone);
}
