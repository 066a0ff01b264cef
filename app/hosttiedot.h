// TForm2: the host-information dialog with host name, user name and password.
#pragma once

#include <QWidget>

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

protected:
    // Enter is "&Ok"; Escape closes the dialog without saving.
    void keyPressEvent(QKeyEvent* event) override;

private:
    bool placed_ = false;
};

extern TForm2* Form2;
