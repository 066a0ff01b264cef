/*
 * The order matters at both ends: the locations are set before the settings path is asked for, and
 * the job is finished while the windows it was loaded into still exist.
 */
#include "appstart.h"

#include "appobjects.h"
#include "rememberedjob.h"
#include "settingsfile.h"

namespace {

TRememberedJob* RememberedJob = nullptr;

} // namespace

void StartApplication(const TFileLocations& locations) {
    UseFileLocations(locations);
    CreateApplicationObjects();
    RememberedJob = new TRememberedJob(SettingsFilePath());
    RememberedJob->Load();
}

void EndApplication() {
    // Null before a start and after an end, so a repeated call skips the job.
    if (RememberedJob != nullptr) {
        RememberedJob->Finish();
        delete RememberedJob;
        RememberedJob = nullptr;
    }
    DestroyApplicationObjects();
}
