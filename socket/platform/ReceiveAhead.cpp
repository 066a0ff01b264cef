/*
 * Serves small stream reads from a private buffer so that several of them can cost one system
 * call. Fill reads past the caller's request into the buffer, and Take and Peek hand those bytes
 * out later.
 */
#include "ReceiveAhead.h"

#include <algorithm>
#include <cstring>
#include <sys/socket.h>
#include <sys/uio.h>

namespace platform::detail {

std::size_t ReceiveAhead::Take(void* destination, std::size_t length) {
    const std::size_t count = Peek(destination, length);
    begin_ += count;
    if (begin_ == end_)
        begin_ = end_ = 0;
    return count;
}

std::size_t ReceiveAhead::Peek(void* destination, std::size_t length) const {
    const std::size_t count = std::min(length, Buffered());
    if (count > 0)
        std::memcpy(destination, storage_.get() + begin_, count);
    return count;
}

// Call it only when the buffer is empty: bytes stored beyond the request overwrite storage_ from
// offset 0.
ssize_t ReceiveAhead::Fill(int fd, void* destination, std::size_t length) {
    if (length == 0 || length >= kDirectFrom)
        return ::recv(fd, destination, length, 0);
    if (!storage_)
        storage_ = std::make_unique_for_overwrite<char[]>(kCapacity);
    // The caller's part is filled first, straight from the kernel; only what
    // lies beyond it is copied a second time, later, by Take.
    iovec parts[2] = {{destination, length}, {storage_.get(), kCapacity}};
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = 2;
    const ssize_t got = ::recvmsg(fd, &message, 0);
    if (got <= 0)
        return got;
    const auto total = static_cast<std::size_t>(got);
    if (total <= length)
        return got;
    begin_ = 0;
    // With length 4 and 10 bytes read, the caller gets 4 and 6 stay buffered.
    end_ = total - length;
    return static_cast<ssize_t>(length);
}

} // namespace platform::detail
