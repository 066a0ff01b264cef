// TForm2: the host-information dialog with host name, user name and password,
// then the connection's options (keeping the password in the keyring, passive
// mode, the encryption, publishing an upload whole), for SFTP the key file,
// and last "&Ok" and "&Cancel". It belongs to the main window and opens centred on it. It also
// keeps the certificates the user trusts for each host, which no control
// shows.
//
// The options reach the job only through "&Ok": while the dialog is open the
// job keeps those it had when the dialog opened. "&Cancel" and Esc put back
// everything the dialog showed then, the three fields included; the window's
// close button hides it without saving, as designed: the fields keep what was
// typed, the options go back to the job's.
#pragma once

#include "certificatetrust.h"
#include "jobsettings.h"

#include <QWidget>

#include <QString>

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QFrame;
class QHideEvent;
class QKeyEvent;
class QShowEvent;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

// The dialog's share of the job.
struct THostOptions {
    bool RememberPassword = false;
    bool Passive = false;
    TEncryption Encryption = TEncryption::Off;
    bool AtomicUpload = false;
    TProtocol Protocol = TProtocol::Ftp;
    // SFTP: the private key file the login offers.
    std::string IdentityFile;

    bool operator==(const THostOptions&) const = default;
};

class TForm2 : public QWidget {
public:
    // The main window is the owner: the dialog stays above it.
    explicit TForm2(QWidget* owner = nullptr);

    void OkClick(QObject* Sender);
    void CancelClick(QObject* Sender);

    // Shows the dialog centred on its owner; one that is already shown stays
    // where it is.
    void ShowDialog();

    // The options the job runs with.
    THostOptions Options() const;
    // Puts the job's options into the dialog, an open one included.
    void SetOptions(const THostOptions& options);

    // What the controls show.
    TEncryption Encryption() const;
    void SetEncryption(TEncryption encryption);

    // The keyring's answer fills an empty password field; an open dialog's
    // "&Cancel" keeps it, as it came from no change of the user's.
    void FillPassword(const QString& password);

    // Trusts the certificate for the host from now on, and tells
    // OnTrustedCertificatesChanged.
    void TrustCertificate(const std::string& host, const std::string& fingerprint);
    // The same for an SSH host key, in place of the host's earlier one.
    void TrustHostKey(const std::string& host, const std::string& fingerprint);

    QFrame* Panel1;
    QLabel* Text_Host_Name;
    QLineEdit* HostName;
    // FTP or SFTP; the FTP-only options are disabled for SFTP, and the port a
    // host name without one gets (21 or 22) follows it.
    QComboBox* Protocol;
    QLabel* Text_Username;
    QLineEdit* UserName;
    QLabel* Text_Password;
    QLineEdit* Password;
    QFrame* Separator;
    QCheckBox* RememberPassword;
    QCheckBox* Passive;
    QRadioButton* TlsRequired;
    QRadioButton* TlsOptional;
    QRadioButton* TlsOff;
    QRadioButton* TlsImplicit;
    QButtonGroup* EncryptionGroup;
    QCheckBox* AtomicUpload;
    // SFTP only: the private key file, typed or chosen with "...".
    QLabel* Text_Key_File;
    QLineEdit* KeyFile;
    QPushButton* ChooseKeyFile;
    QPushButton* Ok;
    QPushButton* Cancel;

    TTrustedFingerprints TrustedFingerprints;
    // SFTP: the host keys the user trusts, and for this run only another
    // known_hosts file, a pinned host key and the key's passphrase (no control
    // shows these).
    std::map<std::string, std::string> TrustedHostKeys;
    std::string KnownHostsFile;
    std::string PinnedHostKey;
    std::string Passphrase;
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
    // Called by "&Ok" once the shown options are the job's.
    std::function<void()> OnOptionsConfirmed;
    std::function<void()> OnTrustedCertificatesChanged;
    std::function<void()> OnServerFactsChanged;

protected:
    // Enter is "&Ok" (or the button that has the focus); Escape is "&Cancel".
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    struct TOpening {
        QString HostName;
        QString UserName;
        QString Password;
        THostOptions Options;
    };

    void CreateConnectionOptions();
    void CreateButtons();
    void FitToControls();
    THostOptions ShownOptions() const;
    void ShowOptions(const THostOptions& options);
    void CreateProtocolChoice();
    void CreateKeyFileField();
    void KeyFileChosen();
    TProtocol ShownProtocol() const;
    void ProtocolChosen();

    // What the dialog showed when it opened; empty while it is hidden.
    std::optional<TOpening> opening_;
};

extern TForm2* Form2;
