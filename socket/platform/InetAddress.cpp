/*
 * Converts a TInetAddress to and from numeric text and the socket address records of the system
 * calls. The bytes stay in network order throughout, an IPv4 address using the first four of the
 * sixteen, so each conversion of the address is a plain copy. The family decides how many bytes
 * count, and family 0 marks the absence of an address.
 */
#include "InetAddress.h"

#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>

namespace platform {

bool operator==(const TInetAddress& a, const TInetAddress& b) {
    // Bytes beyond the family's size are ignored: two IPv4 addresses match on four bytes, whatever
    // the other twelve hold.
    const std::size_t size = a.family == AF_INET6 ? 16 : 4;
    return a.family == b.family && std::memcmp(a.bytes, b.bytes, size) == 0;
}

bool ParseInetAddress(const std::string& text, TInetAddress& address) {
    address = TInetAddress{};
    std::string inner = text;
    if (inner.size() > 2 && inner.front() == '[' && inner.back() == ']') {
        inner = inner.substr(1, inner.size() - 2);
        if (inner.find(':') == std::string::npos)
            return false;
    }
    if (inner.find(':') != std::string::npos) {
        if (::inet_pton(AF_INET6, inner.c_str(), address.bytes) != 1)
            return false;
        address.family = AF_INET6;
        return true;
    }
    // inet_addr also takes short forms, so "127.1" gives 127.0.0.1.
    const in_addr_t v4 = ::inet_addr(inner.c_str());
    if (v4 == INADDR_NONE || inner.empty())
        return false;
    address.family = AF_INET;
    std::memcpy(address.bytes, &v4, 4);
    return true;
}

std::string InetAddressText(const TInetAddress& address) {
    char text[INET6_ADDRSTRLEN] = {};
    if (address.family != AF_INET && address.family != AF_INET6)
        return {};
    ::inet_ntop(address.family, address.bytes, text, sizeof text);
    return text;
}

int MakeSockAddr(const TInetAddress& address, std::uint16_t portNetworkOrder, sockaddr_storage& record) {
    record = sockaddr_storage{};
    if (address.family == AF_INET6) {
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&record);
        v6->sin6_family = AF_INET6;
        v6->sin6_port = portNetworkOrder;
        std::memcpy(&v6->sin6_addr, address.bytes, 16);
        return sizeof(sockaddr_in6);
    }
    // A family other than AF_INET6 ends up here, so a default TInetAddress becomes the IPv4
    // wildcard 0.0.0.0.
    auto* v4 = reinterpret_cast<sockaddr_in*>(&record);
    v4->sin_family = AF_INET;
    v4->sin_port = portNetworkOrder;
    std::memcpy(&v4->sin_addr, address.bytes, 4);
    return sizeof(sockaddr_in);
}

// The port is not carried over; a record of another family gives family 0.
TInetAddress InetAddressOf(const sockaddr_storage& record) {
    TInetAddress address;
    if (record.ss_family == AF_INET6) {
        address.family = AF_INET6;
        std::memcpy(address.bytes, &reinterpret_cast<const sockaddr_in6*>(&record)->sin6_addr, 16);
    } else if (record.ss_family == AF_INET) {
        address.family = AF_INET;
        std::memcpy(address.bytes, &reinterpret_cast<const sockaddr_in*>(&record)->sin_addr, 4);
    }
    return address;
}

std::uint16_t PortOf(const sockaddr_storage& record) {
    if (record.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6*>(&record)->sin6_port);
    return ntohs(reinterpret_cast<const sockaddr_in*>(&record)->sin_port);
}

} // namespace platform
