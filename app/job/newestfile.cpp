#include "newestfile.h"

#include "shownname.h"

#include <cctype>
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

// A time stamp of any year a file system can hold, in nanoseconds that fit:
// beyond about 2262 (or before 1677) the times compare as that bound.
std::int64_t StampNs(const timespec& when) {
    constexpr std::int64_t kBound = 9000000000; // seconds
    const std::int64_t seconds = static_cast<std::int64_t>(when.tv_sec);
    if (seconds > kBound)
        return kBound * 1000000000;
    if (seconds < -kBound)
        return -kBound * 1000000000;
    return seconds * 1000000000 + when.tv_nsec;
}

// The names writers give a file before it is complete and renamed.
constexpr const char* kPassingEnds[] = {".tmp",        ".temp", ".part",           ".partial", ".filepart",
                                        ".crdownload", ".swp",  ".cadensend-part", "~"};

bool EndsWithNoCase(const std::string& text, const std::string& end) {
    if (text.size() < end.size())
        return false;
    for (std::size_t i = 0; i < end.size(); ++i) {
        const auto a = static_cast<unsigned char>(text[text.size() - end.size() + i]);
        if (std::tolower(a) != static_cast<unsigned char>(end[i]))
            return false;
    }
    return true;
}

bool IsLink(const std::string& path) {
    struct stat own {};
    return ::lstat(path.c_str(), &own) == 0 && S_ISLNK(own.st_mode);
}

} // namespace

bool IsFilePattern(const std::string& localFile) {
    return localFile.find_first_of("*?[") != std::string::npos;
}

bool PassingName(const std::string& name, const std::string& pattern) {
    for (const char* end : kPassingEnds) {
        if (EndsWithNoCase(name, end) && !EndsWithNoCase(pattern, end))
            return true;
    }
    return false;
}

std::int64_t WallClockNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// A file dated later than now counts as just written: a clock ahead, or a
// time from nowhere, would otherwise make it the newest for good.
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
        if (::fnmatch(pattern.c_str(), name.c_str(), FNM_PERIOD) != 0 || PassingName(name, pattern))
            continue;
        const std::string path = dir + name;
        struct stat info {};
        if (::stat(path.c_str(), &info) != 0) {
            if (errno == ENOENT && IsLink(path) && name > result.Dangling)
                result.Dangling = name;
            continue;
        }
        if (!S_ISREG(info.st_mode))
            continue;
        TCandidate candidate;
        candidate.Name = name;
        candidate.ModifiedNs = StampNs(info.st_mtim);
        candidate.Link = IsLink(path);
        if (candidate.ModifiedNs > nowNs - settleNs) {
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
        result.Dangling.clear();
    }
    if (haveUnsettled && (!haveBest || Newer(unsettled, best))) {
        result.Unsettled = unsettled.Name;
        result.UnsettledAhead = unsettled.ModifiedNs > nowNs;
    }
    return result;
}

std::string NothingToSendText(const std::string& dir, const std::string& pattern, const TNewestFile& found) {
    if (found.UnsettledAhead)
        return ShownName(found.Unsettled) +
               " is dated later than now (a clock ahead?); it is left until that time has passed.";
    if (!found.Unsettled.empty())
        return ShownName(found.Unsettled) + " is still being written; it is left for the next run.";
    if (!found.Dangling.empty())
        return "No file matches " + pattern + " in " + dir + ": " + ShownName(found.Dangling) +
               " is a link to a file that is not there.";
    return "No file matches " + pattern + " in " + dir;
}
