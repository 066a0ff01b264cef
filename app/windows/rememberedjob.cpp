#include "rememberedjob.h"

#include "SshKeyFile.h"
#include "hostfile.h"
#include "hosttiedot.h"
#include "jobwindows.h"
#include "keyring.h"
#include "paasivu.h"
#include "tray.h"
#include "vcl/Controls.h"
#include "vcl/IoError.h"
#include "vcl/MessageBox.h"

#include <QAbstractButton>
#include <QAction>
#include <QCheckBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QTimer>

#include <iostream>
#include <utility>

namespace {

constexpr int kKeyringWaitAtEndMs = 10000;

std::string Text(const QLineEdit* edit) {
    return vcl::ToStd(edit->text());
}

} // namespace

TRememberedJob::TRememberedJob(std::string settingsPath, QObject* parent)
    : QObject(parent), remembered_(std::move(settingsPath)) {}

void TRememberedJob::Load() {
    const TSettingsRead read = remembered_.Read();
    TJobSettings shown = read.Job;
    ApplyOverrides(overrides_, shown);
    applying_ = true;
    ShowJobInWindows(shown);
    applying_ = false;
    SetUpKeyring(read.Job, shown);
    Watch();
    const std::string problem = DescribeSettingsProblem(remembered_.Path(), read);
    if (!problem.empty())
        QTimer::singleShot(0, this, [problem] { vcl::ShowErrorMessage(problem); });
}

void TRememberedJob::Watch() {
    for (QLineEdit* edit :
         {Form1->LocalDir, Form1->LocalFile, Form1->HostDir, Form1->HostFile, Form1->TimeBetweenUploads})
        QObject::connect(edit, &QLineEdit::textChanged, this, [this] { Changed(); });
    for (QAbstractButton* button : std::initializer_list<QAbstractButton*>{
             Form1->Upload, Form1->Download, Form1->Second, Form1->Minute, Form1->Hour, Form1->Muuttunut,
             Form2->Passive, Form2->RememberPassword, Form2->TlsRequired, Form2->TlsOptional, Form2->TlsOff,
             Form2->TlsImplicit, Form2->AtomicUpload})
        QObject::connect(button, &QAbstractButton::toggled, this, [this] { Changed(); });
    // A trusted certificate is written at once: the run that follows may be
    // the last thing the user does.
    Form2->OnTrustedCertificatesChanged = [this] { Save(); };
    // So is what a run learnt of the server: a temporary file to delete must
    // be on record before its upload begins, in case the program is killed.
    Form2->OnServerFactsChanged = [this] { Save(); };
    // The dialog's options change the job only at its "&Ok".
    Form2->OnOptionsConfirmed = [this] { Save(); };
    if (Tray != nullptr) {
        QObject::connect(Tray->KeepInTray, &QAction::toggled, this, [this] { Changed(); });
        Tray->OnInTrayNoticeGiven = [this] { Changed(); };
    }
}

// A burst of changes (a radio group switching, a field filled by the job)
// is written once, from the event loop.
void TRememberedJob::Changed() {
    if (applying_ || saveScheduled_)
        return;
    saveScheduled_ = true;
    QTimer::singleShot(0, this, [this] { Save(); });
}

bool TRememberedJob::Write(std::string& failure) {
    saveScheduled_ = false;
    TJobSettings job = JobFromWindows(remembered_.Saved());
    KeepRemembered(overrides_, remembered_.Saved(), job);
    return remembered_.Write(job, failure);
}

void TRememberedJob::Save() {
    std::string failure;
    if (!Write(failure) && !std::exchange(saveFailureReported_, true))
        vcl::ShowErrorMessage(failure);
}

void TRememberedJob::Finish() {
    std::string failure;
    if (!Write(failure))
        std::cerr << "cadensend: " << failure << "\n";
    if (!keyring::WaitForKeyring(kKeyringWaitAtEndMs))
        std::cerr << "cadensend: the keyring did not answer; a password change may not have been kept.\n";
}

// Without a Secret Service the choice stays as it was, but cannot be changed.
void TRememberedJob::SetUpKeyring(const TJobSettings& job, const TJobSettings& shown) {
    const std::string unavailable = keyring::Unavailable();
    Form2->RememberPassword->setEnabled(unavailable.empty());
    Form2->RememberPassword->setToolTip(vcl::FromStd(
        unavailable.empty() ? "The password is kept in the desktop's keyring, in no file of Cadensend's"
                            : unavailable));
    Form2->OnHostSaved = [this] { HostSaved(); };
    kept_ = {};
    if (unavailable.empty() && job.RememberPassword)
        FillPasswordFromKeyring();
    if (unavailable.empty())
        FillPassphraseFromKeyring(shown);
}

// For a schedule that starts with the program: its runs ask nobody. A
// passphrase given for this run wins.
void TRememberedJob::FillPassphraseFromKeyring(const TJobSettings& job) {
    if (job.Protocol != TProtocol::Sftp || job.IdentityFile.empty() ||
        !KeyFileNeedsPassphrase(job.IdentityFile))
        return;
    const std::string keyFile = job.IdentityFile;
    keyring::FetchPassphrase(
        Form2, keyFile,
        [keyFile](keyring::TFetchResult result, const std::string& passphrase, const std::string& error) {
            if (result == keyring::TFetchResult::Found && Form2->Passphrase.empty())
                Form2->Passphrase = passphrase;
            else if (result == keyring::TFetchResult::Failed)
                Form1->SetStatus("The keyring gave no passphrase for " + keyFile + ": " + error);
        });
}

// The password of the saved host and user, unless the user has typed one
// by the time the keyring answers.
void TRememberedJob::FillPasswordFromKeyring() {
    std::string host;
    std::string user;
    try {
        if (!ReadHostFile(host, user) || host.empty() || user.empty())
            return;
    } catch (const vcl::EInOutError&) {
        return;
    }
    kept_ = {host, user};
    keyring::FetchPassword(
        Form2, host, user,
        [host, user](keyring::TFetchResult result, const std::string& password, const std::string& error) {
            if (result == keyring::TFetchResult::Found)
                Form2->FillPassword(vcl::FromStd(password));
            else if (result == keyring::TFetchResult::Failed)
                Form1->SetStatus("The keyring gave no password for " + user + "@" + host + ": " + error);
        });
}

// "&Ok" stores the password under the host and user name when the box is
// ticked, and removes the entry of a host or user it replaces, or the one
// kept when the box has been unticked.
void TRememberedJob::HostSaved() {
    if (!Form2->RememberPassword->isEnabled())
        return;
    const TKeyringEntry now{Text(Form2->HostName), Text(Form2->UserName)};
    const std::string password = Text(Form2->Password);
    if (!Form2->RememberPassword->isChecked()) {
        Forget(std::exchange(kept_, {}));
        return;
    }
    const bool named = !now.Host.empty() && !now.User.empty();
    if (named && !password.empty())
        keyring::StorePassword(Form2, now.Host, now.User, password, [](bool ok, const std::string& error) {
            if (!ok)
                Form1->SetStatus("The keyring did not keep the password: " + error);
        });
    if (kept_ != now)
        Forget(std::exchange(kept_, named ? now : TKeyringEntry{}));
}

void TRememberedJob::Forget(const TKeyringEntry& entry) {
    if (entry.Host.empty() || entry.User.empty())
        return;
    keyring::ForgetPassword(Form2, entry.Host, entry.User, [](bool ok, const std::string& error) {
        if (!ok)
            Form1->SetStatus("The keyring did not forget the password: " + error);
    });
}
