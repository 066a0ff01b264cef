/*
 * Owns one descriptor from the constructor until Close or the destructor; -1 means that none is
 * held.
 */
#include "vcl/ReadWriteFile.h"

#include "vcl/IoError.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vcl {

TReadWriteFile::TReadWriteFile(const std::string& path) {
    fd_ = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd_ < 0)
        RaiseLastIoError();
}

TReadWriteFile::~TReadWriteFile() {
    if (fd_ >= 0)
        ::close(fd_);
}

std::int64_t TReadWriteFile::Size() const {
    struct stat info {};
    if (::fstat(fd_, &info) != 0)
        RaiseLastIoError();
    return static_cast<std::int64_t>(info.st_size);
}

void TReadWriteFile::Close() {
    const int fd = fd_;
    // Cleared before closing, so the destructor cannot close the same number again after a failed
    // close raises.
    fd_ = -1;
    if (fd >= 0 && ::close(fd) != 0)
        RaiseLastIoError();
}

} // namespace vcl
