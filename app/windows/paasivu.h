// TForm1: the main window with its controls and handlers, the transfer job
// and the timed schedule.
#pragma once

#include "certificatedialog.h"
#include "interval.h"
#include "runrecorder.h"
#include "transferjob.h"
#include "vcl/FileAge.h"
#include "vcl/StatusLabel.h"

#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class QButtonGroup;
class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace vcl {
class TDblClickLabel;
class TProgressBar64;
} // namespace vcl

// The transfer codes of Check_Fields.
enum TTransferCode : int {
    tcNone = 0,     // a check failed: nothing is transferred
    tcDownload = 1, // check, arm the schedule if it is on, then download
    tcArmOnly = 2,  // check and arm the schedule only ("&Start")
    tcUpload = 3,   // check, upload, then arm the schedule if it is on
};

class TForm1 : public QWidget {
public:
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    // Handlers and published routines.
    void StartClick(QObject* Sender);
    void Check_Fields(int Code);
    void UPLOAD_NOW(const std::string& Direction);
    void HostTiedot_NappiClick(QObject* Sender);
    void ChooseFile_ButtonClick(QObject* Sender);
    void StopClick(QObject* Sender);
    void AjastinTimer(QObject* Sender);
    void Upload_NOW_ButtonClick(QObject* Sender);
    void Text_CadensendDblClick(QObject* Sender);
    void LocalFileExit(QObject* Sender);
    void Get_Hostname();
    void TrayIconClick(QObject* Sender, Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X, int Y);
    void FormCreate(QObject* Sender);
    void Help_NappiClick(QObject* Sender);

    // True while a transfer job runs; a second one is not started then.
    bool JobRunning() const { return job_.Running(); }
    // Sets the status line, sized to its text as far as there is room.
    void SetStatus(const std::string& text);
    // Called with every status text; a run without windows writes them out.
    std::function<void(const std::string&)> OnStatus;
    // Disables both timers and clears Timer_Running.
    void StopSchedule();
    // The status "Timer activated." (with the failure of the last run while
    // no run has succeeded since), then RestartTimers.
    void ArmSchedule();
    // Countdown on, Elapsed_Time 0, transfer timer on.
    void RestartTimers();
    // Check_Fields with the code of the direction the window shows.
    void TransferInChosenDirection();
    // The interval of "&Start" from the number and unit fields.
    TInterval IntervalFromFields() const;
    // The path the job and the change detection use: LocalDir then LocalFile.
    std::string LocalPath() const;
    // The local-file check: the separator after LocalDir, the missing-file
    // report, the change detection's record by the rule (Take records
    // `taken`, or the file's present stamp when null) and the progress bar's
    // range.
    void RunLocalFileCheck(TRecordRule rule, const vcl::TFileStamp* taken = nullptr);
    // Whether the local file is still the version recorded for it.
    bool LocalFileUnchanged(const vcl::TFileStamp& present);
    // After a timed run in change mode, records what the run leaves sent: the
    // version an upload took, the file a download wrote, or, when the run
    // moved nothing, the old record, so that the next tick tries again.
    void RecordAfterTimedRun(const vcl::TFileStamp& beforeRun);
    // Whether the last Check_Fields ran a job that moved its file.
    bool LastRunSucceeded() const { return job_.Succeeded(); }
    // A run has started and not yet ended; the job's log-out after its end
    // is not part of it.
    bool RunInProgress() const { return runs_.Running(); }
    // A run has failed and none has succeeded since.
    bool LastRunFailed() const { return !job_.LastFailure().empty(); }
    // The last run logged in without TLS after the server refused it.
    bool LastRunInPlainText() const { return job_.InPlainText(); }

    QFrame* Panel1;
    vcl::TDblClickLabel* Text_Cadensend;
    QPushButton* Start;
    QPushButton* HostTiedot_Nappi;
    QPushButton* Help_Nappi;
    QPushButton* Stop;
    QPushButton* Upload_NOW_Button;
    QFrame* Panel2;
    QRadioButton* Upload;
    QRadioButton* Download;
    QLabel* Text_Upload_Every;
    QLineEdit* TimeBetweenUploads;
    QRadioButton* Second;
    QRadioButton* Minute;
    QRadioButton* Hour;
    QCheckBox* Muuttunut;
    QLabel* Text_Local_Dir;
    QLineEdit* LocalDir;
    QPushButton* ChooseFile_Button;
    QLabel* Text_LocalFile;
    QLineEdit* LocalFile;
    QLabel* Text_Host_Dir;
    QLineEdit* HostDir;
    QLabel* Text_Host_File;
    QLineEdit* HostFile;
    QLabel* Text_Status;
    QFrame* Panel3;
    vcl::TStatusLabel* StatusBar;
    QLabel* Text_Next_Upload;
    QLabel* Next_Upload;
    vcl::TProgressBar64* ProgressBar;
    QButtonGroup* DirectionGroup;
    QButtonGroup* UnitGroup;

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void CreateControls();
    void SetTabOrder();
    void ConnectHandlers();
    void Publish();
    void FailCheck(const char* status, bool showHostInformation, int& code);
    void ConnectJob();
    void KeepServerFacts(const TJobSettings& job);
    void BeginRunRecord(bool upload);
    void EndRunRecord(bool moved, const std::string& status);
    void ReportMissingFile(const std::string& path);
    void TransferNow(bool offerTrust);
    void OfferToTrust(const TRejectedCertificate& rejected);

    bool placed_ = false;
    TTransferJob job_;
    QPointer<TCertificateDialog> certificateDialog_;
    TRunRecorder runs_;
};

extern TForm1* Form1;

// The schedule's globals. Elapsed_Time counts the milliseconds since the
// schedule was armed; its bits are read as unsigned, since an interval may be
// longer than 2^31 ms.
extern bool Timer_Running;
extern std::int32_t Elapsed_Time;
