// The remembered job and the windows: what the controls of the main window
// and of the host dialog show of it, and back.
#pragma once

#include "jobsettings.h"

// The job as the windows show it, the certificates the host dialog keeps
// included; what they do not show is taken from the given job.
// The job as the windows (and the tray menu) show it; what they do not show
// (the encryption choice, the trusted certificates) is taken from the given job.
TJobSettings JobFromWindows(TJobSettings job);

// Puts the job into the controls.
void ShowJobInWindows(const TJobSettings& job);
