// Hidden windows: message receivers that belong to the thread that created
// them. A window has a procedure and one user word; messages posted to it are
// delivered on its thread by the message pump.
#pragma once

#include "PlatformTypes.h"

#include <cstdint>
#include <functional>
#include <string>

namespace platform {

using WNDPROC = LRESULT (*)(HWND, UINT, WPARAM, LPARAM);

struct WNDCLASS {
    std::string className;
    WNDPROC windowProc = nullptr;
    int windowExtraBytes = 0;
};

bool GetClassInfo(const std::string& className, WNDCLASS* out);
bool RegisterClass(const WNDCLASS& windowClass);

// Creates a hidden window of a registered class on the calling thread; 0 when
// the class is unknown.
HWND CreateWindowEx(const std::string& className);
bool DestroyWindow(HWND hwnd);
bool IsWindow(HWND hwnd);

// Window extra word 0 (the only one offered).
std::intptr_t SetWindowLong(HWND hwnd, int index, std::intptr_t value);
std::intptr_t GetWindowLong(HWND hwnd, int index);

LRESULT DefWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// A hidden window whose procedure is a bound method, for components that are
// not sockets.
struct TMessage {
    UINT Msg = 0;
    WPARAM WParam = 0;
    LPARAM LParam = 0;
    LRESULT Result = 0;
};
using TWndMethod = std::function<void(TMessage&)>;
HWND AllocateHWnd(TWndMethod method);
void DeallocateHWnd(HWND hwnd);

} // namespace platform
