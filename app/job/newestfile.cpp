#include "newestfile.h"

#include <cerrno>
#include <chrono>
#include <dirent.h>
#include <fnmatch.h>
#include <memory>
#include <sys/stat.h>

namespace {

struct TCandidate {
    std::string Name;
    std::int64_t ModifiedNs = 0;
    bool Link = false;
};

// Later is newer; at the same time a file beats a link to it, then the
// greater name wins, so that the choice does not depend on the listing order.
bool Newer(const TCandidate& a, const TCandidate& b) {
    if (a.ModifiedNs != b.ModifiedNs)
        return a.ModifiedNs > b.ModifiedNs;
    if (a.Link != b.Link)
        return !a.Link;
    return a.Name > b.Name;
}

struct TDirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

} // namespace

bool IsFilePattern(const std::string& localFile) {
    return localFile.find_first_of("*?[") != std::string::npos;
}

std::int64_t WallClockNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

TNewestFile FindNewestFile(const std::string& dir, const std::string& pattern, int settleSeconds,
                           std::int64_t nowNs) {
    TNewestFile result;
    const std::unique_ptr<DIR, TDirCloser> folder(::opendir(dir.c_str()));
    if (!folder)
        return result;
    const std::int64_t settleNs = static_cast<std::int64_t>(settleSeconds) * 1000000000;
    TCandidate best;
    bool haveBest = false;
    TCandidate unsettled;
    bool haveUnsettled = false;
    while (const dirent* entry = ::readdir(folder.get())) {
        const std::string name = entry->d_name;
        if (::fnmatch(pattern.c_str(), name.c_str(), FNM_PERIOD) != 0)
            continue;
        const std::string path = dir + name;
        struct stat info {};
        if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
            continue;
        struct stat own {};
        TCandidate candidate;
        candidate.Name = name;
        candidate.ModifiedNs =
            static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
        candidate.Link = ::lstat(path.c_str(), &own) == 0 && S_ISLNK(own.st_mode);
        const std::int64_t age = nowNs - candidate.ModifiedNs;
        const bool settled = age >= settleNs || age < -settleNs;
        if (!settled) {
            if (!haveUnsettled || Newer(candidate, unsettled))
                unsettled = candidate;
            haveUnsettled = true;
        } else if (!haveBest || Newer(candidate, best)) {
            best = candidate;
            haveBest = true;
        }
    }
    if (haveBest) {
        result.Stamp = vcl::FileStamp(dir + best.Name);
        result.Found = result.Stamp.Exists;
        result.Name = best.Name;
    }
    if (haveUnsettled && (!haveBest || Newer(unsettled, best)))
        result.Unsettled = unsettled.Name;
    return result;
}

std::string NothingToSendText(const std::string& dir, const std::string& pattern, const TNewestFile& found) {
    if (!found.Unsettled.empty())
        return found.Unsettled + " is still being written; it is left for the next run.";
    return "No file matches " + pattern + " in " + dir;
}
