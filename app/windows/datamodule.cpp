/*
 * Builds the timers, the file dialog and the two transfer clients, and passes their events on to
 * Form1. The handlers use Form1 without a check, so it must exist whenever a timer ticks or a
 * transfer reports progress.
 */
#include "datamodule.h"

#include "FtpClient.h"
#include "SftpClient.h"
#include "paasivu.h"
#include "vcl/OpenDialog.h"
#include "vcl/ProgressBar64.h"
#include "vcl/Timer.h"

TData* Data = nullptr;

TData::TData(QObject* parent) : QObject(parent) {
    setObjectName("Data");

    // A TTimer starts disabled, so setting up its interval and handler here starts no ticks.
    Ajastin = new vcl::TTimer(this);
    Ajastin->setObjectName("Ajastin");
    Ajastin->SetInterval(1000);
    Ajastin->OnTimer = [this](QObject* sender) { AjastinTimer(sender); };

    chooseFile_ = std::make_unique<vcl::TOpenDialog>("File to send", "/");
    // The public pointer only lends the object; the unique_ptr owns it. FTP and SFTP work the same
    // way.
    Choose_File = chooseFile_.get();

    ftp_ = std::make_unique<TFtpClient>(nullptr);
    FTP = ftp_.get();
    FTP->Timeout = 15;
    FTP->MultiThreaded = false;
    FTP->Port = "ftp";
    FTP->DisplayFlag = false;
    FTP->DisplayFileFlag = false;
    FTP->SetBinary(true);
    FTP->SetShareMode(ftpShareExclusive);
    FTP->OnProgress = [this](TObject* sender, std::int64_t count, bool& abort) {
        FTPProgress(sender, count, abort);
    };

    sftp_ = std::make_unique<TSftpClient>(nullptr);
    SFTP = sftp_.get();
    SFTP->Timeout = 15;
    SFTP->MultiThreaded = false;
    SFTP->OnProgress = [this](TObject*) { Form1->ProgressBar->SetPosition(SFTP->GetByteCount()); };

    Ajastin_Jaljella = new vcl::TTimer(this);
    Ajastin_Jaljella->setObjectName("Ajastin_Jaljella");
    Ajastin_Jaljella->SetInterval(1000);
    Ajastin_Jaljella->OnTimer = [this](QObject* sender) { Ajastin_JaljellaTimer(sender); };
}

// Defined here because the header only declares the classes the unique_ptr members must delete.
TData::~TData() = default;

void TData::FTPProgress(TObject*, std::int64_t, bool&) {
    Form1->ProgressBar->SetPosition(FTP->GetTransferredBytes());
}

// The job decides what a tick does, on the fields the windows show then.
void TData::AjastinTimer(QObject*) {
    Form1->JobWithFields().Tick();
}

void TData::Ajastin_JaljellaTimer(QObject*) {
    Form1->Job().CountdownTick();
}
