// The job with its schedule, apart from any window: "&Start" and "S&top",
// the field checks, a run now in either direction, the transfer timer's tick
// with the change detection, and the countdown. Whoever shows the job (the
// main window, or a run without windows) copies the fields in, calls it, and
// shows what it reports through its callbacks. The transport and the two
// timers are given to it; it owns neither.
#pragma once

#include "fieldchecks.h"
#include "jobfields.h"
#include "transferjob.h"
#include "vcl/FileAge.h"

#include <cstdint>
#include <functional>
#include <string>

class TFtpClient;
class TSftpClient;

namespace vcl {
class TTimer;
}

// What a field check goes on to do.
enum TTransferCode : int {
    tcNone = 0,     // a check failed: nothing is transferred
    tcDownload = 1, // check, arm the schedule if it is on, then download
    tcArmOnly = 2,  // check and arm the schedule only ("&Start")
    tcUpload = 3,   // check, upload, then arm the schedule if it is on
};

// The schedule's clock: the transfer timer, the countdown timer, whether the
// schedule is on, and the milliseconds since it was last armed (its bits read
// as unsigned, since an interval may be longer than 2^31 ms).
struct TScheduleClock {
    vcl::TTimer* Tick = nullptr;
    vcl::TTimer* Countdown = nullptr;
    bool* Running = nullptr;
    std::int32_t* Elapsed = nullptr;
};

class TScheduledJob {
public:
    TScheduledJob();
    TScheduledJob(const TScheduledJob&) = delete;
    TScheduledJob& operator=(const TScheduledJob&) = delete;

    void UseTransport(TFtpClient& ftp) { ftp_ = &ftp; }
    // The client of a job whose protocol is SFTP.
    void UseSftp(TSftpClient& sftp) { sftp_ = &sftp; }
    void UseClock(const TScheduleClock& clock);

    // The fields the next call works on.
    void SetFields(const TJobFields& fields) { fields_ = fields; }
    const TJobFields& Fields() const { return fields_; }

    // "&Start": an interval the timer cannot run starts nothing and stops a
    // schedule that was running; else the checks, the schedule armed and the
    // local file checked.
    void Start();
    // "S&top": the schedule ends and a running job is given up.
    void Stop();
    // The field checks, then what the code asks for; the progress back to 0.
    void CheckFields(int code);
    // One run in the given direction; nothing while one runs.
    void RunNow(bool upload);
    // CheckFields with the code of the fields' direction.
    void TransferInChosenDirection();
    // The transfer timer's tick and the countdown timer's.
    void Tick();
    void CountdownTick();

    // Both timers off and the schedule off.
    void StopSchedule();
    // "Timer activated." (with the failure of the last run while no run has
    // succeeded since), then RestartTimers.
    void ArmSchedule();
    // Countdown on, the elapsed time 0, transfer timer on.
    void RestartTimers();

    // The local-file check: the separator after LocalDir, the missing-file
    // report, the change detection's record by the rule (Take records
    // `taken`, or the file's present stamp when null) and the progress bar's
    // range. Nothing while a run moves the file: the record is the run's to
    // write when it ends.
    void CheckLocalFile(TRecordRule rule, const vcl::TFileStamp* taken = nullptr);
    // Whether the local file is still the version recorded for it; a missing
    // file never is.
    bool LocalFileUnchanged(const vcl::TFileStamp& present);

    bool Scheduled() const { return *clock_.Running; }
    // The schedule is on and its transfer timer runs, or a job runs (which
    // re-arms the timers when it ends).
    bool ScheduleOn() const;
    // From the run's start to its end, the log-out included.
    bool JobRunning() const { return inRun_ || transfer_.Running(); }
    TTransferJob& Transfer() { return transfer_; }
    const TTransferJob& Transfer() const { return transfer_; }

    // A status text of someone following the job (the history of its runs).
    void Report(const std::string& text) { Status(text); }

    std::function<void(const std::string&)> OnStatus;
    // The countdown's caption: "Now!", "File not changed!", "No timer
    // active." or the seconds left ("9 s").
    std::function<void(const std::string&)> OnNextUpload;
    // The checks changed the local directory or file name.
    std::function<void(const TJobFields&)> OnFieldsChanged;
    // A failed check of the login: the host information is to be shown;
    // gives back the login as it is then.
    std::function<TLogin()> OnHostInformation;
    // An upload's local file is missing: the box that says so.
    std::function<void(const std::string& path)> OnMissingFile;
    std::function<void(std::int64_t)> OnProgressPosition;
    std::function<void(std::int64_t)> OnProgressMin;
    std::function<void(std::int64_t)> OnProgressMax;
    std::function<void(bool)> OnProgressBusy;
    // Scheduled() or JobRunning() changed: what the controls may do changes.
    std::function<void()> OnStateChanged;

private:
    // The file a pattern names now: its path and stamp, or false with the
    // status that says why there is none.
    bool NewestSource(std::string& path, vcl::TFileStamp& stamp, std::string& problem);
    bool PatternSource() const;
    void CheckNewestFile(TRecordRule rule, const vcl::TFileStamp* taken);
    void TickOnNewestFile();
    void FailCheck(const char* status, bool hostInformation);
    void RecordAfterTimedRun(const vcl::TFileStamp& beforeRun);
    void ReportMissingFile(const std::string& path);
    void Status(const std::string& text);
    void NextUpload(const std::string& text);
    void Progress(const std::function<void(std::int64_t)>& report, std::int64_t value);
    void SetScheduled(bool scheduled);
    void PublishState();

    TFtpClient* ftp_ = nullptr;
    TSftpClient* sftp_ = nullptr;
    TScheduleClock clock_;
    bool ownRunning_ = false;
    std::int32_t ownElapsed_ = 0;
    bool inRun_ = false;
    bool publishedScheduled_ = false;
    bool publishedRunning_ = false;
    TJobFields fields_;
    TTransferJob transfer_;
    // The file the last upload of a pattern chose, and its stamp then.
    std::string chosenPath_;
    vcl::TFileStamp chosen_;
    // Why the last run had nothing to send; told when the schedule is armed.
    std::string nothingSent_;
};
