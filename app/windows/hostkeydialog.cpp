#include "hostkeydialog.h"

#include "vcl/Controls.h"
#include "vcl/ErrorBox.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// The server names its key's type: never let Qt read it as rich text.
QLabel* PlainLabel(const std::string& text, const char* name, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    label->setText(vcl::FromStd(text));
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

} // namespace

THostKeyDialog::THostKeyDialog(const TRejectedHostKey& rejected, QWidget* parent) : QDialog(parent) {
    setObjectName("HostKeyDialog");
    setWindowTitle("Server host key");
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowModality(Qt::ApplicationModal);
    setFont(vcl::WindowFont(11));

    auto* layout = new QVBoxLayout(this);
    ChangedWarning =
        PlainLabel("The host key of this server has changed since you trusted it. Someone may be "
                   "posing as the server: trust the new key only when you know why it changed.",
                   "ChangedWarning", this);
    ChangedWarning->setFont(vcl::WindowFont(11, true));
    ChangedWarning->setVisible(rejected.Changed);
    layout->addWidget(ChangedWarning);
    Problem = PlainLabel(rejected.Changed ? "Nothing was sent to " + rejected.Server + "."
                                          : "The host key of " + rejected.Server +
                                                " is not known yet. Nothing was sent to it.",
                         "Problem", this);
    layout->addWidget(Problem);

    auto* fields = new QFormLayout;
    Host = PlainLabel(rejected.Server, "Host", this);
    KeyType = PlainLabel(rejected.Type, "KeyType", this);
    Fingerprint = PlainLabel(rejected.Fingerprint, "Fingerprint", this);
    // Read and compared as one line.
    Fingerprint->setWordWrap(false);
    fields->addRow("Host:", Host);
    fields->addRow("Key type:", KeyType);
    fields->addRow("SHA256 fingerprint:", Fingerprint);
    layout->addLayout(fields);

    auto* buttons = new QHBoxLayout;
    Trust = new QPushButton("Trust this host key", this);
    Trust->setObjectName("Trust");
    Trust->setAutoDefault(false);
    Cancel = new QPushButton("Cancel", this);
    Cancel->setObjectName("Cancel");
    // Enter must not trust a key by accident.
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
