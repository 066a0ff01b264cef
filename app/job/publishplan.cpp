/*
 * Turns a job's settings into what one run sends and under which server names, and checks the
 * fields those names are made from. PlanPublishing rewrites the job in place, while the plan keeps
 * what later steps still need: the chosen name, its stamp and the unexpanded file template.
 * ChangedSinceChosen compares that stamp with the disk afterwards. PublishingFieldProblem reads
 * the raw patterns and templates, so it has to see the job before PlanPublishing replaces them.
 */
#include "publishplan.h"

#include "newestfile.h"
#include "serverfacts.h"
#include "shownname.h"

bool PlanPublishing(TJobSettings& job, std::time_t now, std::int64_t nowNs, TPublishPlan& plan,
                    std::string& problem) {
    plan = {};
    const TPublishing& options = job.Publishing;
    const bool pattern = IsFilePattern(job.LocalFile);
    const bool dirTemplate = HasNameTemplate(job.HostDir);
    const bool fileTemplate = HasNameTemplate(job.HostFile);
    // The plan stays inactive here, and ChangedSinceChosen then answers false without looking at
    // the disk.
    if (!pattern && !dirTemplate && !fileTemplate && options.AlsoAs.empty())
        return true;
    plan.Active = true;
    if (pattern) {
        const TNewestFile newest = FindNewestFile(job.LocalDir, job.LocalFile, options.SettleSeconds, nowNs);
        if (!newest.Found) {
            problem = NothingToSendText(job.LocalDir, job.LocalFile, newest);
            return false;
        }
        // The stamp, the name parts and the upload's path all need a real name, so the pattern is
        // replaced before any of them is used.
        job.LocalFile = newest.Name;
        plan.Chosen = newest.Stamp;
    } else {
        // The two strings are joined as they stand, so LocalDir must already end in a slash.
        plan.Chosen = vcl::FileStamp(job.LocalDir + job.LocalFile);
    }
    plan.Source = job.LocalFile;
    plan.Parts = NamePartsOf(job.LocalFile);
    const std::tm when = TemplateTime(now, options.Utc);
    if (dirTemplate) {
        job.HostDir = ExpandNameTemplate(job.HostDir, when, plan.Parts);
        plan.MakeFolders = true;
    }
    if (fileTemplate) {
        // Saved before HostFile is overwritten below: KeepLastFiles builds its matcher from the
        // template, not from this run's name.
        plan.FileTemplate = job.HostFile;
        plan.NamedByTemplate = true;
        plan.TimeNamed = TTemplateMatcher(job.HostFile, plan.Parts).HasTime();
        // Made from the same time as the names, so both agree: 2 January 2027, 20:30:15 gives
        // 20270102203015.
        plan.TimeKey = ExpandNameTemplate("%Y%m%d%H%M%S", when, plan.Parts);
        plan.Keep = options.Keep;
        job.HostFile = ExpandNameTemplate(job.HostFile, when, plan.Parts);
    }
    const char* unsafe = nullptr;
    // The expanded names are checked, since they depend on the local file's name as well as on the
    // template.
    if (dirTemplate || fileTemplate)
        unsafe = UnsafeFileNameProblem(job.HostFile);
    if (unsafe == nullptr && dirTemplate)
        unsafe = UnsafeFolderProblem(job.HostDir);
    // The job already holds expanded names when this fails, so a caller passes a copy, as RunNow
    // does.
    if (unsafe != nullptr) {
        problem = std::string(unsafe) + " (for " + ShownName(plan.Source) + ") Upload aborted.";
        return false;
    }
    plan.AlsoAs = options.AlsoAs;
    return true;
}

bool ChangedSinceChosen(const TPublishPlan& plan, const std::string& path) {
    if (!plan.Active)
        return false;
    const vcl::TFileStamp now = vcl::FileStamp(path);
    return !now.Exists || !now.SameVersion(plan.Chosen);
}

std::string ChangedSinceChosenText(const TPublishPlan& plan, bool copyRemoved) {
    return "Upload failed: " + ShownName(plan.Source) +
           " changed after it was chosen (written again or cut short before it was read); " +
           (copyRemoved ? "the copy sent was removed from the server; " : "") +
           "the next run sends it again.";
}

std::string PlannedNames(const TJobSettings& job, const TPublishPlan& plan) {
    return ShownName(plan.Source) + " as " + ServerFileOf(job.HostDir, job.HostFile);
}

namespace {

const char* AlsoAsProblem(const std::string& alsoAs) {
    if (HasNameTemplate(alsoAs))
        return "The fixed name to publish as takes no template: it is the same name each time.";
    const std::size_t slash = alsoAs.rfind('/');
    if (slash != std::string::npos && alsoAs.front() != '/')
        return "The fixed name to publish as must be a name, or a full path that begins with /.";
    // "/pub/cam.jpg" is split into the folder "/pub" and the name "cam.jpg"; a plain "cam.jpg" has
    // no folder to check.
    const std::string name = slash == std::string::npos ? alsoAs : alsoAs.substr(slash + 1);
    if (UnsafeFileNameProblem(name) != nullptr ||
        (slash != std::string::npos && UnsafeFolderProblem(alsoAs.substr(0, slash)) != nullptr))
        return "The fixed name to publish as is not a safe file name (empty, . or .., // or a control "
               "character).";
    return nullptr;
}

} // namespace

const char* PublishingFieldProblem(const TJobSettings& job) {
    const bool pattern = IsFilePattern(job.LocalFile);
    if (pattern && job.Download)
        return "A pattern in the local file chooses the newest file to upload; a download needs the name of "
               "the file to write.";
    if (pattern && job.LocalFile.find('/') != std::string::npos)
        return "A pattern in the local file matches names in the local directory; it cannot hold a /.";
    // The checks below concern names made on the server for an upload, so a download skips them.
    if (job.Download)
        return nullptr;
    if (HasNameTemplate(job.HostDir) || HasNameTemplate(job.HostFile)) {
        if (const char* problem = ServerTemplateProblem(job.HostDir, job.HostFile))
            return problem;
    }
    if (job.Publishing.Keep > 0 && !HasNameTemplate(job.HostFile))
        return "Keeping the last files needs a template in the server file (such as %H%M%S{ext}).";
    if (!job.Publishing.AlsoAs.empty())
        return AlsoAsProblem(job.Publishing.AlsoAs);
    return nullptr;
}
