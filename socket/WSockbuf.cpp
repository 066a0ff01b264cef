#include "WSockbuf.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <utility>

namespace {

constexpr std::int32_t kDefaultBlockSize = 1514;

} // namespace

TBuffer::TBuffer(std::int32_t size) {
    SetCapacity(size);
}

TBuffer::~TBuffer() = default;

void TBuffer::SetCapacity(std::int32_t size) {
    if (size <= 0) {
        size = kDefaultBlockSize;
    }
    const bool bytesWaiting = Filled > Consumed;
    // Shrinking below the bytes written would drop data still waiting to be
    // sent, so the block never becomes smaller than Filled.
    if (bytesWaiting) {
        size = std::max(size, Filled);
    }
    if (size == Capacity) {
        return;
    }
    // Fresh memory is left uninitialised: every byte is written by Append
    // before it is read.
    auto fresh = std::make_unique_for_overwrite<std::uint8_t[]>(static_cast<std::size_t>(size));
    if (bytesWaiting) {
        std::memcpy(fresh.get(), Storage.get(), static_cast<std::size_t>(Filled));
    } else {
        Filled = 0;
        Consumed = 0;
    }
    Storage = std::move(fresh);
    Capacity = size;
}

std::int32_t TBuffer::Append(const void* data, std::int32_t length) {
    const std::int32_t room = Capacity - Filled;
    if (room <= 0 || length <= 0) {
        return 0;
    }
    const std::int32_t count = std::min(length, room);
    std::memcpy(Storage.get() + Filled, data, static_cast<std::size_t>(count));
    Filled += count;
    return count;
}

const std::uint8_t* TBuffer::PendingData(std::int32_t& count) const {
    const std::int32_t waiting = Filled - Consumed;
    if (waiting <= 0) {
        count = 0;
        return nullptr;
    }
    count = waiting;
    return Storage.get() + Consumed;
}

std::int32_t TBuffer::MarkSent(std::int32_t count) {
    const std::int32_t waiting = Filled - Consumed;
    if (waiting <= 0 || count <= 0) {
        return 0;
    }
    const std::int32_t n = std::min(count, waiting);
    Consumed += n;
    if (Consumed == Filled) {
        Filled = 0;
        Consumed = 0;
    }
    return n;
}
