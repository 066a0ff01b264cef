/*
 * Builds the host dialog and keeps what its controls show apart from what the job runs with.
 * Showing the dialog puts the fields and options into the snapshot opening_; while that exists,
 * Options() answers from it and SetOptions() changes it along with the controls. Ok writes the
 * host file and drops the snapshot before the callbacks run, so that they read the confirmed
 * options. Cancel puts the three fields back itself and leaves the options to hideEvent. Newly
 * trusted certificates and host keys go past the snapshot and are reported at once.
 */
#include "hosttiedot.h"

#include "hostfile.h"
#include "vcl/Controls.h"
#include "vcl/ErrorBox.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFrame>
#include <QHideEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QShowEvent>

#include <algorithm>

TForm2* Form2 = nullptr;

using vcl::Place;

TForm2::TForm2(QWidget* owner) : QWidget(owner, Qt::Dialog) {
    setObjectName("Form2");
    setWindowTitle("Host information");
    setFont(vcl::WindowFont(11));
    Panel1 = Place(new QFrame(this), "Panel1", 0, 0, 238, 270);
    Panel1->setFrameShape(QFrame::Panel);
    Panel1->setFrameShadow(QFrame::Raised);
    Text_Host_Name = vcl::PlaceLabel(new QLabel("Host name:", Panel1), "Text_Host_Name", 56, 24, 54, 13);
    HostName = Place(new QLineEdit(Panel1), "HostName", 56, 40, 121, 21);
    Text_Username = vcl::PlaceLabel(new QLabel("User Name:", Panel1), "Text_Username", 56, 72, 56, 13);
    UserName = Place(new QLineEdit(Panel1), "UserName", 56, 88, 121, 21);
    Text_Password = vcl::PlaceLabel(new QLabel("Password:", Panel1), "Text_Password", 56, 120, 49, 13);
    Password = Place(new QLineEdit(Panel1), "Password", 56, 136, 121, 21);
    Password->setEchoMode(QLineEdit::Password);
    // The property takes a character's Unicode number; 42 is the asterisk.
    Password->setStyleSheet("lineedit-password-character: 42");
    // The order matters: CreateProtocolChoice ends in ProtocolChosen, which enables or disables
    // the controls of the two calls before it, and FitToControls measures and moves what all four
    // have made.
    CreateConnectionOptions();
    CreateKeyFileField();
    CreateProtocolChoice();
    CreateButtons();
    FitToControls();

    // Without this, Tab would follow the order of creation and reach Protocol, which stands beside
    // HostName, only after the key file. The loop links neighbours, so the 15 controls take 14
    // calls; a new control needs its place in this list.
    QWidget* const order[] = {HostName,     Protocol,    UserName,      Password, RememberPassword,
                              Passive,      TlsRequired, TlsOptional,   TlsOff,   TlsImplicit,
                              AtomicUpload, KeyFile,     ChooseKeyFile, Ok,       Cancel};
    for (std::size_t i = 1; i < std::size(order); ++i)
        setTabOrder(order[i - 1], order[i]);
}

// The windows start with the engine's defaults (plain FTP, a plain upload);
// a new user's defaults come with the remembered job.
void TForm2::CreateConnectionOptions() {
    Separator = Place(new QFrame(Panel1), "Separator", 8, 172, 222, 2);
    Separator->setFrameShape(QFrame::HLine);
    Separator->setFrameShadow(QFrame::Sunken);
    RememberPassword = vcl::AtLeastItsText(Place(new QCheckBox("Remember password in the keyring", Panel1),
                                                 "RememberPassword", 16, 182, 206, 17));
    Passive = vcl::AtLeastItsText(Place(new QCheckBox("Passive mode", Panel1), "Passive", 16, 202, 206, 17));
    Passive->setToolTip("The data connection is made from this side: what works behind a router or firewall");

    TlsRequired = vcl::AtLeastItsText(
        Place(new QRadioButton("Require explicit FTP over TLS", Panel1), "TlsRequired", 16, 226, 206, 17));
    TlsRequired->setToolTip("No connection is made to a server that does not offer TLS");
    TlsOptional = vcl::AtLeastItsText(Place(
        new QRadioButton("Use explicit FTP over TLS if available", Panel1), "TlsOptional", 16, 244, 206, 17));
    TlsOptional->setToolTip("A server that does not offer TLS gets the password and the file in plain text");
    TlsOff = vcl::AtLeastItsText(
        Place(new QRadioButton("Only use plain FTP (insecure)", Panel1), "TlsOff", 16, 262, 206, 17));
    TlsOff->setToolTip("The password and the file cross the network as they are");
    TlsImplicit = vcl::AtLeastItsText(
        Place(new QRadioButton("Implicit FTP over TLS", Panel1), "TlsImplicit", 16, 280, 206, 17));
    TlsImplicit->setToolTip(
        "TLS from the first byte, as servers on port 990 speak it; port 990 unless the host "
        "name gives one");
    // The group is exclusive, as QButtonGroup is by default: checking one of the four unchecks the
    // others, which is why SetEncryption checks a single button and clears none.
    EncryptionGroup = new QButtonGroup(Panel1);
    for (QRadioButton* button : {TlsRequired, TlsOptional, TlsOff, TlsImplicit})
        EncryptionGroup->addButton(button);
    TlsOff->setChecked(true);

    AtomicUpload =
        vcl::AtLeastItsText(Place(new QCheckBox("Upload under a temporary name, then rename", Panel1),
                                  "AtomicUpload", 16, 304, 206, 17));
    AtomicUpload->setToolTip("Whoever reads the server's file gets the old one or the new one whole, never a "
                             "part of it");
}

// Below the designed options, so that none of them moves.
void TForm2::CreateKeyFileField() {
    Text_Key_File =
        vcl::PlaceLabel(new QLabel("Private key file:", Panel1), "Text_Key_File", 16, 330, 90, 13);
    KeyFile = Place(new QLineEdit(Panel1), "KeyFile", 16, 346, 178, 21);
    KeyFile->setToolTip("The SSH private key the login offers; empty for the SSH agent's keys");
    ChooseKeyFile = Place(new QPushButton("...", Panel1), "ChooseKeyFile", 198, 346, 24, 21);
    QObject::connect(ChooseKeyFile, &QPushButton::clicked, this,
                     [this] { vcl::RunHandler([this] { KeyFileChosen(); }); });
}

void TForm2::KeyFileChosen() {
    // With a path in the field the chooser starts there, otherwise in the .ssh folder of the
    // user's home.
    const QString start = KeyFile->text().isEmpty() ? QDir::homePath() + "/.ssh" : KeyFile->text();
    const QString chosen = QFileDialog::getOpenFileName(this, "Private key file", start);
    // A cancelled chooser returns an empty string; the path already in the field then stays.
    if (!chosen.isEmpty())
        KeyFile->setText(chosen);
}

void TForm2::CreateProtocolChoice() {
    Protocol = Place(new QComboBox(Panel1), "Protocol", 181, 40, 52, 21);
    Protocol->addItem("FTP");
    Protocol->addItem("SFTP");
    Protocol->setToolTip("FTP, or SFTP over SSH");
    // Adding the first item has already moved the index from -1 to 0, before this connection
    // existed, so the direct call below sets the first state of the controls.
    QObject::connect(Protocol, &QComboBox::currentIndexChanged, this, [this] { ProtocolChosen(); });
    ProtocolChosen();
}

TProtocol TForm2::ShownProtocol() const {
    // Relies on the order in which CreateProtocolChoice adds the items: 0 is FTP, 1 is SFTP.
    // ShowOptions uses the same numbers, so a reordered or longer list means changing all three
    // places.
    return Protocol->currentIndex() == 1 ? TProtocol::Sftp : TProtocol::Ftp;
}

// A port typed after the host name stays whatever the protocol.
void TForm2::ProtocolChosen() {
    // The controls are disabled but keep their values. A ticked passive mode is still ticked after
    // a change to SFTP and back, and ShownOptions goes on reporting it meanwhile.
    const bool sftp = ShownProtocol() == TProtocol::Sftp;
    for (QWidget* control :
         std::initializer_list<QWidget*>{Passive, TlsRequired, TlsOptional, TlsOff, TlsImplicit})
        control->setEnabled(!sftp);
    for (QWidget* control : std::initializer_list<QWidget*>{Text_Key_File, KeyFile, ChooseKeyFile})
        control->setEnabled(sftp);
    HostName->setPlaceholderText(sftp ? "host[:22]" : "host[:21]");
}

// Enter with the focus on "&Cancel" cancels: both buttons take Enter
// themselves when they have the focus.
void TForm2::CreateButtons() {
    Ok = Place(new QPushButton("&Ok", Panel1), "Ok", 80, 336, 75, 25);
    Cancel = Place(new QPushButton("&Cancel", Panel1), "Cancel", 163, 336, 75, 25);
    // A push button without autoDefault ignores Enter and the key goes on to keyPressEvent, which
    // clicks Ok, even with the focus on Cancel.
    for (QPushButton* button : {Ok, Cancel})
        button->setAutoDefault(true);
    QObject::connect(Ok, &QPushButton::clicked, this, [this] { vcl::RunHandler([this] { OkClick(Ok); }); });
    QObject::connect(Cancel, &QPushButton::clicked, this,
                     [this] { vcl::RunHandler([this] { CancelClick(Cancel); }); });
}

// The options' texts may need more width than the designed dialog had; the
// buttons stand centred below them.
void TForm2::FitToControls() {
    // Finds the right edge of the widest option. QRect::right() is x + width - 1, hence the + 1.
    // An option at x 16 that is 206 wide ends at 222, and with the margin of 16 the dialog keeps
    // its 238; one that needs 260 ends at 276 and widens it to 292.
    int right = 0;
    for (QWidget* control : std::initializer_list<QWidget*>{RememberPassword, Passive, TlsRequired,
                                                            TlsOptional, TlsOff, TlsImplicit, AtomicUpload})
        right = std::max(right, control->geometry().right() + 1);
    const int width = std::max(238, right + 16);
    right = std::max(right, ChooseKeyFile->geometry().right() + 1);
    // The key file row is the lowest one. With its top at 346 and a height of 21 it ends at 367,
    // so the buttons start at 383, and 25 for the button plus 12 below make the dialog 420 high.
    const int buttonsTop = KeyFile->geometry().bottom() + 1 + 16;
    Ok->move(width / 2 - 4 - Ok->width(), buttonsTop);
    Cancel->move(width / 2 + 4, buttonsTop);
    const int height = buttonsTop + Ok->height() + 12;
    // The size is fixed, so the user cannot resize the window; the panel and the separator are
    // brought to the same width by hand because no layout does it.
    setFixedSize(width, height);
    Panel1->resize(width, height);
    Separator->resize(width - 16, Separator->height());
}

THostOptions TForm2::ShownOptions() const {
    // The values are matched to the fields of THostOptions by position. The first two are both
    // bool, so swapping them would compile without a complaint.
    return {RememberPassword->isChecked(), Passive->isChecked(), Encryption(),
            AtomicUpload->isChecked(),     ShownProtocol(),      vcl::ToStd(KeyFile->text())};
}

void TForm2::ShowOptions(const THostOptions& options) {
    RememberPassword->setChecked(options.RememberPassword);
    Passive->setChecked(options.Passive);
    SetEncryption(options.Encryption);
    AtomicUpload->setChecked(options.AtomicUpload);
    // A changed index runs ProtocolChosen through the signal. An unchanged one sends no signal and
    // needs none, as the controls already suit the protocol.
    Protocol->setCurrentIndex(options.Protocol == TProtocol::Sftp ? 1 : 0);
    KeyFile->setText(vcl::FromStd(options.IdentityFile));
}

THostOptions TForm2::Options() const {
    return opening_ ? opening_->Options : ShownOptions();
}

void TForm2::SetOptions(const THostOptions& options) {
    // An open dialog needs both changes: with the controls alone, closing it would bring the older
    // options back from the snapshot.
    if (opening_)
        opening_->Options = options;
    ShowOptions(options);
}

void TForm2::FillPassword(const QString& password) {
    // A password already in the field wins over the one from the keyring.
    if (!Password->text().isEmpty())
        return;
    Password->setText(password);
    // The snapshot takes the password only if it had none. If the dialog opened with "abc" and the
    // user cleared the field before the answer came, Cancel still brings "abc" back.
    if (opening_ && opening_->Password.isEmpty())
        opening_->Password = password;
}

TEncryption TForm2::Encryption() const {
    if (TlsRequired->isChecked())
        return TEncryption::Required;
    if (TlsOptional->isChecked())
        return TEncryption::Optional;
    if (TlsImplicit->isChecked())
        return TEncryption::Implicit;
    return TEncryption::Off;
}

void TForm2::SetEncryption(TEncryption encryption) {
    switch (encryption) {
    case TEncryption::Required:
        TlsRequired->setChecked(true);
        break;
    case TEncryption::Optional:
        TlsOptional->setChecked(true);
        break;
    case TEncryption::Off:
        TlsOff->setChecked(true);
        break;
    case TEncryption::Implicit:
        TlsImplicit->setChecked(true);
        break;
    }
}

void TForm2::TrustCertificate(const std::string& host, const std::string& fingerprint) {
    TrustFingerprint(TrustedFingerprints, host, fingerprint);
    if (OnTrustedCertificatesChanged)
        OnTrustedCertificatesChanged();
}

// Shares its callback with TrustCertificate, so one listener hears of both kinds of trust.
void TForm2::TrustHostKey(const std::string& host, const std::string& fingerprint) {
    TrustedHostKeys[host] = fingerprint;
    if (OnTrustedCertificatesChanged)
        OnTrustedCertificatesChanged();
}

void TForm2::ServerFactsChanged() {
    if (OnServerFactsChanged)
        OnServerFactsChanged();
}

// A host file that cannot be written leaves the dialog open, with nothing
// confirmed.
void TForm2::OkClick(QObject*) {
    // Must come first: an exception from here skips the rest, so the snapshot stays, no callback
    // runs and the dialog is not hidden.
    WriteHostFile(vcl::ToStd(HostName->text()), vcl::ToStd(UserName->text()));
    // Has to precede the callbacks, since Options() would otherwise still return the options from
    // before the dialog opened. It also keeps hideEvent from undoing the confirmed options.
    opening_.reset();
    if (OnHostSaved)
        OnHostSaved();
    if (OnOptionsConfirmed)
        OnOptionsConfirmed();
    hide();
}

void TForm2::CancelClick(QObject*) {
    // The snapshot is left in place on purpose: hide() leads to hideEvent, which takes the options
    // from it and then drops it. With the dialog not open there is no snapshot and the fields
    // stay.
    if (opening_) {
        HostName->setText(opening_->HostName);
        UserName->setText(opening_->UserName);
        Password->setText(opening_->Password);
    }
    hide();
}

void TForm2::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Clicking the button, instead of calling OkClick, takes the same way through RunHandler
        // as the mouse does.
        Ok->click();
        return;
    case Qt::Key_Escape:
        Cancel->click();
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

void TForm2::showEvent(QShowEvent* event) {
    // A window restored after minimizing gets a show event too. The snapshot from the real opening
    // is kept then, otherwise Cancel would return to half-made edits.
    if (!opening_)
        opening_ = TOpening{HostName->text(), UserName->text(), Password->text(), ShownOptions()};
    QWidget::showEvent(event);
}

// Hidden by anything but "&Ok" (the close button, "&Cancel"), the dialog
// confirms nothing. A window manager's unmapping, as at minimizing, is no
// closing.
void TForm2::hideEvent(QHideEvent* event) {
    if (!event->spontaneous() && opening_) {
        // Copied out first, because the reset destroys the snapshot that holds them.
        const THostOptions options = opening_->Options;
        opening_.reset();
        ShowOptions(options);
    }
    QWidget::hideEvent(event);
}

void TForm2::ShowDialog() {
    if (!isVisible())
        vcl::CenterOn(this, parentWidget());
    // For a dialog that is already visible show() changes nothing; the next two calls bring it to
    // the front and ask for the focus.
    show();
    raise();
    activateWindow();
}
