/*
 * Builds the host dialog at fixed pixel positions and saves its names. A click on the button and
 * the Enter key take the same path to OkClick, which writes the host file, tells the listener and
 * hides the window. The password and the two check boxes are not written here; their widgets are
 * public, so other code can read them.
 */
#include "hosttiedot.h"

#include "hostfile.h"
#include "vcl/Controls.h"
#include "vcl/ErrorBox.h"

#include <QCheckBox>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

TForm2* Form2 = nullptr;

using vcl::Place;

TForm2::TForm2(QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName("Form2");
    setWindowTitle("Host information");
    setFont(vcl::WindowFont(11));
    setFixedSize(238, 270);

    // The panel fills the window and is the parent of the controls below, so their positions count
    // from its corner.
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
    // 42 is the character code of "*", shown in place of each typed character.
    Password->setStyleSheet("lineedit-password-character: 42");
    Ok = Place(new QPushButton("&Ok", Panel1), "Ok", 80, 176, 75, 25);
    Separator = Place(new QFrame(Panel1), "Separator", 8, 212, 222, 2);
    Separator->setFrameShape(QFrame::HLine);
    Separator->setFrameShadow(QFrame::Sunken);
    RememberPassword = vcl::AtLeastItsText(Place(new QCheckBox("Remember password in the keyring", Panel1),
                                                 "RememberPassword", 16, 222, 206, 17));
    Passive = vcl::AtLeastItsText(Place(new QCheckBox("Passive mode", Panel1), "Passive", 16, 242, 206, 17));
    Passive->setToolTip("The data connection is made from this side: what works behind a router or firewall");

    // Each call puts the second widget right after the first, so the chain has to be set from
    // front to back.
    setTabOrder(HostName, UserName);
    setTabOrder(UserName, Password);
    setTabOrder(Password, Ok);
    setTabOrder(Ok, RememberPassword);
    setTabOrder(RememberPassword, Passive);

    // WriteHostFile can raise an exception, and none may pass from a slot into Qt's event loop;
    // the click therefore goes through vcl::RunHandler.
    QObject::connect(Ok, &QPushButton::clicked, this, [this] { vcl::RunHandler([this] { OkClick(Ok); }); });
}

// If writing fails, the exception skips the listener and the hiding, so the dialog stays open with
// what was typed.
void TForm2::OkClick(QObject*) {
    WriteHostFile(vcl::ToStd(HostName->text()), vcl::ToStd(UserName->text()));
    if (OnHostSaved)
        OnHostSaved();
    hide();
}

// A plain QWidget has no default button and no Escape handling as a QDialog has. Key_Return is the
// main key, Key_Enter the one on the keypad.
void TForm2::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        Ok->click();
        return;
    case Qt::Key_Escape:
        hide();
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

// Centred the first time only, so a later call keeps the place the user moved it to.
void TForm2::ShowDialog() {
    if (!placed_) {
        vcl::CenterOnScreen(this);
        placed_ = true;
    }
    show();
    raise();
    activateWindow();
}
