#pragma once

#include <cstdint>
#include <memory>

// One block of a socket's send chain: a straight run of Capacity bytes, of
// which [Consumed, Filled) still wait to be sent. Space freed at the front is
// reused only once the block has been emptied completely.
class TBuffer {
public:
    explicit TBuffer(std::int32_t size);
    ~TBuffer();

    TBuffer(const TBuffer&) = delete;
    TBuffer& operator=(const TBuffer&) = delete;

    void SetCapacity(std::int32_t size);
    std::int32_t Append(const void* data, std::int32_t length);
    const std::uint8_t* PendingData(std::int32_t& count) const;
    std::int32_t MarkSent(std::int32_t count);

    std::unique_ptr<std::uint8_t[]> Storage;
    std::int32_t Capacity = 0;
    std::int32_t Filled = 0;
    std::int32_t Consumed = 0;
};
