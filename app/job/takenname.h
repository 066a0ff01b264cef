// A server name made of the run's time can come round again: a template
// coarser than the interval (one name a day) does so by design, a clock
// stepped back or the hour that repeats when summer time ends by accident.
// Before such an upload the name is asked for (SIZE over FTP, STAT over
// SFTP). A name on the server already is replaced, and the run says so; but
// while the run's time is no later than the latest time a run of the job has
// named (the clock went back), the upload takes the first free of
// "NAME-2.EXT" to "NAME-9.EXT" (NumberedName), so that the picture from the
// first pass stays. A server that cannot answer is taken at its word that the
// name is free.
#pragma once

#include "planserver.h"
#include "publishplan.h"

#include <string>

struct TFreeName {
    std::string HostFile;        // the name the template made; the one to send under
    std::string SentUnder = {};  // the sentence for the end of the run, if any
    std::string ServerPath = {}; // another name taken: its path and the status
    std::string Status = {};     // that says so; empty otherwise
};

// `latestNamed` is the latest run time (TPublishPlan::TimeKey) a name was
// made of; false with `problem` when no name could be had.
bool TakeFreeName(const TPublishPlan& plan, const std::string& hostDir, std::string& latestNamed,
                  TPlanServer& server, TFreeName& name, std::string& problem);

// True with `free` the first numbered name the server does not have, in the
// upload's folder; false with `problem` when every one is taken or the
// connection closed.
bool FreeNumberedName(TPlanServer& server, const std::string& name, std::string& free, std::string& problem);
