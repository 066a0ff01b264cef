// One run of the program around its message loop: where its files live, its
// four objects, and the job remembered from the last run.
#pragma once

#include "filelocations.h"
#include "runoptions.h"
#include "settingspath.h"

#include <string>

// Takes the file locations (those of run.JobName under them, when one is
// given), creates the four objects and puts the
// remembered job into the windows, with the command line's fields, settings
// file and password in place of the remembered ones.
void StartApplication(const TFileLocations& locations, const TRunOptions& run = {});

// Writes the job and ends the objects.
void EndApplication();
