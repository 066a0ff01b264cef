#pragma once

#include <cstdint>
#include <string>

// Short English text for a socket error number; "Not a WinSock error" for any
// number without one.
std::string WinsockErrorText(std::int32_t errorNumber);
