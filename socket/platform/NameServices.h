// Blocking look-ups in the system's host, service and protocol databases.
// A failure sets the error returned by WSAGetLastError.
#pragma once

#include "InetAddress.h"

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// The first IPv4 address of the host, in network order.
bool gethostbyname(const std::string& name, std::uint32_t& firstAddress);
// Every address of the host in both families, in the resolver's order.
bool getaddrinfo_all(const std::string& name, std::vector<TInetAddress>& addresses);
// The service's port in network order; an empty protocol matches any.
bool getservbyname(const std::string& name, const std::string& protocol, std::uint16_t& portNetworkOrder);
bool getprotobyname(const std::string& name, int& protocolNumber);

} // namespace platform
