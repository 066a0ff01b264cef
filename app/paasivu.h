// TForm1: the main window with its controls and handlers, the transfer job
// and the timed schedule.
#pragma once

#include <QWidget>

#include <cstdint>
#include <string>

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

class TForm1 : public QWidget {
public:
    explicit TForm1(QWidget* parent = nullptr);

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
    bool JobRunning() const { return jobRunning_; }
    // Sets the status line, sized to its text.
    void SetStatus(const std::string& text);
    // Disables both timers and clears Timer_Running.
    void StopSchedule();
    // Status "Timer activated.", countdown on, Elapsed_Time 0, transfer timer on.
    void ArmSchedule();
    // The interval of "&Start" from the number and unit fields, in ms.
    std::uint32_t IntervalFromFields() const;
    // The path the job and the change detection use: LocalDir then LocalFile.
    std::string LocalPath() const;
    // The age recorded in "cadensend.dat"; raises EInOutError.
    static std::int32_t RecordedAge();
    // Writes an age back into "cadensend.dat"; raises EInOutError.
    static void RecordAge(std::int32_t age);
    // Whether the last Check_Fields started a job that did not move its file.
    bool LastJobFailed() const { return lastJobFailed_; }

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
    QLabel* StatusBar;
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
    void RunTransfer(const std::string& direction);
    bool placed_ = false;
    bool jobRunning_ = false;
    bool lastJobFailed_ = false;
};

extern TForm1* Form1;

// The schedule's globals.
extern bool Timer_Running;
extern std::int32_t Elapsed_Time;

// A failed FTP request in words a user understands, from the client's
// ErrorMessage; the password never appears in it.
std::string DescribeFtpFailure(const std::string& errorMessage, int timeoutSeconds,
                               const std::string& password);
