/*
 * Keeps hidden windows as records held by the loop of the thread that creates them. Creation
 * registers a handle for that loop and then adds the record; destruction undoes both. A window's
 * user word is reached through the calling thread's loop, so another thread's handle is treated
 * there as unknown, while IsWindow asks for the owner instead. The class table is shared by
 * threads and guarded by classLock.
 */
#include "HiddenWindows.h"

#include "ThreadLoop.h"
#include "WindowRegistry.h"

#include <memory>
#include <mutex>
#include <unordered_map>

namespace platform {

using detail::ThreadLoop;
using detail::WindowRecord;

namespace {

std::mutex classLock;
std::unordered_map<std::string, WNDCLASS>& Classes() {
    static std::unordered_map<std::string, WNDCLASS> classes;
    return classes;
}

HWND CreateWithProc(detail::WindowProc proc) {
    auto record = std::make_shared<WindowRecord>();
    record->handle = detail::RegisterWindow(ThreadLoop::CurrentShared());
    record->proc = std::move(proc);
    // Copied out because record is moved away on the next line.
    const HWND handle = record->handle;
    ThreadLoop::Current().AddWindow(std::move(record));
    return handle;
}

std::shared_ptr<WindowRecord> LocalWindow(HWND hwnd) {
    if (hwnd == 0)
        return nullptr;
    return ThreadLoop::Current().FindWindow(hwnd);
}

} // namespace

bool GetClassInfo(const std::string& className, WNDCLASS* out) {
    std::lock_guard<std::mutex> guard(classLock);
    auto found = Classes().find(className);
    if (found == Classes().end())
        return false;
    if (out != nullptr)
        *out = found->second;
    return true;
}

bool RegisterClass(const WNDCLASS& windowClass) {
    if (windowClass.className.empty() || windowClass.windowProc == nullptr)
        return false;
    std::lock_guard<std::mutex> guard(classLock);
    // emplace leaves an existing class alone, so a second registration under the same name returns
    // false and the first procedure stays.
    return Classes().emplace(windowClass.className, windowClass).second;
}

HWND CreateWindowEx(const std::string& className) {
    WNDCLASS windowClass;
    if (!GetClassInfo(className, &windowClass))
        return 0;
    return CreateWithProc(windowClass.windowProc);
}

bool DestroyWindow(HWND hwnd) {
    if (!LocalWindow(hwnd))
        return false; // only the owning thread may destroy a window
    ThreadLoop::Current().RemoveWindow(hwnd);
    detail::UnregisterWindow(hwnd);
    return true;
}

bool IsWindow(HWND hwnd) {
    return detail::WindowOwner(hwnd) != nullptr;
}

// Returns the previous value. A 0 can also mean a window of another thread or an index other than
// 0, so it does not prove failure.
std::intptr_t SetWindowLong(HWND hwnd, int index, std::intptr_t value) {
    auto window = LocalWindow(hwnd);
    if (!window || index != 0)
        return 0;
    const std::intptr_t old = window->userData;
    window->userData = value;
    return old;
}

std::intptr_t GetWindowLong(HWND hwnd, int index) {
    auto window = LocalWindow(hwnd);
    if (!window || index != 0)
        return 0;
    return window->userData;
}

LRESULT DefWindowProc(HWND, UINT, WPARAM, LPARAM) {
    return 0;
}

HWND AllocateHWnd(TWndMethod method) {
    // Copies of the procedure share this one method object, so state the method carries is not
    // duplicated.
    auto shared = std::make_shared<TWndMethod>(std::move(method));
    return CreateWithProc([shared](HWND, UINT msg, WPARAM wParam, LPARAM lParam) -> LRESULT {
        TMessage message{msg, wParam, lParam, 0};
        (*shared)(message);
        return message.Result;
    });
}

void DeallocateHWnd(HWND hwnd) {
    DestroyWindow(hwnd);
}

} // namespace platform
