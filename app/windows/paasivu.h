// TForm1: the main window with its controls and handlers. Its handlers copy
// the fields into the job (scheduledjob.h), call it and show what it reports.
#pragma once

#include "certificatedialog.h"
#include "hostkeydialog.h"
#include "runhistory.h"
#include "scheduledjob.h"
#include "vcl/FileAge.h"
#include "vcl/StatusLabel.h"

#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class QButtonGroup;
class TPublishingDialog;
class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class TData;

namespace vcl {
class TDblClickLabel;
class TProgressBar64;
} // namespace vcl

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
    // "&Options...": the job's publishing options (publishingdialog.h).
    void Options_ButtonClick(QObject* Sender);

    // True while a transfer job runs; a second one is not started then.
    bool JobRunning() const { return job_.JobRunning(); }
    // Sets the status line, sized to its text as far as there is room.
    void SetStatus(const std::string& text);
    // Called with every status text; a run without windows writes them out.
    std::function<void(const std::string&)> OnStatus;
    // The job the window shows, with the fields of the windows copied in.
    TScheduledJob& JobWithFields();
    TScheduledJob& Job() { return job_; }
    // The path the job and the change detection use: LocalDir then LocalFile.
    std::string LocalPath() const;
    // The job's local-file check on the fields the window shows.
    void RunLocalFileCheck(TRecordRule rule, const vcl::TFileStamp* taken = nullptr);
    // Whether the local file is still the version recorded for it.
    bool LocalFileUnchanged(const vcl::TFileStamp& present);
    // Whether the last Check_Fields ran a job that moved its file.
    bool LastRunSucceeded() const { return job_.Transfer().Succeeded(); }
    // A run has started and not yet ended; the job's log-out after its end
    // is not part of it.
    bool RunInProgress() const { return history_.Running(); }
    // The job runs on the data module's client and timers.
    void ConnectData(TData& data);
    // A run has failed and none has succeeded since.
    bool LastRunFailed() const { return !job_.Transfer().LastFailure().empty(); }
    // The last run logged in without TLS after the server refused it.
    bool LastRunInPlainText() const { return job_.Transfer().InPlainText(); }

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
    QPushButton* Options_Button;
    QLabel* Text_Status;
    QFrame* Panel3;
    vcl::TStatusLabel* StatusBar;
    QLabel* Text_Next_Upload;
    QLabel* Next_Upload;
    vcl::TProgressBar64* ProgressBar;
    QButtonGroup* DirectionGroup;
    QButtonGroup* UnitGroup;
    // The job's publishing options, which only the Options dialog shows; it
    // is made when first opened.
    TPublishing Publishing;
    QPointer<TPublishingDialog> PublishingDialog;

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void CreateControls();
    void SetTabOrder();
    void ConnectHandlers();
    void Publish();
    void ConnectJob();
    TJobFields FieldsFromWindows() const;
    void ShowFields(const TJobFields& fields);
    TLogin ShowHostInformation();
    void EnableControls();
    void KeepServerFacts(const TJobSettings& job);
    void TransferNow(bool offerTrust);
    void TransferNowClicked(QObject* Sender);
    void StartClicked(QObject* Sender);
    void WithKeyPassphrase(const std::function<void()>& run);
    std::string KeyFileWithoutPassphrase() const;
    void AskPassphrase(const std::string& keyFile, const std::string& keyringProblem,
                       const std::function<void()>& run);
    void PassphraseGiven(const std::string& keyFile, const std::string& passphrase, bool remember,
                         bool keyringUsable);
    void ForgetWrongPassphrase();
    void OfferToTrust(const TRejectedCertificate& rejected);
    void OfferToTrustHostKey(const TRejectedHostKey& rejected);

    bool placed_ = false;
    TScheduledJob job_;
    QPointer<TCertificateDialog> certificateDialog_;
    QPointer<THostKeyDialog> hostKeyDialog_;
    // A run the user started waits for the keyring or the passphrase dialog.
    bool awaitingPassphrase_ = false;
    // The key file whose passphrase the last run found wrong: the keyring's
    // is not taken for it again.
    std::string refusedKeyFile_;
    TRunHistory history_;
};

extern TForm1* Form1;

// The schedule's globals, the clock of the window's job (TScheduleClock).
// Elapsed_Time counts the milliseconds since the schedule was armed; its bits
// are read as unsigned, since an interval may be longer than 2^31 ms.
extern bool Timer_Running;
extern std::int32_t Elapsed_Time;
