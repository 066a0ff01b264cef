/*
 * Brings one run up and takes it down again. The file locations and the run-only host are set
 * before the application objects are created, and the remembered job is loaded into them last; the
 * end goes the other way, finishing the job before the objects are destroyed.
 */
#include "appstart.h"

#include "appobjects.h"
#include "hostfile.h"
#include "hosttiedot.h"
#include "rememberedjob.h"
#include "settingsfile.h"
#include "settingspath.h"
#include "vcl/Controls.h"

#include <QLineEdit>

namespace {

TRememberedJob* RememberedJob = nullptr;

} // namespace

void StartApplication(const TFileLocations& locations, const TRunOptions& run) {
    UseFileLocations(run.JobName.empty() ? locations : JobFileLocations(locations, run.JobName));
    SetRunOnlyHost(run.Job.HostName, run.Job.UserName);
    CreateApplicationObjects();
    RememberedJob = new TRememberedJob(SettingsFileOf(locations, run));
    RememberedJob->ReplaceForThisRun(run.Job);
    RememberedJob->Load();
    // After Load, so that the given password has the last word.
    if (!run.Password.empty())
        Form2->Password->setText(vcl::FromStd(run.Password));
    Form2->Passphrase = run.Passphrase;
}

void EndApplication() {
    if (RememberedJob != nullptr) {
        RememberedJob->Finish();
        delete RememberedJob;
        RememberedJob = nullptr;
    }
    DestroyApplicationObjects();
    SetRunOnlyHost({}, {});
}
