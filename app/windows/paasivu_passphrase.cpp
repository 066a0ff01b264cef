// The passphrase of the job's private key file for a run the user starts
// with "&Transfer now" or "&Start": from the keyring when it keeps one, else
// asked once in a dialog. Runs of the schedule and runs without windows ask
// nobody; they fail with the login's text when no passphrase is known.
#include "paasivu.h"

#include "SftpClient.h"
#include "SshKeyFile.h"
#include "datamodule.h"
#include "hosttiedot.h"
#include "jobwindows.h"
#include "keyring.h"
#include "passphrasedialog.h"

void TForm1::TransferNowClicked(QObject* Sender) {
    WithKeyPassphrase([this, Sender] { Upload_NOW_ButtonClick(Sender); });
}

void TForm1::StartClicked(QObject* Sender) {
    WithKeyPassphrase([this, Sender] { StartClick(Sender); });
}

// The key file an SFTP run would offer sealed, with no passphrase known;
// empty when the run needs none.
std::string TForm1::KeyFileWithoutPassphrase() const {
    const TJobSettings job = JobFromWindows(TJobSettings{});
    if (job.Protocol != TProtocol::Sftp || job.IdentityFile.empty() || !Form2->Passphrase.empty())
        return "";
    return KeyFileNeedsPassphrase(job.IdentityFile) ? job.IdentityFile : "";
}

void TForm1::WithKeyPassphrase(const std::function<void()>& run) {
    if (awaitingPassphrase_)
        return;
    const std::string keyFile = KeyFileWithoutPassphrase();
    if (keyFile.empty()) {
        run();
        return;
    }
    const std::string unavailable = keyring::Unavailable();
    if (!unavailable.empty() || keyFile == refusedKeyFile_) {
        AskPassphrase(keyFile, unavailable, run);
        return;
    }
    awaitingPassphrase_ = true;
    keyring::FetchPassphrase(this, keyFile,
                             [this, keyFile, run](keyring::TFetchResult result, const std::string& passphrase,
                                                  const std::string& error) {
                                 awaitingPassphrase_ = false;
                                 if (result == keyring::TFetchResult::Found && !passphrase.empty()) {
                                     Form2->Passphrase = passphrase;
                                     run();
                                     return;
                                 }
                                 if (result == keyring::TFetchResult::Failed)
                                     SetStatus("The keyring gave no passphrase for " + keyFile + ": " +
                                               error);
                                 AskPassphrase(keyFile, "", run);
                             });
}

void TForm1::AskPassphrase(const std::string& keyFile, const std::string& keyringProblem,
                           const std::function<void()>& run) {
    awaitingPassphrase_ = true;
    auto* dialog = new TPassphraseDialog(keyFile, keyringProblem, this);
    const bool keyringUsable = keyringProblem.empty();
    dialog->OnOk = [this, keyFile, run, keyringUsable](const std::string& passphrase, bool remember) {
        awaitingPassphrase_ = false;
        if (passphrase.empty()) {
            SetStatus("Not started: no passphrase was given for the key file " + keyFile + ".");
            return;
        }
        refusedKeyFile_.clear();
        PassphraseGiven(keyFile, passphrase, remember, keyringUsable);
        run();
    };
    dialog->OnCancel = [this, keyFile] {
        awaitingPassphrase_ = false;
        SetStatus("Not started: the key file " + keyFile + " needs its passphrase.");
    };
    dialog->show();
}

// Kept for the runs of this session in any case; in the keyring, or out of
// it, as the box says.
void TForm1::PassphraseGiven(const std::string& keyFile, const std::string& passphrase, bool remember,
                             bool keyringUsable) {
    Form2->Passphrase = passphrase;
    if (!keyringUsable)
        return;
    if (remember)
        keyring::StorePassphrase(this, keyFile, passphrase, [this](bool ok, const std::string& error) {
            if (!ok)
                SetStatus("The keyring did not keep the passphrase: " + error);
        });
    else
        keyring::ForgetPassphrase(this, keyFile, [](bool, const std::string&) {});
}

// A passphrase the key refused is asked for again at the next run the user
// starts.
void TForm1::ForgetWrongPassphrase() {
    if (Data == nullptr || Data->SFTP == nullptr || Data->SFTP->KeyPassphrase() != keyPassphraseWrong)
        return;
    Form2->Passphrase.clear();
    refusedKeyFile_ = Data->SFTP->IdentityFile;
}
