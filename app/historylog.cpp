/*
 * Keeps the run history in a file of limited size with two older files behind it. An append makes
 * the folder, then rotates if needed, then opens the file by its path, so the line lands in the
 * new file after a rotation. Reading goes from the oldest file to the newest, so that one reversal
 * puts the newest run first. No file stays open between calls.
 */
#include "historylog.h"

#include "filelocations.h"
#include "historyline.h"
#include "vcl/IoError.h"
#include "writeall.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Keeps the slash at the end; a bare file name gives "./", the current folder.
std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "./" : path.substr(0, slash + 1);
}

// Runs in the order the file holds them.
void ReadRuns(const std::string& path, std::vector<TRunRecord>& runs) {
    // A file that is missing or cannot be opened yields no lines and so no runs, the normal case
    // before the first rotation.
    std::ifstream in(path, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        TRunRecord record;
        if (ParseHistoryLine(line, record))
            runs.push_back(record);
    }
}

// A line cut off by a crash must not swallow the next one.
bool EndsInLineFeed(int fd, off_t size) {
    char last = '\n';
    // An empty file needs no repair. A failed read counts as a cut-off line: the extra line feed
    // then makes at most an empty line, which ReadRuns skips.
    return size == 0 || (::pread(fd, &last, 1, size - 1) == 1 && last == '\n');
}

std::string ErrnoText(int error) {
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

// With a limit of 1048576, a file of 1048500 bytes is rotated for a line of 100 but not for one of
// 76. An empty file is never rotated, so a line longer than the limit is still written.
void THistoryLog::RotateFor(std::uint64_t lineSize) const {
    struct stat status {};
    if (::stat(path_.c_str(), &status) != 0 || status.st_size == 0 ||
        static_cast<std::uint64_t>(status.st_size) + lineSize <= limit_)
        return;
    // The older file moves first; in the other order the current file would replace ".1" before it
    // was kept. rename replaces an existing ".2".
    std::rename((path_ + ".1").c_str(), (path_ + ".2").c_str());
    std::rename(path_.c_str(), (path_ + ".1").c_str());
}

// One write, so that two programs appending at once do not mix their lines.
bool THistoryLog::Write(const std::string& line, std::string& problem) const {
    // Reading is needed for EndsInLineFeed, and O_APPEND puts the write at the end even if another
    // program has just added a line.
    const int fd = ::open(path_.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        problem = ErrnoText(errno);
        return false;
    }
    struct stat status {};
    const bool whole = ::fstat(fd, &status) == 0 && EndsInLineFeed(fd, status.st_size);
    const bool written = WriteAll(fd, whole ? line : '\n' + line);
    // Saved at once, because close can change errno.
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
    std::reverse(runs.begin(), runs.end());
    // Cut after the reversal, so the oldest runs are the ones left out.
    if (runs.size() > count)
        runs.resize(count);
    return runs;
}
