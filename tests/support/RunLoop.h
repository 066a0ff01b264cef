// Runs the calling thread's message loop in tests: socket notifications,
// posted messages and the FTP client's own messages are handled on the test's
// thread, which sleeps in the kernel between them.
#pragma once

#include "Messages.h"
#include "TickCount.h"

#include <cstdint>
#include <functional>

namespace testloop {

// Runs the loop until done() holds; false when the hang guard passes first.
inline bool RunUntil(const std::function<bool()>& done, std::uint32_t timeoutMs = 15000) {
    const std::uint32_t start = platform::GetTickCount();
    while (!done()) {
        const std::uint32_t spent = platform::GetTickCount() - start;
        if (spent >= timeoutMs)
            return false;
        platform::WaitMessage(timeoutMs - spent);
        platform::PumpMessages();
    }
    return true;
}

// Runs the loop for a while, for checks that something does NOT happen.
inline void RunFor(std::uint32_t ms) {
    RunUntil([] { return false; }, ms);
}

} // namespace testloop
