/*
 * Edits one set of publishing options through two copies: options_ holds the confirmed values, the
 * controls hold a draft. Show copies options_ into the controls and Take copies the controls back,
 * which happens only on Ok. The dialog is not deleted on closing, so a cancelled draft stays in
 * the controls until ShowDialog overwrites it at the next opening.
 */
#include "publishingdialog.h"

#include "vcl/Controls.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

TPublishingDialog::TPublishingDialog(QWidget* owner) : QDialog(owner) {
    setObjectName("PublishingDialog");
    setWindowTitle("Options");
    Hint = new QLabel("Local File may be a pattern (snap-*.jpg; * ? [...]): each upload takes the newest "
                      "matching file that has been left alone for the settle time.\n"
                      "Host Dir and Host File may hold %Y %m %d %H %M %S (the time of the run) and {name} "
                      "{ext} (of the local file, {ext} with its dot): cam/%Y/%m/%d and %H%M%S{ext}.",
                      this);
    Hint->setObjectName("Hint");
    Hint->setWordWrap(true);
    SettleTime = new QSpinBox(this);
    SettleTime->setObjectName("SettleTime");
    SettleTime->setRange(0, kMostSettleSeconds);
    SettleTime->setSuffix(" s");
    Utc = new QCheckBox("Times in UTC", this);
    Utc->setObjectName("Utc");
    Keep = new QSpinBox(this);
    Keep->setObjectName("Keep");
    Keep->setRange(0, kMostKeep);
    // The special text stands in for the minimum of the range, so a value of 0 reads "all".
    Keep->setSpecialValueText("all");
    AlsoAs = new QLineEdit(this);
    AlsoAs->setObjectName("AlsoAs");
    AlsoAs->setPlaceholderText("latest.jpg");
    Ok = new QPushButton("&Ok", this);
    Ok->setObjectName("Ok");
    Ok->setDefault(true);
    Cancel = new QPushButton("&Cancel", this);
    Cancel->setObjectName("Cancel");

    auto* form = new QFormLayout;
    form->addRow("Settle time:", SettleTime);
    form->addRow("", Utc);
    form->addRow("Keep the last:", Keep);
    form->addRow("Also publish as:", AlsoAs);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(Ok);
    buttons->addWidget(Cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Hint);
    layout->addLayout(form);
    layout->addLayout(buttons);

    QObject::connect(Ok, &QPushButton::clicked, this, [this] {
        // Taken before accept(), so that code reacting to the dialog's accepted signal already
        // finds the new values in Options().
        Take();
        accept();
    });
    QObject::connect(Cancel, &QPushButton::clicked, this, [this] { reject(); });
    Show(options_);
}

void TPublishingDialog::ShowDialog() {
    // Refilling an open dialog would throw away what the user has entered so far.
    if (isVisible())
        return;
    Show(options_);
    // open() returns at once, so the caller cannot read the user's answer right after this call.
    open();
}

void TPublishingDialog::SetOptions(const TPublishing& options) {
    options_ = options;
    Show(options_);
}

// The spin boxes clamp to their ranges: a number beyond the maximum is shown as the maximum, and
// Ok then stores that.
void TPublishingDialog::Show(const TPublishing& options) {
    SettleTime->setValue(options.SettleSeconds);
    Utc->setChecked(options.Utc);
    Keep->setValue(options.Keep);
    AlsoAs->setText(vcl::FromStd(options.AlsoAs));
}

void TPublishingDialog::Take() {
    options_.SettleSeconds = SettleTime->value();
    options_.Utc = Utc->isChecked();
    options_.Keep = Keep->value();
    // Blanks around the name are dropped: " latest.jpg " is stored as "latest.jpg", and blanks
    // alone as an empty name.
    options_.AlsoAs = vcl::ToStd(AlsoAs->text().trimmed());
}
