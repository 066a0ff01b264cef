/*
 * Finds the jobs by scanning the jobs folder, and a job's last run by reading the history in that
 * job's own state folder. Both work from the locations passed in and leave those the program has
 * chosen untouched.
 */
#include "jobhistories.h"

#include "historylog.h"
#include "jobname.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>

namespace {

constexpr const char* kSuffix = ".ini";

bool IsRegularFile(const std::string& path) {
    struct stat status {};
    // lstat does not follow links, so a symbolic link named NAME.ini is not listed.
    return ::lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

} // namespace

std::vector<std::string> JobNames(const TFileLocations& program) {
    std::vector<std::string> names;
    const std::string folder = JobsFolder(program);
    DIR* dir = ::opendir(folder.c_str());
    // A folder that is missing or cannot be opened gives an empty list, not an error.
    if (dir == nullptr)
        return names;
    const std::size_t suffix = std::char_traits<char>::length(kSuffix);
    while (const dirent* entry = ::readdir(dir)) {
        const std::string file = entry->d_name;
        // A file named just ".ini" is passed over, as no name would be left.
        if (file.size() <= suffix || file.compare(file.size() - suffix, suffix, kSuffix) != 0)
            continue;
        const std::string name = file.substr(0, file.size() - suffix);
        if (IsJobName(name) && IsRegularFile(folder + file))
            names.push_back(name);
    }
    ::closedir(dir);
    // readdir returns entries in no particular order.
    std::sort(names.begin(), names.end());
    return names;
}

std::optional<TRunRecord> LastRunOf(const TFileLocations& program, const std::string& job) {
    const TFileLocations own = JobFileLocations(program, job);
    const std::vector<TRunRecord> last = THistoryLog(own.StateDir + "cadensend.log").Recent(1);
    if (last.empty())
        return std::nullopt;
    return last.front();
}
