// The checks of the job's fields before a run or the schedule starts. Every
// check runs, in a fixed order, so that the last failure is the one that
// stays on the status line.
#pragma once

#include "jobfields.h"

#include <functional>

// A failed check: its status text, and whether the user is to be shown the
// host information (the login is what is missing or wrong). It may change
// the fields' login, which the later checks then read.
using TFieldCheckFailure = std::function<void(const char* status, bool hostInformation)>;

// A download with no local file name takes the server file's. True when all
// checks passed.
bool CheckJobFields(TJobFields& fields, const TFieldCheckFailure& failed);

// Over SFTP a key file or the SSH agent may be all the login needs.
bool LogsInWithoutPassword(const TJobSettings& job);
