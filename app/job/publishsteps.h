// What follows a planned upload, the same over FTP and SFTP: the copy under
// the fixed name, then the last files kept. The run's status gets a
// sentence for each; a failure of either is told there, and the run still
// moved its file.
#pragma once

#include "planserver.h"
#include "publishplan.h"

#include <functional>
#include <string>

struct TAfterUpload {
    const TPublishPlan& Plan;
    std::string LocalPath; // the file sent
    std::string HostFile;  // the name it was sent as, in the upload's folder
    // The user gave the run up.
    const bool& Abandoned;
    std::function<void(const std::string&)> Status;
};

// The sentences to add to the run's last status ("" without a plan).
std::string StepsAfterUpload(const TAfterUpload& run, TPlanServer& server);

// The run's last status when the file changed after it was chosen
// (ChangedSinceChosen): a copy under a name the template made for this run
// is the run's own, and goes, so that the next run sends the file again
// rather than leave a picture the camera never finished.
std::string RemoveChangedCopy(const TAfterUpload& run, TPlanServer& server);
