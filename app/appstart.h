// One run of the program around its message loop: where its files live, its
// four objects, and the job remembered from the last run.
#pragma once

#include "filelocations.h"

// Takes the file locations, creates the four objects and puts the
// remembered job into the windows.
void StartApplication(const TFileLocations& locations);

// Writes the job and ends the objects.
void EndApplication();
