/*
 * Reads a local file for an upload, or collects a download in a temporary file that replaces the
 * target at the end. One class plays both parts, and a non-empty temporary_ marks a replacement
 * still to be committed. A download goes through CreateReplacement, WriteAll and Commit;
 * destruction without a successful Commit discards the temporary file. An upload goes through
 * OpenForReading and Read, and ChangedSinceOpen then compares the file with the state recorded by
 * the constructor.
 */
#include "SftpLocalFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string KindOf(mode_t mode) {
    if (S_ISDIR(mode))
        return "not a regular file (a directory)";
    if (S_ISFIFO(mode))
        return "not a regular file (a FIFO)";
    if (S_ISSOCK(mode))
        return "not a regular file (a socket)";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "not a regular file (a device)";
    return "not a regular file";
}

// "/a/b" gives "/a", "/b" gives "/", and a bare "b" gives ".".
std::string FolderOf(const std::string& name) {
    const std::size_t slash = name.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : name.substr(0, slash);
}

std::string BaseOf(const std::string& name) {
    const std::size_t slash = name.rfind('/');
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

// The mask can only be read by setting it, so it is put back at once. A mask of 022 gives 0644.
mode_t DefaultMode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

} // namespace

TSftpLocalFile::TSftpLocalFile(int fd, std::string name, std::string temporary)
    : fd_(fd), name_(std::move(name)), temporary_(std::move(temporary)) {
    ::fstat(fd_, &opened_);
}

TSftpLocalFile::~TSftpLocalFile() {
    Discard();
}

std::unique_ptr<TSftpLocalFile> TSftpLocalFile::OpenForReading(const std::string& name, std::string* error) {
    // O_NONBLOCK: opening a FIFO must not wait for a writer before it is refused.
    const int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *error = std::strerror(errno);
        return nullptr;
    }
    // The check is made on the open descriptor, so it holds for the very file that will be read,
    // whatever happens to the name meanwhile.
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        *error = KindOf(info.st_mode);
        ::close(fd);
        return nullptr;
    }
    ::fcntl(fd, F_SETFL, 0);
    return std::unique_ptr<TSftpLocalFile>(new TSftpLocalFile(fd, name, ""));
}

std::unique_ptr<TSftpLocalFile> TSftpLocalFile::CreateReplacement(const std::string& name,
                                                                  std::string* error) {
    struct stat target {};
    mode_t mode = DefaultMode();
    if (::stat(name.c_str(), &target) == 0) {
        if (!S_ISREG(target.st_mode)) {
            *error = KindOf(target.st_mode);
            return nullptr;
        }
        // The rename in Commit needs write permission on the folder only; without this test a
        // read-only target would be replaced.
        if (::access(name.c_str(), W_OK) != 0) {
            *error = std::strerror(errno);
            return nullptr;
        }
        mode = target.st_mode & 07777;
    }
    // The same folder means the same file system, which rename needs. "/d/a.txt" becomes
    // "/d/.a.txt.cadensend-XXXXXX", and mkostemp overwrites the X's in this very string.
    std::string temporary = FolderOf(name) + "/." + BaseOf(name) + ".cadensend-XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        *error = std::strerror(errno);
        return nullptr;
    }
    std::unique_ptr<TSftpLocalFile> file(new TSftpLocalFile(fd, name, temporary));
    // mkostemp creates the file for its owner alone; the final mode waits here until Commit
    // applies it.
    file->mode_ = mode;
    return file;
}

std::int64_t TSftpLocalFile::Read(void* buffer, std::int64_t length) {
    for (;;) {
        const ssize_t got = ::read(fd_, buffer, static_cast<std::size_t>(length));
        if (got >= 0 || errno != EINTR)
            return got;
    }
}

// A write may take only part of the data, so the loop goes on from where the last one stopped.
bool TSftpLocalFile::WriteAll(const void* data, std::int64_t length) {
    const char* from = static_cast<const char*>(data);
    while (length > 0) {
        const ssize_t wrote = ::write(fd_, from, static_cast<std::size_t>(length));
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            return false;
        from += wrote;
        length -= wrote;
    }
    return true;
}

bool TSftpLocalFile::Commit(std::string* error) {
    if (temporary_.empty())
        return true;
    // The order matters: data reaches the disk and the mode is set before the name changes, so the
    // target never points at unflushed contents or shows the temporary mode. On failure temporary_
    // stays set, and Discard removes the file.
    if (::fsync(fd_) != 0 || ::fchmod(fd_, mode_) != 0 || ::rename(temporary_.c_str(), name_.c_str()) != 0) {
        *error = std::strerror(errno);
        return false;
    }
    temporary_.clear();
    return true;
}

// Both fields are reset once handled, so a further call, such as the destructor's, does nothing.
void TSftpLocalFile::Discard() {
    if (!temporary_.empty()) {
        ::unlink(temporary_.c_str());
        temporary_.clear();
    }
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

std::string TSftpLocalFile::ChangedSinceOpen() const {
    struct stat now {};
    // Asked by name, not by descriptor: a descriptor would go on describing the old file after it
    // was removed or replaced.
    if (::stat(name_.c_str(), &now) != 0)
        return "it was removed";
    if (now.st_size != opened_.st_size)
        return "its size changed from " + std::to_string(opened_.st_size) + " to " +
               std::to_string(now.st_size) + " bytes";
    // Catches a rewrite that kept the same size.
    if (now.st_mtim.tv_sec != opened_.st_mtim.tv_sec || now.st_mtim.tv_nsec != opened_.st_mtim.tv_nsec)
        return "it was modified";
    return "";
}
