/*
 * Runs scheduled transfers from two timers that share Elapsed_Time: Ajastin's tick starts a
 * transfer through Form1, and Ajastin_Jaljella's tick counts down to it in the window. The object
 * also owns the file dialog and the FTP client, whose progress it passes on to Form1's bar. The
 * handlers use Form1 without a check, so the timers may run only while that window exists.
 */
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
    // Choose_File, like FTP below, is a plain pointer to an object that a unique_ptr member owns,
    // so it must not be deleted through this name.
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
        if (Timer_Running) {
            Ajastin_Jaljella->SetEnabled(true);
            // The countdown is worked out from Elapsed_Time, so it goes back to zero whenever
            // Ajastin starts a new interval.
            Elapsed_Time = 0;
            Ajastin->SetEnabled(true);
        }
        return;
    }
    Ajastin_Jaljella->SetEnabled(false);
    vcl::SetCaption(Form1->Next_Upload, "Now!");
    Ajastin->SetEnabled(false);

    if (!Form1->Muuttunut->isChecked()) {
        if (Form1->Upload->isChecked())
            Form1->Check_Fields(3);
        if (Form1->Download->isChecked())
            Form1->Check_Fields(1);
        return;
    }
    // Read before the run, because the failure branch at the end puts this value back.
    const std::int32_t recorded = TForm1::RecordedAge();
    // An unchanged file starts no run that could re-arm the timers afterwards, so this branch does
    // it itself.
    if (vcl::FileAge(Form1->LocalPath()) == recorded) {
        Form1->SetStatus("Timer activated.");
        vcl::SetCaption(Form1->Next_Upload, "File not changed!");
        Ajastin_Jaljella->SetEnabled(true);
        Elapsed_Time = 0;
        Ajastin->SetEnabled(true);
        Form1->LocalFileExit(Form1);
        return;
    }
    if (Form1->Upload->isChecked())
        Form1->Check_Fields(3);
    if (Form1->Download->isChecked())
        Form1->Check_Fields(1);
    Form1->LocalFileExit(Form1);
    // A run that did not move the file must not count the change as sent:
    // the next tick tries again.
    if (Form1->LastJobFailed() && vcl::FileAge(Form1->LocalPath()) != -1)
        TForm1::RecordAge(recorded);
}

// Whole seconds left until the transfer tick, in signed 32-bit arithmetic.
void TData::Ajastin_JaljellaTimer(QObject*) {
    // With an interval of 60000 ms the first tick gives 59000 and shows "59 s"; at an Elapsed_Time
    // of 59000 it shows "0 s". The subtraction wraps as unsigned and the cast makes a late tick
    // negative: 60000 elapsed gives -1000, shown as "-1 s".
    const auto left =
        static_cast<std::int32_t>(Ajastin->GetInterval() - static_cast<std::uint32_t>(Elapsed_Time) - 1000u);
    vcl::SetCaption(Form1->Next_Upload, QString::number(left / 1000) + " s");
    vcl::ProcessMessages();
    Elapsed_Time = static_cast<std::int32_t>(static_cast<std::uint32_t>(Elapsed_Time) + 1000u);
}
