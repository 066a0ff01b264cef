#include "SocketTable.h"

#include <climits>
#include <mutex>
#include <unordered_map>

namespace platform::detail {

namespace {

std::mutex tableLock;
SOCKET nextHandle = 1000;

std::unordered_map<SOCKET, std::unique_ptr<SocketEntry>>& Table() {
    static std::unordered_map<SOCKET, std::unique_ptr<SocketEntry>> table;
    return table;
}

} // namespace

SOCKET AddSocket(int fd, bool stream) {
    auto entry = std::make_unique<SocketEntry>();
    entry->fd = fd;
    entry->stream = stream;
    entry->connected = !stream;
    std::lock_guard<std::mutex> guard(tableLock);
    // Handles are not the descriptors: the kernel reuses a descriptor number at
    // once, and a notification still queued for a closed socket must not be
    // taken for one of its successor.
    do {
        nextHandle = nextHandle == INT_MAX ? 1000 : nextHandle + 1;
    } while (Table().count(nextHandle) != 0);
    entry->handle = nextHandle;
    Table()[nextHandle] = std::move(entry);
    return nextHandle;
}

SocketEntry* FindSocket(SOCKET handle) {
    std::lock_guard<std::mutex> guard(tableLock);
    auto found = Table().find(handle);
    return found == Table().end() ? nullptr : found->second.get();
}

std::unique_ptr<SocketEntry> RemoveSocket(SOCKET handle) {
    std::lock_guard<std::mutex> guard(tableLock);
    auto found = Table().find(handle);
    if (found == Table().end())
        return nullptr;
    std::unique_ptr<SocketEntry> entry = std::move(found->second);
    Table().erase(found);
    return entry;
}

} // namespace platform::detail
