// Blocking look-ups in the system's host, service and protocol databases.
// A failure sets the error returned by WSAGetLastError.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// The first IPv4 address of the host, in network order.
bool gethostbyname(const std::string& name, std::uint32_t& firstAddress);
// The service's port in network order; an empty protocol matches any.
bool getservbyname(const std::string& name, const std::string& protocol, std::uint16_t& portNetworkOrder);
bool getprotobyname(const std::string& name, int& protocolNumber);

} // namespace platform
