// Bytes taken from a stream socket ahead of the caller. A caller that
// receives in small pieces (a data connection read 2 KiB at a time, a line
// read one byte at a time) would otherwise pay one system call for every
// piece and another to learn whether more is waiting. Internal to the
// platform layer.
#pragma once

#include <cstddef>
#include <memory>
#include <sys/types.h>

namespace platform::detail {

class ReceiveAhead {
public:
    // Requests of this size or more go straight to the caller's buffer.
    static constexpr std::size_t kCapacity = 64 * 1024;
    static constexpr std::size_t kDirectFrom = kCapacity / 2;

    std::size_t Buffered() const { return end_ - begin_; }

    // Moves up to length buffered bytes to the caller; returns the count.
    std::size_t Take(void* destination, std::size_t length);
    // Copies up to length buffered bytes without consuming them.
    std::size_t Peek(void* destination, std::size_t length) const;

    // Reads from the descriptor into the caller's buffer and, with the same
    // call, into the empty read-ahead store behind it; returns what the caller
    // got (recv's result and errno). Only when Buffered() is 0.
    ssize_t Fill(int fd, void* destination, std::size_t length);

private:
    std::unique_ptr<char[]> storage_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
};

} // namespace platform::detail
