#include "LocalFile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string ErrnoText(const std::string& name, int error) {
    return name + ": " + std::strerror(error);
}

// Opening anything but a regular file can wait for ever (a FIFO without a
// peer, a terminal, some devices) or read and write something that is no
// file's content.
std::string NotRegularCause(mode_t mode) {
    if (S_ISREG(mode))
        return {};
    const char* kind = S_ISDIR(mode)    ? "a directory"
                       : S_ISFIFO(mode) ? "a FIFO"
                       : S_ISCHR(mode)  ? "a character device"
                       : S_ISBLK(mode)  ? "a block device"
                       : S_ISSOCK(mode) ? "a socket"
                                        : "of an unknown kind";
    return std::string("not a regular file (") + kind + ")";
}

void SetError(std::string* error, const std::string& text) {
    if (error != nullptr)
        *error = text;
}

// The share flags say what other openers may do while we hold the file.
// Advisory locks only know "nobody else" (exclusive) and "others may read"
// (shared), so deny-read, which lets others write, is approximated by a
// shared lock: it keeps out exclusive openers and still admits shared ones.
int LockFor(std::uint16_t shareFlags) {
    switch (shareFlags) {
    case 32:
    case 48:
        return LOCK_SH;
    case 64:
        return 0;
    default:
        return LOCK_EX;
    }
}

bool TakeLock(int fd, std::uint16_t shareFlags, std::string* error) {
    const int kind = LockFor(shareFlags);
    if (kind == 0)
        return true;
    int result;
    do {
        result = ::flock(fd, kind | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result == 0)
        return true;
    if (errno == EWOULDBLOCK)
        SetError(error, "locked by another program");
    else
        SetError(error, std::strerror(errno));
    return false;
}

int OpenRetrying(const std::string& name, int flags, mode_t mode = 0) {
    int fd;
    do {
        fd = ::open(name.c_str(), flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// The system cuts a name at its first NUL byte: such a name would reach a
// different file than the one it spells out.
bool UsableName(const std::string& name, std::string* error) {
    if (name.find('\0') == std::string::npos)
        return true;
    SetError(error, std::strerror(EINVAL));
    return false;
}

// An existing regular file (or a link to one), locked for the share flags.
// The entry is judged before the open, so a FIFO is never opened at all; the
// open itself does not wait, and what it reached is judged again, in case the
// entry was swapped in between.
int OpenRegularLocked(const std::string& name, int flags, std::uint16_t shareFlags, std::string* error,
                      struct stat* opened) {
    if (!UsableName(name, error))
        return -1;
    struct stat entry {};
    if (::stat(name.c_str(), &entry) != 0) {
        SetError(error, std::strerror(errno));
        return -1;
    }
    std::string cause = NotRegularCause(entry.st_mode);
    if (!cause.empty()) {
        SetError(error, cause);
        return -1;
    }
    const int fd = OpenRetrying(name, flags | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        SetError(error, std::strerror(errno));
        return -1;
    }
    if (::fstat(fd, opened) != 0)
        cause = std::strerror(errno);
    else
        cause = NotRegularCause(opened->st_mode);
    if (cause.empty() && ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)
        cause = std::strerror(errno);
    if (!cause.empty()) {
        ::close(fd);
        SetError(error, cause);
        return -1;
    }
    if (!TakeLock(fd, shareFlags, error)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The umask without changing it (changing it, even briefly, would race with
// other threads creating files).
mode_t CurrentUmask() {
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "Umask:") {
            unsigned value = 0;
            if (status >> std::oct >> value)
                return static_cast<mode_t>(value);
            break;
        }
        status.ignore(4096, '\n');
    }
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return mask;
}

std::string DirectoryOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Judged for the effective user, as an open for writing would be, but without
// opening: that would wake whoever watches the file for writers closing it.
bool MayWrite(const std::string& name, std::string* error) {
    if (::faccessat(AT_FDCWD, name.c_str(), W_OK, AT_EACCESS) == 0)
        return true;
    SetError(error, std::strerror(errno));
    return false;
}

// An existing file that others hold with a conflicting lock must not be
// replaced behind their back; the check holds the lock only for a moment.
bool TargetLockAvailable(const std::string& target, std::uint16_t shareFlags, std::string* error) {
    if (LockFor(shareFlags) == 0)
        return true;
    const int fd = OpenRetrying(target, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return true; // unreadable to us: nothing to test the lock with
    const bool ok = TakeLock(fd, shareFlags, error);
    ::close(fd);
    return ok;
}

} // namespace

TLocalFile::TLocalFile(int fd, std::string name, std::string temporaryName)
    : fd_(fd), name_(std::move(name)), temporaryName_(std::move(temporaryName)) {}

TLocalFile::~TLocalFile() {
    // A file written in place (a resumed download) keeps what it was given.
    if (temporaryName_.empty())
        FlushWrites();
    Discard();
}

void TLocalFile::CloseDescriptor() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

std::unique_ptr<TLocalFile> TLocalFile::OpenForReading(const std::string& name, std::uint16_t shareFlags,
                                                       std::string* error) {
    struct stat opened {};
    const int fd = OpenRegularLocked(name, O_RDONLY, shareFlags, error, &opened);
    if (fd < 0)
        return nullptr;
    std::unique_ptr<TLocalFile> file(new TLocalFile(fd, name, {}));
    file->opened_ = opened;
    return file;
}

std::unique_ptr<TLocalFile> TLocalFile::OpenForWritingAt(const std::string& name, std::int64_t offset,
                                                         std::uint16_t shareFlags, std::string* error) {
    struct stat opened {};
    const int fd = OpenRegularLocked(name, O_WRONLY, shareFlags, error, &opened);
    if (fd < 0)
        return nullptr;
    std::unique_ptr<TLocalFile> file(new TLocalFile(fd, name, {}));
    file->opened_ = opened;
    if (!file->SeekTo(offset)) {
        SetError(error, std::strerror(errno));
        return nullptr;
    }
    return file;
}

std::unique_ptr<TLocalFile> TLocalFile::CreateReplacement(const std::string& name, std::uint16_t shareFlags,
                                                          std::string* error) {
    if (!UsableName(name, error))
        return nullptr;
    std::string target = name;
    Attributes attributes;
    attributes.mode = 0666 & ~CurrentUmask();
    struct stat existing {};
    if (::stat(name.c_str(), &existing) == 0) {
        const std::string cause = NotRegularCause(existing.st_mode);
        if (!cause.empty()) {
            SetError(error, cause);
            return nullptr;
        }
        if (!MayWrite(name, error) || !TargetLockAvailable(name, shareFlags, error))
            return nullptr;
        // Through a symbolic link the file it names is replaced, not the link.
        if (char* resolved = ::realpath(name.c_str(), nullptr)) {
            target = resolved;
            std::free(resolved);
        }
        attributes.keepOwner = true;
        attributes.uid = existing.st_uid;
        attributes.gid = existing.st_gid;
        attributes.mode = existing.st_mode & 07777;
    }
    std::string pattern = DirectoryOf(target) + "/." + BaseOf(target) + ".XXXXXX";
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) {
        SetError(error, std::strerror(errno));
        return nullptr;
    }
    std::unique_ptr<TLocalFile> file(new TLocalFile(fd, target, pattern));
    file->attributes_ = attributes;
    if (!TakeLock(fd, shareFlags, error))
        return nullptr;
    return file;
}

std::int64_t TLocalFile::Read(void* buffer, std::int64_t length) {
    auto* bytes = static_cast<char*>(buffer);
    std::int64_t total = 0;
    while (total < length) {
        const ssize_t got = ::read(fd_, bytes + total, static_cast<std::size_t>(length - total));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return total > 0 ? total : -1; // the next read reports the error
        }
        if (got == 0)
            break;
        total += got;
    }
    return total;
}

bool TLocalFile::SeekTo(std::int64_t offset) {
    return offset >= 0 && ::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) == static_cast<off_t>(offset);
}

std::int64_t TLocalFile::Position() const {
    return static_cast<std::int64_t>(::lseek(fd_, 0, SEEK_CUR));
}

bool TLocalFile::Commit(std::string* error) {
    if (!FlushWrites()) {
        SetError(error, ErrnoText(name_, errno));
        return false;
    }
    if (temporaryName_.empty())
        return true;
    if (::fdatasync(fd_) != 0) {
        SetError(error, ErrnoText(name_, errno));
        return false;
    }
    if (!GiveAttributes(error) || !TargetStillReplaceable(error))
        return false;
    if (::rename(temporaryName_.c_str(), name_.c_str()) != 0) {
        SetError(error, ErrnoText(name_, errno));
        return false;
    }
    temporaryName_.clear();
    CloseDescriptor();
    return true;
}

// What took the target's name while the download ran is judged as the
// target was at the start: only a regular file is replaced.
bool TLocalFile::TargetStillReplaceable(std::string* error) const {
    struct stat now {};
    if (::stat(name_.c_str(), &now) != 0)
        return true;
    const std::string cause = NotRegularCause(now.st_mode);
    if (cause.empty())
        return true;
    SetError(error, name_ + ": " + cause);
    return false;
}

std::string TLocalFile::ChangedSinceOpen() const {
    struct stat now {};
    if (::fstat(fd_, &now) != 0)
        return std::strerror(errno);
    if (now.st_size != opened_.st_size)
        return "the file changed while it was read (" + std::to_string(opened_.st_size) +
               " bytes when opened, " + std::to_string(now.st_size) + " at the end)";
    if (now.st_mtim.tv_sec != opened_.st_mtim.tv_sec || now.st_mtim.tv_nsec != opened_.st_mtim.tv_nsec)
        return "the file changed while it was read (written again since it was opened)";
    return {};
}

// The mode comes last: a change of owner clears the set-ID bits.
bool TLocalFile::GiveAttributes(std::string* error) {
    mode_t mode = attributes_.mode;
    if (attributes_.keepOwner)
        mode &= ~KeepOwner();
    if (::fchmod(fd_, mode) != 0) {
        SetError(error, ErrnoText(name_, errno));
        return false;
    }
    return true;
}

// Gives the replacement the old owner and group, or as much of them as this
// process may; returns the set-ID bits that must not survive what was lost.
mode_t TLocalFile::KeepOwner() {
    ownershipNote_.clear();
    struct stat now {};
    if (::fstat(fd_, &now) != 0)
        now.st_uid = static_cast<uid_t>(-1);
    const bool ownerSame = now.st_uid == attributes_.uid;
    const bool groupSame = now.st_gid == attributes_.gid;
    if ((ownerSame && groupSame) || ::fchown(fd_, attributes_.uid, attributes_.gid) == 0)
        return 0;
    const int why = errno;
    const bool groupKept = groupSame || ::fchown(fd_, static_cast<uid_t>(-1), attributes_.gid) == 0;
    std::string lost = ownerSame ? "" : "owner " + std::to_string(attributes_.uid);
    if (!groupKept)
        lost += (lost.empty() ? "group " : " and group ") + std::to_string(attributes_.gid);
    ownershipNote_ = "the replacement of " + name_ + " could not keep " + lost + ": " + std::strerror(why);
    return (ownerSame ? 0 : S_ISUID) | (groupKept ? 0 : S_ISGID);
}

void TLocalFile::Discard() {
    gathered_ = 0;
    if (!temporaryName_.empty()) {
        ::unlink(temporaryName_.c_str());
        temporaryName_.clear();
    }
    CloseDescriptor();
}

std::int64_t LocalFileSize(const std::string& name) {
    if (!UsableName(name, nullptr))
        return -1;
    struct stat entry {};
    if (::stat(name.c_str(), &entry) != 0)
        return -1;
    return static_cast<std::int64_t>(entry.st_size);
}
