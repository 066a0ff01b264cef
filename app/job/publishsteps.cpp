/*
 * Does the work that follows a planned upload and reports it as sentences with a leading space,
 * ready to be appended to a status. StepsAfterUpload makes the fixed-name copy before old files
 * are pruned; RemoveChangedCopy instead serves a run whose local file changed. Both reach the
 * server through TPlanServer.
 */
#include "publishsteps.h"

#include "keeplast.h"
#include "vcl/FileAge.h"

namespace {

// The copy is a second upload of the same local file: the file must still
// be the version just sent, or the fixed name would hold another picture.
std::string PublishAlsoAs(const TAfterUpload& run, TPlanServer& server) {
    const std::string& name = run.Plan.AlsoAs;
    const vcl::TFileStamp now = vcl::FileStamp(run.LocalPath);
    if (!now.Exists || !now.SameVersion(run.Plan.Chosen))
        return " Not published as " + name + ": the local file changed after it was sent.";
    if (run.Status)
        run.Status("Publishing " + run.Plan.Source + " as " + name + "...");
    std::string problem;
    if (server.StoreAs(name, problem))
        return " Published as " + name + ".";
    return " Not published as " + name + ": " + problem;
}

std::string KeepLastFiles(const TAfterUpload& run, TPlanServer& server) {
    const TTemplateMatcher matcher(run.Plan.FileTemplate, run.Plan.Parts);
    // The file just sent fits the template itself, and the fixed name might too, so both are
    // exempt from removal.
    const std::vector<std::string> spared{run.HostFile, run.Plan.AlsoAs};
    int removed = 0;
    std::string problem;
    const bool ok = KeepLast(server, matcher, run.Plan.Keep, spared, removed, problem);
    std::string note;
    if (removed > 0)
        note = " Removed " + std::to_string(removed) + (removed == 1 ? " older file." : " older files.");
    // Files may have gone before the failure, so the note can hold both the count and the problem.
    if (!ok)
        note += " Old files not removed: " + problem + ".";
    return note;
}

} // namespace

std::string RemoveChangedCopy(const TAfterUpload& run, TPlanServer& server) {
    std::string ignored;
    // The text claims a removal only when Remove succeeded; a name not made by a template is left
    // alone.
    const bool removed = run.Plan.NamedByTemplate && server.Usable() && server.Remove(run.HostFile, ignored);
    return ChangedSinceChosenText(run.Plan, removed);
}

std::string StepsAfterUpload(const TAfterUpload& run, TPlanServer& server) {
    if (!run.Plan.Active || run.Abandoned || !server.Usable())
        return "";
    std::string notes;
    if (!run.Plan.AlsoAs.empty())
        notes += PublishAlsoAs(run, server);
    // Abandoned is a reference and may have turned true during the copy, so it and the connection
    // are tested again.
    if (run.Plan.NamedByTemplate && run.Plan.Keep > 0 && !run.Abandoned && server.Usable())
        notes += KeepLastFiles(run, server);
    return notes;
}
