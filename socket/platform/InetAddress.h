// An IPv4 or IPv6 address as the resolver and the socket library hand it
// around, with its text forms and the socket address records built from it.
#pragma once

#include <cstdint>
#include <string>
#include <sys/socket.h>

namespace platform {

struct TInetAddress {
    std::int32_t family = 0; // AF_INET or AF_INET6; 0: none
    std::uint8_t bytes[16] = {};
};

bool operator==(const TInetAddress& a, const TInetAddress& b);

// A numeric address: dotted IPv4 as inet_addr reads it, or IPv6, also in
// brackets ("[::1]"). False for anything else, names included.
bool ParseInetAddress(const std::string& text, TInetAddress& address);
// The numeric text, IPv6 without brackets ("::1").
std::string InetAddressText(const TInetAddress& address);
// The address record for the socket calls; its length.
int MakeSockAddr(const TInetAddress& address, std::uint16_t portNetworkOrder, sockaddr_storage& record);
TInetAddress InetAddressOf(const sockaddr_storage& record);
std::uint16_t PortOf(const sockaddr_storage& record); // host order

} // namespace platform
