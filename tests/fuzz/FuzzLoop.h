// Running the calling thread's message loop from a fuzz target.
#pragma once

#include "Messages.h"
#include "TickCount.h"

#include <cstdint>
#include <functional>

namespace fuzz {

// Runs the loop until done() holds; false when guardMs pass first. The guard
// only catches hangs: on a loaded machine it must be far above any normal
// wait.
inline bool PumpUntil(const std::function<bool()>& done, std::uint32_t guardMs) {
    const std::uint32_t start = platform::GetTickCount();
    while (!done()) {
        const std::uint32_t spent = platform::GetTickCount() - start;
        if (spent >= guardMs)
            return false;
        platform::WaitMessage(guardMs - spent < 10 ? guardMs - spent : 10);
        platform::PumpMessages();
    }
    return true;
}

constexpr std::uint32_t kHangGuardMs = 10000;

} // namespace fuzz
