#include "datamodule.h"

#include "FtpClient.h"
#include "paasivu.h"
#include "vcl/Controls.h"
#include "vcl/FileAge.h"
#include "vcl/OpenDialog.h"
#include "vcl/ProgressBar64.h"
#include "vcl/SocketPump.h"
#include "vcl/Timer.h"

#include <QCheckBox>
#include <QLabel>
#include <QRadioButton>

TData* Data = nullptr;

TData::TData(QObject* parent) : QObject(parent) {
    setObjectName("Data");

    Ajastin = new vcl::TTimer(this);
    Ajastin->setObjectName("Ajastin");
    Ajastin->SetInterval(1000);
    Ajastin->OnTimer = [this](QObject* sender) { AjastinTimer(sender); };

    chooseFile_ = std::make_unique<vcl::TOpenDialog>("File to send", "/");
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

    Ajastin_Jaljella = new vcl::TTimer(this);
    Ajastin_Jaljella->setObjectName("Ajastin_Jaljella");
    Ajastin_Jaljella->SetInterval(1000);
    Ajastin_Jaljella->OnTimer = [this](QObject* sender) { Ajastin_JaljellaTimer(sender); };
}

TData::~TData() = default;

void TData::FTPProgress(TObject*, std::int64_t, bool&) {
    Form1->ProgressBar->SetPosition(FTP->GetTransferredBytes());
}

// A tick that finds a job still running (an interval shorter than the job)
// starts nothing and re-arms the timers as a finished run would.
void TData::AjastinTimer(QObject*) {
    if (Form1->JobRunning()) {
        if (Timer_Running)
            Form1->RestartTimers();
        return;
    }
    Ajastin_Jaljella->SetEnabled(false);
    vcl::SetCaption(Form1->Next_Upload, "Now!");
    Ajastin->SetEnabled(false);

    if (!Form1->Muuttunut->isChecked()) {
        Form1->TransferInChosenDirection();
        return;
    }
    const vcl::TFileStamp present = vcl::FileStamp(Form1->LocalPath());
    if (Form1->LocalFileUnchanged(present)) {
        Form1->ArmSchedule();
        vcl::SetCaption(Form1->Next_Upload, "File not changed!");
        Form1->RunLocalFileCheck(TRecordRule::Take, &present);
        return;
    }
    Form1->TransferInChosenDirection();
    Form1->RecordAfterTimedRun(present);
}

// Whole seconds left until the transfer tick. The interval and the elapsed
// time are both unsigned 32-bit milliseconds, so the difference is taken wider.
void TData::Ajastin_JaljellaTimer(QObject*) {
    const std::int64_t left = static_cast<std::int64_t>(Ajastin->GetInterval()) -
                              static_cast<std::int64_t>(static_cast<std::uint32_t>(Elapsed_Time)) - 1000;
    vcl::SetCaption(Form1->Next_Upload, QString::number(left / 1000) + " s");
    vcl::ProcessMessages();
    Elapsed_Time = static_cast<std::int32_t>(static_cast<std::uint32_t>(Elapsed_Time) + 1000u);
}
