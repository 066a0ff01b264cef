// A job of its own named on the command line (--job NAME) for a run without
// windows or of one job: its file must be there, for a service whose name has a typo would
// otherwise fail its field checks again and again without saying why. The
// window may open a name that has no file yet: its first save makes it.
#pragma once

#include "filelocations.h"
#include "runoptions.h"

#include <ostream>

// True when the run may start. Otherwise writes why to err, as the command
// line's refusals are written, and the program ends with kExitUsage.
bool OwnJobFileUsable(const TFileLocations& program, const TRunOptions& run, const char* argv0,
                      std::ostream& err);
