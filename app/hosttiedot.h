// TForm2: the host-information dialog with host name, user name and password,
// and below "&Ok" the connection's options: keeping the password in the
// keyring and passive mode. The band under "Passive mode" is left for the
// encryption settings.
#pragma once

#include <QWidget>

#include <functional>

class QCheckBox;
class QFrame;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QPushButton;

class TForm2 : public QWidget {
public:
    explicit TForm2(QWidget* parent = nullptr);

    void OkClick(QObject* Sender);

    // Shows the dialog; one that is already shown stays where it is.
    void ShowDialog();

    QFrame* Panel1;
    QLabel* Text_Host_Name;
    QLineEdit* HostName;
    QLabel* Text_Username;
    QLineEdit* UserName;
    QLabel* Text_Password;
    QLineEdit* Password;
    QPushButton* Ok;
    QFrame* Separator;
    QCheckBox* RememberPassword;
    QCheckBox* Passive;

    // Called by "&Ok" once the host file is written, before the dialog hides.
    std::function<void()> OnHostSaved;

protected:
    // Enter is "&Ok"; Escape closes the dialog without saving.
    void keyPressEvent(QKeyEvent* event) override;

private:
    bool placed_ = false;
};

extern TForm2* Form2;
