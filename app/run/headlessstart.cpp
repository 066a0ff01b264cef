/*
 * Runs a THeadlessJob through the same RunProgram steps by handing it a TRunTarget of callbacks.
 * The job is built once the file locations and run-only host are set, then loaded, run and
 * finished in that order.
 */
#include "headlessstart.h"

#include "headlessjob.h"
#include "hostfile.h"
#include "programrun.h"
#include "settingspath.h"

#include <utility>

namespace {

int RunJob(THeadlessJob& job, const TRunOptions& run) {
    TRunTarget target;
    target.Job = [&job]() -> TScheduledJob& { return job.Job(); };
    target.TransferNow = [&job] {
        // Leaves the fields alone while a transfer is under way.
        if (job.Job().JobRunning())
            return;
        job.ReadHost();
        job.JobWithFields().TransferInChosenDirection();
    };
    target.Start = [&job] {
        // The host must be read first, as JobWithFields copies the fields.
        job.ReadHost();
        job.JobWithFields().Start();
    };
    target.MissesPassword = [&job] { return !job.HasPassword() && job.NeedsPassword(); };
    target.ListenToStatus = [&job](std::function<void(const std::string&)> listener) {
        job.OnStatus = std::move(listener);
    };
    return RunProgram(run, target);
}

} // namespace

int RunWithoutWindows(const TFileLocations& locations, const TRunOptions& run) {
    const std::string settingsPath = SettingsFileOf(locations, run);
    UseFileLocations(run.JobName.empty() ? locations : JobFileLocations(locations, run.JobName));
    SetRunOnlyHost(run.Job.HostName, run.Job.UserName);
    int result = 0;
    {
        // The inner block destroys the job before the run-only host is cleared.
        THeadlessJob job(run, settingsPath);
        job.Load();
        result = RunJob(job, run);
        job.Finish();
    }
    SetRunOnlyHost({}, {});
    return result;
}
