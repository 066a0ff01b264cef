/*
 * Keeps the history of runs in a log file with two older generations beside it, ".1" and ".2".
 * Append makes the folder, rotates the files if the new line would pass the limit, and then
 * writes; the rotation must come before the open, or the line would go to the renamed file. Recent
 * reads the three files from oldest to newest and returns the newest runs first.
 */
#include "historylog.h"

#include "filelocations.h"
#include "historyline.h"
#include "safefile.h"
#include "vcl/IoError.h"
#include "writeall.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Keeps the trailing slash: "a/b.log" gives "a/", and a bare name gives "./".
std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "./" : path.substr(0, slash + 1);
}

// Runs in the order the file holds them.
void ReadRuns(const std::string& path, std::vector<TRunRecord>& runs) {
    std::string content;
    // A file that cannot be read, such as a generation not made yet, adds no runs.
    if (ReadFileSafely(path, content) != 0)
        return;
    std::size_t start = 0;
    while (start < content.size()) {
        std::size_t end = content.find('\n', start);
        // The last line may lack its line feed and is still tried; start then passes the end of
        // the content and the loop stops.
        if (end == std::string::npos)
            end = content.size();
        TRunRecord record;
        if (ParseHistoryLine(content.substr(start, end - start), record))
            runs.push_back(record);
        start = end + 1;
    }
}

// Reading is needed because EndsInLineFeed looks at the last byte. O_NOFOLLOW makes open fail with
// ELOOP on a link, and O_NONBLOCK keeps it from waiting on a named pipe.
constexpr int kAppendFlags = O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;

// A link planted at the name is removed, never followed, and the file made
// anew in its place; anything else but a regular file there is refused.
int OpenForAppend(const std::string& path) {
    int fd = ::open(path.c_str(), kAppendFlags, 0600);
    // O_EXCL makes the second open fail if something has taken the name again since the unlink.
    if (fd < 0 && errno == ELOOP && ::unlink(path.c_str()) == 0)
        fd = ::open(path.c_str(), kAppendFlags | O_EXCL, 0600);
    if (fd < 0)
        return -1;
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        // Set after close, which may change errno itself; ErrnoText treats this value separately.
        errno = EINVAL;
        return -1;
    }
    return fd;
}

// A line cut off by a crash must not swallow the next one.
bool EndsInLineFeed(int fd, off_t size) {
    char last = '\n';
    return size == 0 || (::pread(fd, &last, 1, size - 1) == 1 && last == '\n');
}

std::string ErrnoText(int error) {
    if (error == EINVAL)
        return FileErrorText(error);
    return vcl::IoErrorText(vcl::IoErrorFromErrno(error));
}

} // namespace

std::string HistoryFilePath() {
    return FileLocations().StateDir + "cadensend.log";
}

bool THistoryLog::Append(const TRunRecord& record, std::string& problem) const {
    try {
        EnsureFolder(FolderOf(path_));
    } catch (const vcl::EInOutError& error) {
        problem = error.what();
        return false;
    }
    const std::string line = FormatHistoryLine(record) + '\n';
    RotateFor(line.size());
    return Write(line, problem);
}

void THistoryLog::RotateFor(std::uint64_t lineSize) const {
    struct stat status {};
    // With a limit of 1000, a file of 950 bytes rotates for a line of 60 but not for one of 40. An
    // empty file stays, so a single line longer than the limit is still written. lstat looks at a
    // link itself, which is left to OpenForAppend.
    if (::lstat(path_.c_str(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_size == 0 ||
        static_cast<std::uint64_t>(status.st_size) + lineSize <= limit_)
        return;
    // The older generation moves first, or the second rename would overwrite it. The previous ".2"
    // is replaced, and a missing ".1" merely makes this rename fail.
    std::rename((path_ + ".1").c_str(), (path_ + ".2").c_str());
    std::rename(path_.c_str(), (path_ + ".1").c_str());
}

// One write, so that two programs appending at once do not mix their lines.
bool THistoryLog::Write(const std::string& line, std::string& problem) const {
    const int fd = OpenForAppend(path_);
    if (fd < 0) {
        problem = ErrnoText(errno);
        return false;
    }
    struct stat status {};
    // If the check itself fails, a line feed is put in front all the same; the empty line this may
    // leave is skipped by ParseHistoryLine.
    const bool whole = ::fstat(fd, &status) == 0 && EndsInLineFeed(fd, status.st_size);
    const bool written = WriteAll(fd, whole ? line : '\n' + line);
    // Saved before close can overwrite it. The message then names the write's error if the write
    // failed, and otherwise that of close.
    const int writeError = errno;
    const bool closed = ::close(fd) == 0;
    if (!written || !closed) {
        problem = ErrnoText(written ? errno : writeError);
        return false;
    }
    return true;
}

std::vector<TRunRecord> THistoryLog::Recent(std::size_t count) const {
    std::vector<TRunRecord> runs;
    for (const std::string& path : {path_ + ".2", path_ + ".1", path_})
        ReadRuns(path, runs);
    // Reversed before it is cut, so that resize drops the oldest runs.
    std::reverse(runs.begin(), runs.end());
    if (runs.size() > count)
        runs.resize(count);
    return runs;
}
