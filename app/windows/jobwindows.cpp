/*
 * Moves a TJobSettings between its plain form and the main window, the host dialog and the tray
 * menu. The two functions mirror each other nearly field by field, so a setting added to one
 * normally belongs in the other too. Both use Form1 and Form2 without a check, so these must exist
 * before a call, while Tray and Data may be null.
 */
#include "jobwindows.h"

#include "FtpClient.h"
#include "datamodule.h"
#include "hosttiedot.h"
#include "paasivu.h"
#include "tray.h"
#include "vcl/Controls.h"

#include <QAction>
#include <QCheckBox>
#include <QLineEdit>
#include <QRadioButton>

// SpeedLimit and SpeedTime are not read back here, so they return as the caller passed them in.
TJobSettings JobFromWindows(TJobSettings job) {
    job.LocalDir = vcl::ToStd(Form1->LocalDir->text());
    job.LocalFile = vcl::ToStd(Form1->LocalFile->text());
    job.HostDir = vcl::ToStd(Form1->HostDir->text());
    job.HostFile = vcl::ToStd(Form1->HostFile->text());
    job.Download = Form1->Download->isChecked();
    job.Interval = vcl::ToStd(Form1->TimeBetweenUploads->text());
    // Minute is the fallback: it results whenever neither Second nor Hour is checked.
    job.Unit = Form1->Second->isChecked() ? TIntervalUnit::Second
               : Form1->Hour->isChecked() ? TIntervalUnit::Hour
                                          : TIntervalUnit::Minute;
    job.OnlyIfChanged = Form1->Muuttunut->isChecked();
    const THostOptions options = Form2->Options();
    job.Passive = options.Passive;
    job.RememberPassword = options.RememberPassword;
    job.Encryption = options.Encryption;
    job.AtomicUpload = options.AtomicUpload;
    job.TrustedFingerprints = Form2->TrustedFingerprints;
    job.Verify = Form2->Verify;
    job.TlsOffered = Form2->TlsOffered;
    job.LeftOvers = Form2->LeftOvers;
    job.Publishing = Form1->Publishing;
    job.Protocol = options.Protocol;
    job.IdentityFile = options.IdentityFile;
    job.TrustedHostKeys = Form2->TrustedHostKeys;
    job.KnownHostsFile = Form2->KnownHostsFile;
    job.PinnedHostKey = Form2->PinnedHostKey;
    // Without a tray, both values stay as they were in the given job.
    if (Tray != nullptr) {
        job.KeepInTray = Tray->KeepInTray->isChecked();
        job.InTrayNoticeGiven = Tray->InTrayNoticeGiven();
    }
    return job;
}

void ShowJobInWindows(const TJobSettings& job) {
    Form1->LocalDir->setText(vcl::FromStd(job.LocalDir));
    Form1->LocalFile->setText(vcl::FromStd(job.LocalFile));
    Form1->HostDir->setText(vcl::FromStd(job.HostDir));
    Form1->HostFile->setText(vcl::FromStd(job.HostFile));
    (job.Download ? Form1->Download : Form1->Upload)->setChecked(true);
    Form1->TimeBetweenUploads->setText(vcl::FromStd(job.Interval));
    // Checking one button is enough, since the exclusive UnitGroup unchecks the other two.
    switch (job.Unit) {
    case TIntervalUnit::Second:
        Form1->Second->setChecked(true);
        break;
    case TIntervalUnit::Minute:
        Form1->Minute->setChecked(true);
        break;
    case TIntervalUnit::Hour:
        Form1->Hour->setChecked(true);
        break;
    }
    Form1->Muuttunut->setChecked(job.OnlyIfChanged);
    // The values are matched by position, so their order must follow the members of THostOptions,
    // which is not the order in which JobFromWindows reads them.
    Form2->SetOptions({job.RememberPassword, job.Passive, job.Encryption, job.AtomicUpload, job.Protocol,
                       job.IdentityFile});
    Form2->TrustedFingerprints = job.TrustedFingerprints;
    Form2->Verify = job.Verify;
    Form2->TlsOffered = job.TlsOffered;
    Form2->LeftOvers = job.LeftOvers;
    Form1->Publishing = job.Publishing;
    Form2->TrustedHostKeys = job.TrustedHostKeys;
    Form2->KnownHostsFile = job.KnownHostsFile;
    Form2->PinnedHostKey = job.PinnedHostKey;
    if (Tray != nullptr) {
        Tray->KeepInTray->setChecked(job.KeepInTray);
        Tray->SetInTrayNoticeGiven(job.InTrayNoticeGiven);
    }
    // No control shows the low-speed rule: the client keeps it for every run.
    if (Data != nullptr) {
        Data->FTP->SpeedLimit = job.SpeedLimit;
        Data->FTP->SpeedTime = job.SpeedTime;
    }
}
