// Writing a download: pieces smaller than kGatheredWrite wait in memory and
// go to the file with the next piece in one call, so that a download that
// arrives in small pieces (TLS records, a slow link) is written in large ones.
// Each write also starts the disk's writing of what the file holds, so that
// the flush before the replacement takes the file's place (Commit) finds
// little left to wait for at the end of the transfer.
#include "LocalFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

// Starts writeback and returns at once; a file system that cannot (or need
// not) do it loses nothing by the refusal, so its answer is not looked at.
void StartWriteback(int fd) {
    (void)::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
}

} // namespace

bool TLocalFile::WriteAll(const void* data, std::int64_t length) {
    if (length <= 0)
        return true;
    if (gathered_ + length < kGatheredWrite) {
        if (!gather_)
            gather_ = std::make_unique_for_overwrite<char[]>(kGatheredWrite);
        std::memcpy(gather_.get() + gathered_, data, static_cast<std::size_t>(length));
        gathered_ += length;
        return true;
    }
    const std::int64_t waiting = gathered_;
    gathered_ = 0;
    const bool written =
        waiting == 0 ? WriteDirect(data, length) : WriteBoth(gather_.get(), waiting, data, length);
    if (written)
        StartWriteback(fd_);
    return written;
}

bool TLocalFile::FlushWrites() {
    const std::int64_t waiting = gathered_;
    gathered_ = 0;
    return waiting == 0 || fd_ < 0 || WriteDirect(gather_.get(), waiting);
}

bool TLocalFile::WriteDirect(const void* data, std::int64_t length) {
    const auto* bytes = static_cast<const char*>(data);
    std::int64_t done = 0;
    while (done < length) {
        const ssize_t put = ::write(fd_, bytes + done, static_cast<std::size_t>(length - done));
        if (put < 0) {
            if (errno == EINTR)
                continue;
            return false; // errno says why
        }
        if (put == 0) {
            errno = ENOSPC;
            return false;
        }
        done += put;
    }
    return true;
}

bool TLocalFile::WriteBoth(const void* first, std::int64_t firstLength, const void* second,
                           std::int64_t secondLength) {
    iovec parts[2] = {{const_cast<void*>(first), static_cast<std::size_t>(firstLength)},
                      {const_cast<void*>(second), static_cast<std::size_t>(secondLength)}};
    ssize_t put;
    do {
        put = ::writev(fd_, parts, 2);
    } while (put < 0 && errno == EINTR);
    if (put < 0)
        return false;
    if (put < firstLength)
        return WriteDirect(static_cast<const char*>(first) + put, firstLength - put) &&
               WriteDirect(second, secondLength);
    return WriteDirect(static_cast<const char*>(second) + (put - firstLength),
                       secondLength - (put - firstLength));
}
