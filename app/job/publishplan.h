// One upload of a camera or publishing job, worked out before it connects:
// the newest settled file of a pattern, the server folder and name from
// their templates, and what follows the upload (the last N kept, the copy
// under a fixed name). A job that uses none of these has no plan, and its
// run is the plain one.
#pragma once

#include "jobsettings.h"
#include "nametemplate.h"
#include "vcl/FileAge.h"

#include <cstdint>
#include <ctime>
#include <string>

struct TPublishPlan {
    bool Active = false;
    // The local file chosen and its stamp when it was chosen.
    std::string Source;
    vcl::TFileStamp Chosen;
    // The server folder came from a template: its levels are made as needed.
    bool MakeFolders = false;
    // The server file came from a template: the matcher of the names it
    // makes, for Keep.
    bool NamedByTemplate = false;
    std::string FileTemplate;
    TNameParts Parts;
    // ... with a time field: the name may come round again (takenname.h).
    // The run's time as the template sees it, "YYYYmmddHHMMSS".
    bool TimeNamed = false;
    std::string TimeKey;
    std::int32_t Keep = 0;
    std::string AlsoAs;
};

// Fills the plan and turns the copy of the job's settings into the run's
// (LocalFile the chosen file, HostDir and HostFile expanded). False, with
// the status that says why, when there is nothing to send or the names made
// are unsafe.
bool PlanPublishing(TJobSettings& job, std::time_t now, std::int64_t nowNs, TPublishPlan& plan,
                    std::string& problem);

// The field check of what the plan is made from: a pattern only for an
// upload and without a '/', templates that make safe names, Keep only with
// a template in the server file, a fixed name or full path that is safe and
// fixed; the first problem, or nullptr.
const char* PublishingFieldProblem(const TJobSettings& job);

// Whether the local file is no longer the version chosen (written again,
// cut short, removed): what an upload then sent may be no version the
// camera finished. Judged after the upload, whose own check sees changes
// while it read.
bool ChangedSinceChosen(const TPublishPlan& plan, const std::string& path);

// The run's end for it; `copyRemoved` when the server's copy under the name
// the template made was deleted again.
std::string ChangedSinceChosenText(const TPublishPlan& plan, bool copyRemoved);

// "snap-0412.jpg as cam/2027/01/02/2030-15.jpg"
std::string PlannedNames(const TJobSettings& job, const TPublishPlan& plan);
