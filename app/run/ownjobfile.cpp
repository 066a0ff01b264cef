/*
 * Checks, before a run without windows or of one job starts, that the job named on the command
 * line has its file in the jobs folder.
 */
#include "ownjobfile.h"

#include <sys/stat.h>

#include <string>

namespace {

std::string ProgramName(const char* argv0) {
    const std::string path = argv0 != nullptr ? argv0 : "cadensend";
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

bool OwnJobFileUsable(const TFileLocations& program, const TRunOptions& run, const char* argv0,
                      std::ostream& err) {
    if (run.JobName.empty() || (!run.Headless && !run.Once))
        return true;
    const std::string path = JobsFolder(program) + run.JobName + ".ini";
    struct stat status {};
    // lstat does not follow links, so a symbolic link is refused here like a folder or a missing
    // file.
    if (::lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode))
        return true;
    err << ProgramName(argv0) << ": There is no job '" << run.JobName << "': " << path << " is no file.\n";
    return false;
}
