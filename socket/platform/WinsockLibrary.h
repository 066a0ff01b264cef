// Start-up and clean-up of the socket library, counted per caller. Nothing
// has to be loaded here; the last clean-up stops the resolver thread.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

struct WSADATA {
    std::uint16_t wVersion = 0;
    std::uint16_t wHighVersion = 0;
    std::string szDescription;
};

// 0 on success; the requested version must be 1.1 (257) or later.
int WSAStartup(std::uint16_t versionRequested, WSADATA* data);
int WSACleanup();

} // namespace platform
