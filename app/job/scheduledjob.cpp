#include "scheduledjob.h"

#include "SftpClient.h"

#include "FtpClient.h"
#include "interval.h"
#include "newestfile.h"
#include "publishplan.h"
#include "vcl/SocketPump.h"
#include "vcl/Timer.h"

#include <ctime>
#include <fnmatch.h>

namespace {

void Enable(vcl::TTimer* timer, bool enabled) {
    if (timer != nullptr)
        timer->SetEnabled(enabled);
}

} // namespace

TScheduledJob::TScheduledJob() {
    clock_.Running = &ownRunning_;
    clock_.Elapsed = &ownElapsed_;
    transfer_.OnStatus = [this](const std::string& text) { Status(text); };
    transfer_.OnProgressPosition = [this](std::int64_t value) { Progress(OnProgressPosition, value); };
    transfer_.OnProgressMin = [this](std::int64_t value) { Progress(OnProgressMin, value); };
    transfer_.OnProgressMax = [this](std::int64_t value) { Progress(OnProgressMax, value); };
    transfer_.OnProgressBusy = [this](bool busy) {
        if (OnProgressBusy)
            OnProgressBusy(busy);
    };
}

void TScheduledJob::UseClock(const TScheduleClock& clock) {
    clock_ = clock;
    if (clock_.Running == nullptr)
        clock_.Running = &ownRunning_;
    if (clock_.Elapsed == nullptr)
        clock_.Elapsed = &ownElapsed_;
    PublishState();
}

void TScheduledJob::Start() {
    const TInterval interval = IntervalFrom(fields_.Settings.Interval, fields_.Settings.Unit);
    if (!interval.Valid) {
        StopSchedule();
        NextUpload("No timer active.");
        Status(interval.Problem);
        return;
    }
    SetScheduled(true);
    CheckFields(tcArmOnly);
    if (clock_.Tick != nullptr)
        clock_.Tick->SetInterval(interval.Ms);
    CheckLocalFile(TRecordRule::KeepForSameFile);
}

// A download keeps the old local file, and the server sees an upload broken
// off (an atomic upload's temporary file deleted, when the server still
// answers).
void TScheduledJob::Stop() {
    Enable(clock_.Tick, false);
    Enable(clock_.Countdown, false);
    NextUpload("No timer active.");
    Status("Timer stopped");
    SetScheduled(false);
    if (transfer_.Running()) {
        transfer_.Abandon();
        if (transfer_.OverSftp()) {
            if (sftp_ != nullptr)
                sftp_->Abandon();
        } else if (ftp_ != nullptr)
            ftp_->AbandonRequest();
    }
}

void TScheduledJob::CheckFields(int code) {
    transfer_.ForgetSuccess();
    const TJobSettings before = fields_.Settings;
    const bool ok = CheckJobFields(
        fields_, [this](const char* status, bool hostInformation) { FailCheck(status, hostInformation); });
    if (fields_.Settings.LocalFile != before.LocalFile && OnFieldsChanged)
        OnFieldsChanged(fields_);
    if (!ok)
        code = tcNone;
    if (code == tcUpload)
        RunNow(true);
    if (Scheduled())
        ArmSchedule();
    if (code == tcDownload)
        RunNow(false);
    Progress(OnProgressPosition, 0);
}

void TScheduledJob::FailCheck(const char* status, bool hostInformation) {
    Status(status);
    StopSchedule();
    if (hostInformation && OnHostInformation)
        fields_.Login = OnHostInformation();
}

// The run works on copies: fields copied in while it runs (a click or a tick
// inside the transfer's wait) take effect at the next run.
void TScheduledJob::RunNow(bool upload) {
    if (transfer_.Running() || ftp_ == nullptr)
        return;
    TJobSettings job = fields_.Settings;
    const TLogin login = fields_.Login;
    TPublishPlan plan;
    nothingSent_.clear();
    if (upload && !PlanPublishing(job, std::time(nullptr), WallClockNs(), plan, nothingSent_)) {
        Status(nothingSent_);
        return;
    }
    chosenPath_ = job.LocalDir + job.LocalFile;
    chosen_ = plan.Chosen;
    inRun_ = true;
    PublishState();
    if (job.Protocol == TProtocol::Sftp) {
        if (sftp_ != nullptr)
            transfer_.RunOverSftp(*sftp_, job, login, upload, plan);
    } else
        transfer_.Run(*ftp_, job, login, upload, plan);
    inRun_ = false;
    PublishState();
}

bool TScheduledJob::PatternSource() const {
    return !fields_.Settings.Download && IsFilePattern(fields_.Settings.LocalFile);
}

bool TScheduledJob::NewestSource(std::string& path, vcl::TFileStamp& stamp, std::string& problem) {
    const TJobSettings& job = fields_.Settings;
    const TNewestFile newest =
        FindNewestFile(job.LocalDir, job.LocalFile, job.Publishing.SettleSeconds, WallClockNs());
    if (!newest.Found) {
        problem = NothingToSendText(job.LocalDir, job.LocalFile, newest);
        return false;
    }
    path = job.LocalDir + newest.Name;
    stamp = newest.Stamp;
    return true;
}

// The change detection of a pattern: a run when the newest settled file is
// another than the one last sent, or the same written again.
void TScheduledJob::TickOnNewestFile() {
    std::string path;
    vcl::TFileStamp present;
    std::string problem;
    if (!NewestSource(path, present, problem)) {
        nothingSent_ = problem;
        ArmSchedule();
        return;
    }
    if (present.Exists && transfer_.Unchanged(path, present)) {
        nothingSent_.clear();
        ArmSchedule();
        NextUpload("File not changed!");
        transfer_.Record(TRecordRule::Take, path, present, &present);
        return;
    }
    TransferInChosenDirection();
    if (!transfer_.Succeeded())
        transfer_.Record(TRecordRule::Keep, path, present, nullptr);
    else
        transfer_.Record(TRecordRule::Take, chosenPath_, chosen_, &chosen_);
}

void TScheduledJob::TransferInChosenDirection() {
    CheckFields(fields_.Settings.Download ? tcDownload : tcUpload);
}

// A tick that finds a job still running (an interval shorter than the job)
// starts nothing and re-arms the timers as a finished run would.
void TScheduledJob::Tick() {
    if (transfer_.Running()) {
        if (Scheduled())
            RestartTimers();
        return;
    }
    Enable(clock_.Countdown, false);
    NextUpload("Now!");
    Enable(clock_.Tick, false);

    if (!fields_.Settings.OnlyIfChanged) {
        TransferInChosenDirection();
        return;
    }
    if (PatternSource()) {
        TickOnNewestFile();
        return;
    }
    const vcl::TFileStamp present = vcl::FileStamp(fields_.LocalPath());
    if (LocalFileUnchanged(present)) {
        ArmSchedule();
        NextUpload("File not changed!");
        CheckLocalFile(TRecordRule::Take, &present);
        return;
    }
    TransferInChosenDirection();
    RecordAfterTimedRun(present);
}

// Whole seconds left until the transfer tick. The interval and the elapsed
// time are both unsigned 32-bit milliseconds, so the difference is taken wider.
void TScheduledJob::CountdownTick() {
    const std::int64_t interval = clock_.Tick != nullptr ? clock_.Tick->GetInterval() : 0;
    const std::int64_t left =
        interval - static_cast<std::int64_t>(static_cast<std::uint32_t>(*clock_.Elapsed)) - 1000;
    NextUpload(std::to_string(left / 1000) + " s");
    vcl::ProcessMessages();
    *clock_.Elapsed = static_cast<std::int32_t>(static_cast<std::uint32_t>(*clock_.Elapsed) + 1000u);
}

void TScheduledJob::StopSchedule() {
    Enable(clock_.Tick, false);
    Enable(clock_.Countdown, false);
    SetScheduled(false);
}

void TScheduledJob::ArmSchedule() {
    const std::string& failure = transfer_.LastFailure();
    if (!failure.empty())
        Status("Timer activated. Last run failed: " + failure);
    else if (!nothingSent_.empty())
        Status("Timer activated. " + nothingSent_);
    else
        Status("Timer activated.");
    RestartTimers();
}

void TScheduledJob::RestartTimers() {
    Enable(clock_.Countdown, true);
    *clock_.Elapsed = 0;
    Enable(clock_.Tick, true);
    PublishState();
}

bool TScheduledJob::ScheduleOn() const {
    return transfer_.Running() || (Scheduled() && clock_.Tick != nullptr && clock_.Tick->GetEnabled());
}

void TScheduledJob::CheckLocalFile(TRecordRule rule, const vcl::TFileStamp* taken) {
    TJobSettings& job = fields_.Settings;
    if (inRun_ || job.LocalDir.empty() || job.LocalFile.empty())
        return;
    if (job.LocalDir.back() != '/') {
        job.LocalDir += '/';
        if (OnFieldsChanged)
            OnFieldsChanged(fields_);
    }
    if (PatternSource()) {
        CheckNewestFile(rule, taken);
        return;
    }
    const std::string path = fields_.LocalPath();
    const vcl::TFileStamp present = vcl::FileStamp(path);
    // A download's target need not exist yet; it has no stamp to record.
    if (!present.Exists) {
        if (!job.Download)
            ReportMissingFile(path);
        return;
    }
    transfer_.Record(rule, path, present, taken);
    Progress(OnProgressMin, 0);
    Progress(OnProgressMax, present.Size);
}

// A record of an earlier file of the same pattern stays at "&Start": a newer
// file written while the program was not running is then sent at the first
// tick, as a changed file is.
void TScheduledJob::CheckNewestFile(TRecordRule rule, const vcl::TFileStamp* taken) {
    std::string path;
    vcl::TFileStamp present;
    std::string problem;
    if (!NewestSource(path, present, problem)) {
        Status(problem);
        return;
    }
    const std::string& dir = fields_.Settings.LocalDir;
    const std::string recorded = transfer_.RecordedPath();
    if (rule == TRecordRule::KeepForSameFile && recorded.size() > dir.size() &&
        recorded.compare(0, dir.size(), dir) == 0 && recorded.find('/', dir.size()) == std::string::npos &&
        ::fnmatch(fields_.Settings.LocalFile.c_str(), recorded.c_str() + dir.size(), FNM_PERIOD) == 0)
        path = recorded;
    transfer_.Record(rule, path, present, taken);
    Progress(OnProgressMin, 0);
    Progress(OnProgressMax, present.Size);
}

bool TScheduledJob::LocalFileUnchanged(const vcl::TFileStamp& present) {
    return present.Exists && transfer_.Unchanged(fields_.LocalPath(), present);
}

// The stamp taken before an upload is the version it sent, even when the
// file was written again while it ran; that later version is sent next time.
// A run that moved nothing keeps the old record, so that the next tick tries
// again.
void TScheduledJob::RecordAfterTimedRun(const vcl::TFileStamp& beforeRun) {
    if (!transfer_.Succeeded())
        CheckLocalFile(TRecordRule::Keep);
    else if (transfer_.Uploaded())
        CheckLocalFile(TRecordRule::Take, &beforeRun);
    else
        CheckLocalFile(TRecordRule::Take);
}

// While an earlier box is still open, the status line alone says it.
void TScheduledJob::ReportMissingFile(const std::string& path) {
    if (OnMissingFile)
        OnMissingFile(path);
    Status("File does not exist!");
    vcl::ProcessMessages();
}

void TScheduledJob::SetScheduled(bool scheduled) {
    *clock_.Running = scheduled;
    PublishState();
}

// The schedule's flag may also be set from outside (the designed global), so
// the state is compared with the one last published rather than tracked.
void TScheduledJob::PublishState() {
    const bool scheduled = Scheduled();
    const bool running = JobRunning();
    if (scheduled == publishedScheduled_ && running == publishedRunning_)
        return;
    publishedScheduled_ = scheduled;
    publishedRunning_ = running;
    if (OnStateChanged)
        OnStateChanged();
}

void TScheduledJob::Status(const std::string& text) {
    if (OnStatus)
        OnStatus(text);
}

void TScheduledJob::NextUpload(const std::string& text) {
    if (OnNextUpload)
        OnNextUpload(text);
}

void TScheduledJob::Progress(const std::function<void(std::int64_t)>& report, std::int64_t value) {
    if (report)
        report(value);
}
