// TForm2: the host-information dialog with host name, user name and password,
// and below "&Ok" the connection's options: keeping the password in the
// keyring, passive mode, the encryption and publishing an upload whole. It
// also keeps the certificates the user trusts for each host, which no
// control shows.
#pragma once

#include "certificatetrust.h"
#include "jobsettings.h"

#include <QWidget>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

class QButtonGroup;
class QCheckBox;
class QFrame;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

class TForm2 : public QWidget {
public:
    explicit TForm2(QWidget* parent = nullptr);

    void OkClick(QObject* Sender);

    // Shows the dialog; one that is already shown stays where it is.
    void ShowDialog();

    TEncryption Encryption() const;
    void SetEncryption(TEncryption encryption);

    // Trusts the certificate for the host from now on, and tells
    // OnTrustedCertificatesChanged.
    void TrustCertificate(const std::string& host, const std::string& fingerprint);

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
    QRadioButton* TlsRequired;
    QRadioButton* TlsOptional;
    QRadioButton* TlsOff;
    QRadioButton* TlsImplicit;
    QButtonGroup* EncryptionGroup;
    QCheckBox* AtomicUpload;

    TTrustedFingerprints TrustedFingerprints;
    // What a transfer checks of the file that arrived; no control shows it.
    // Off, as the client has it, until the job is put into the windows.
    TVerification Verify = TVerification::Off;
    // What runs have learnt of the servers (see TJobSettings); whoever
    // changes either calls ServerFactsChanged.
    std::set<std::string> TlsOffered;
    std::map<std::string, std::vector<std::string>> LeftOvers;
    void ServerFactsChanged();

    // Called by "&Ok" once the host file is written, before the dialog hides.
    std::function<void()> OnHostSaved;
    std::function<void()> OnTrustedCertificatesChanged;
    std::function<void()> OnServerFactsChanged;

protected:
    // Enter is "&Ok"; Escape closes the dialog without saving.
    void keyPressEvent(QKeyEvent* event) override;

private:
    void CreateConnectionOptions();
    void FitToControls();

    bool placed_ = false;
};

extern TForm2* Form2;
