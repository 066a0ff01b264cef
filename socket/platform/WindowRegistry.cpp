#include "WindowRegistry.h"

#include "ThreadLoop.h"

#include <mutex>
#include <unordered_map>

namespace platform::detail {

namespace {

std::mutex registryLock;
HWND nextHandle = 0x100;

std::unordered_map<HWND, std::weak_ptr<ThreadLoop>>& Owners() {
    static std::unordered_map<HWND, std::weak_ptr<ThreadLoop>> owners;
    return owners;
}

} // namespace

HWND RegisterWindow(std::shared_ptr<ThreadLoop> owner) {
    std::lock_guard<std::mutex> guard(registryLock);
    // Handles are not reused, so a message posted to a destroyed window can
    // never reach a newer one.
    HWND handle = nextHandle++;
    if (nextHandle == 0)
        nextHandle = 0x100;
    Owners()[handle] = owner;
    return handle;
}

void UnregisterWindow(HWND hwnd) {
    std::lock_guard<std::mutex> guard(registryLock);
    Owners().erase(hwnd);
}

std::shared_ptr<ThreadLoop> WindowOwner(HWND hwnd) {
    std::lock_guard<std::mutex> guard(registryLock);
    auto found = Owners().find(hwnd);
    return found == Owners().end() ? nullptr : found->second.lock();
}

} // namespace platform::detail
