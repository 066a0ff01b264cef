#include "programrun.h"

#include "exitcodes.h"
#include "keyring.h"
#include "logline.h"
#include "scheduledjob.h"
#include "signals.h"
#include "vcl/ApplicationState.h"
#include "vcl/ErrorBox.h"
#include "vcl/MessageBox.h"

#include <QCoreApplication>
#include <QTimer>

#include <csignal>
#include <utility>

namespace {

constexpr int kKeyringWaitMs = 10000;

class TProgramRun : public QObject {
public:
    TProgramRun(const TRunOptions& run, TRunTarget target) : run_(run), target_(std::move(target)) {}

    int Exec();

private:
    void WriteToStandardError();
    void StopWriting();
    void WaitForPassword();
    void RunOnce();
    void StartSchedule();
    bool ScheduleOn() const;
    void WatchSchedule();
    void CheckSchedule();
    void EndBySignal(int signalNumber);
    void End(int code);

    TRunOptions run_;
    TRunTarget target_;
    bool ended_ = false;
    int code_ = kExitOk;
    bool jobDone_ = false;
    bool watching_ = false;
    bool checkPosted_ = false;
};

int TProgramRun::Exec() {
    const TTerminationSignals termination([this](int signalNumber) { EndBySignal(signalNumber); });
    if (run_.Headless)
        WriteToStandardError();
    else if (target_.Show)
        target_.Show();
    if (run_.Once)
        QTimer::singleShot(0, this, [this] { RunOnce(); });
    else if (run_.Headless)
        QTimer::singleShot(0, this, [this] { StartSchedule(); });
    const int code = QCoreApplication::exec();
    if (run_.Headless)
        StopWriting();
    return ended_ ? code_ : code;
}

// A box would wait for a user who is not there: its text becomes a line, and
// a question is answered "Yes", as the only one (stop a transfer and quit?)
// comes when the run is ending anyway.
void TProgramRun::WriteToStandardError() {
    target_.ListenToStatus([this](const std::string& text) {
        WriteLogLine(text);
        WatchSchedule();
    });
    vcl::SetMessageBoxPresenter([this](const vcl::TMessageRequest& box) {
        WriteLogLine(BoxLine(box.Text));
        WatchSchedule();
    });
    vcl::SetQuestionPresenter([](const vcl::TMessageRequest& box) {
        WriteLogLine(BoxLine(box.Text) + " Yes.");
        return true;
    });
}

void TProgramRun::StopWriting() {
    LogQtMessages(false);
    target_.ListenToStatus(nullptr);
    vcl::SetMessageBoxPresenter({});
    vcl::SetQuestionPresenter({});
    FlushLogLines();
}

// The keyring answers through the loop; the job must not start before it.
void TProgramRun::WaitForPassword() {
    if (!keyring::WaitForKeyring(kKeyringWaitMs))
        WriteLogLine("The keyring did not answer within " + std::to_string(kKeyringWaitMs / 1000) +
                     " seconds.");
    if (!ended_ && run_.Headless && target_.MissesPassword && target_.MissesPassword()) {
        const std::string unavailable = keyring::Unavailable();
        WriteLogLine("No password from the keyring" + (unavailable.empty() ? "." : ": " + unavailable) +
                     " Give one with --password-file FILE.");
    }
}

void TProgramRun::RunOnce() {
    WaitForPassword();
    if (ended_)
        return;
    vcl::RunHandler([this] { target_.TransferNow(); });
    jobDone_ = true;
    End(target_.Job().Transfer().Succeeded() ? kExitOk : kExitJobFailed);
}

void TProgramRun::StartSchedule() {
    WaitForPassword();
    if (ended_)
        return;
    vcl::RunHandler([this] { target_.Start(); });
    if (!ScheduleOn()) {
        WriteLogLine("The schedule did not start.");
        End(kExitJobFailed);
        return;
    }
    watching_ = true;
}

// A job that runs has stopped the timers itself and re-arms them when it ends.
bool TProgramRun::ScheduleOn() const {
    return target_.Job().ScheduleOn();
}

// A schedule that stops (a failed field check, an error inside a tick) waits
// for a user in the window; without one the run ends, so that a service
// manager sees the failure. Checked from the loop, once the handler that
// changed the status has run to its end.
void TProgramRun::WatchSchedule() {
    if (!watching_ || ended_ || std::exchange(checkPosted_, true))
        return;
    QTimer::singleShot(0, this, [this] { CheckSchedule(); });
}

void TProgramRun::CheckSchedule() {
    checkPosted_ = false;
    if (ended_ || ScheduleOn())
        return;
    WriteLogLine("The schedule has stopped.");
    End(kExitJobFailed);
}

// As "S&top": the schedule ends and a transfer in flight is abandoned; the
// terminated flag makes the transfer's wait give up at once.
void TProgramRun::EndBySignal(int signalNumber) {
    if (ended_)
        return;
    const bool interrupted = target_.Job().JobRunning() || (run_.Once && !jobDone_);
    WriteLogLine(signalNumber == SIGINT ? "Interrupted (SIGINT): ending." : "Terminated (SIGTERM): ending.");
    End(interrupted ? kExitSignalled : kExitOk);
    target_.Job().Stop();
    vcl::SetApplicationTerminated(true);
}

void TProgramRun::End(int code) {
    if (std::exchange(ended_, true))
        return;
    code_ = code;
    QCoreApplication::exit(code);
}

} // namespace

void PrepareForRun(const TRunOptions& run) {
    if (!run.Headless)
        return;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    LogQtMessages(true);
}

int RunProgram(const TRunOptions& run, const TRunTarget& target) {
    TProgramRun programRun(run, target);
    return programRun.Exec();
}
