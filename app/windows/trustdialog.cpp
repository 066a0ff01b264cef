/*
 * Lays out the shared frame of a trust question: warning, problem, an empty form for facts, then
 * the buttons. A derived dialog fills the form with AddFact and AddFingerprint and calls
 * FitToContents last. Only the Trust button leads to a callback; closing in another way just
 * rejects, and OnTrust is not called.
 */
#include "trustdialog.h"

#include "vcl/Controls.h"
#include "vcl/ErrorBox.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

QLabel* PlainLabel(const std::string& text, const char* name, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    // Set before the text, so that markup in it is shown as characters and not rendered.
    label->setTextFormat(Qt::PlainText);
    label->setText(vcl::FromStd(text));
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

} // namespace

TTrustDialog::TTrustDialog(const TTrustTexts& texts, QWidget* parent) : QDialog(parent) {
    setObjectName(texts.ObjectName);
    setWindowTitle(texts.Title);
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowModality(Qt::ApplicationModal);
    setFont(vcl::WindowFont(11));

    auto* layout = new QVBoxLayout(this);
    ChangedWarning = PlainLabel(texts.ChangedWarning, "ChangedWarning", this);
    ChangedWarning->setFont(vcl::WindowFont(11, true));
    ChangedWarning->setVisible(texts.Changed);
    layout->addWidget(ChangedWarning);
    Problem = PlainLabel(texts.Problem, "Problem", this);
    layout->addWidget(Problem);
    // Placed now while still empty, so that rows added later appear above the buttons.
    facts_ = new QFormLayout;
    layout->addLayout(facts_);

    auto* buttons = new QHBoxLayout;
    Trust = new QPushButton(texts.TrustCaption, this);
    Trust->setObjectName("Trust");
    // Keeps Trust from becoming the default when it gets the focus; Enter then still goes to
    // Cancel.
    Trust->setAutoDefault(false);
    Cancel = new QPushButton("Cancel", this);
    Cancel->setObjectName("Cancel");
    Cancel->setDefault(true);
    buttons->addStretch();
    buttons->addWidget(Trust);
    buttons->addWidget(Cancel);
    layout->addLayout(buttons);

    QObject::connect(Cancel, &QPushButton::clicked, this, &QDialog::reject);
    QObject::connect(Trust, &QPushButton::clicked, this, [this] {
        // Copied first because accept() marks the dialog for deletion, and the handler must not
        // rely on the member.
        const std::function<void()> trust = OnTrust;
        accept();
        if (trust)
            vcl::RunHandler(trust);
    });
}

QLabel* TTrustDialog::AddFact(const char* caption, const std::string& text, const char* name) {
    QLabel* label = PlainLabel(text, name, this);
    facts_->addRow(caption, label);
    return label;
}

QLabel* TTrustDialog::AddFingerprint(const char* caption, const std::string& text) {
    QLabel* label = AddFact(caption, text, "Fingerprint");
    // Undoes the wrapping PlainLabel turned on, as a break would split the value being compared.
    label->setWordWrap(false);
    return label;
}

// Makes the layout's minimum size the dialog's own, so it cannot be shrunk until facts are cut
// off; rows added afterwards would miss the resize done here.
void TTrustDialog::FitToContents() {
    layout()->setSizeConstraint(QLayout::SetMinimumSize);
    adjustSize();
}
