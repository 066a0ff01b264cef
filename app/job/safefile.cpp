/*
 * Replaces files through a temporary file and a rename, and reads files only after checking what
 * was actually opened. The kind of file is tested on the open descriptor rather than on the path,
 * so swapping the name afterwards changes nothing. Results travel as errno values, which
 * WriteFileSafelyOrRaise puts back into errno before raising.
 */
#include "safefile.h"

#include "vcl/IoError.h"
#include "writeall.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    // "/state" belongs to "/", where the plain cut would give an empty string.
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The rename is only as lasting as the folder's entry of it.
void SyncFolder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

int Fail(int fd, const std::string& temporary) {
    // Saved first, because close and unlink may overwrite errno.
    const int error = errno;
    if (fd >= 0)
        ::close(fd);
    ::unlink(temporary.c_str());
    return error;
}

} // namespace

int WriteFileSafely(const std::string& path, const std::string& bytes, mode_t mode) {
    const std::string folder = FolderOf(path);
    // "/etc/app.conf" gives "/etc/.app.conf.XXXXXX". It shares the folder because rename cannot
    // cross file systems, and mkostemp fills in the X's in place.
    std::string temporary = folder + "/." + NameOf(path) + ".XXXXXX";
    // mkostemp creates with O_EXCL, which never follows a link.
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return errno;
    // fchmod sets the mode exactly, whatever the umask. The sync comes before the rename, so that
    // the final name does not reach the disk ahead of its content.
    if (::fchmod(fd, mode) != 0 || !WriteAll(fd, bytes) || ::fsync(fd) != 0)
        return Fail(fd, temporary);
    // After a failed close the descriptor must not be closed again, hence the -1.
    if (::close(fd) != 0)
        return Fail(-1, temporary);
    if (::rename(temporary.c_str(), path.c_str()) != 0)
        return Fail(-1, temporary);
    SyncFolder(folder);
    return 0;
}

void WriteFileSafelyOrRaise(const std::string& path, const std::string& bytes, mode_t mode) {
    const int error = WriteFileSafely(path, bytes, mode);
    if (error != 0) {
        errno = error;
        vcl::RaiseLastIoError();
    }
}

// O_NONBLOCK: a FIFO planted at the name must not hold the open up.
int OpenFileSafely(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        // When fstat itself fails, the zeroed status is no folder, so the result is EINVAL.
        const int error = S_ISDIR(status.st_mode) ? EISDIR : EINVAL;
        ::close(fd);
        errno = error;
        return -1;
    }
    // Non-blocking mode was needed only for the open; callers get a descriptor that reads
    // normally.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

int ReadFileSafely(const std::string& path, std::string& bytes) {
    const int fd = OpenFileSafely(path);
    if (fd < 0)
        return errno;
    std::string content;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            const int error = errno;
            ::close(fd);
            return error;
        }
        if (got == 0)
            break;
        content.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    // Assigned only after a complete read, so on an error the caller's string is untouched.
    bytes = std::move(content);
    return 0;
}

std::string FileErrorText(int error) {
    if (error == ELOOP)
        return "it is a symbolic link, which is not followed";
    if (error == EINVAL)
        return "it is not a regular file";
    return std::strerror(error);
}
