/*
 * Picks the run's settings file; without an explicit one it also switches the program's file
 * locations to the job's.
 */
#include "settingspath.h"

#include "settingsfile.h"

std::string SettingsFileOf(const TFileLocations& locations, const TRunOptions& run) {
    if (!run.SettingsFile.empty())
        return run.SettingsFile;
    UseFileLocations(run.JobName.empty() ? locations : JobFileLocations(locations, run.JobName));
    return SettingsFilePath();
}
