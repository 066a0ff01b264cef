/*
 * Runs blocking look-ups through the C library and turns their failures into Winsock error
 * numbers. Results are copied out before the library's memory is released, so callers own what
 * they get. On failure the caller's number is left untouched, but an address list has already been
 * emptied.
 */
#include "NameServices.h"

#include "LocalhostNames.h"
#include "WinsockErrors.h"

#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <vector>

namespace platform {

bool gethostbyname(const std::string& name, std::uint32_t& firstAddress) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // Without a socket type the resolver would list the same address once per type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int result = getaddrinfo(name.c_str(), nullptr, &hints, &found);
    if (result != 0) {
        // errno goes along because the resolver may report a system error whose reason is found
        // only there.
        WSASetLastError(ResolverErrorToWinsock(result, errno));
        return false;
    }
    firstAddress = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
    freeaddrinfo(found);
    return true;
}

bool getaddrinfo_all(const std::string& name, std::vector<TInetAddress>& addresses) {
    addresses.clear();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int result = getaddrinfo(name.c_str(), nullptr, &hints, &found);
    const bool localhost = IsLocalhostName(name);
    // A localhost name succeeds even when the resolver fails; the loopbacks added below then form
    // the whole list.
    if (result != 0 && !localhost) {
        WSASetLastError(ResolverErrorToWinsock(result, errno));
        return false;
    }
    // After a failure there is no result list to walk or free, so the loop starts at null.
    for (addrinfo* a = result == 0 ? found : nullptr; a != nullptr; a = a->ai_next) {
        sockaddr_storage record{};
        std::memcpy(&record, a->ai_addr, a->ai_addrlen);
        addresses.push_back(InetAddressOf(record));
    }
    if (result == 0)
        freeaddrinfo(found);
    if (localhost)
        AddMissingLoopbacks(addresses);
    return true;
}

bool getservbyname(const std::string& name, const std::string& protocol, std::uint16_t& portNetworkOrder) {
    servent entry{};
    servent* found = nullptr;
    std::vector<char> scratch(1024);
    const char* proto = protocol.empty() ? nullptr : protocol.c_str();
    // An unknown service can return 0 with a null result, so both are tested. The entry's strings
    // live in scratch.
    if (getservbyname_r(name.c_str(), proto, &entry, scratch.data(), scratch.size(), &found) != 0 ||
        found == nullptr) {
        WSASetLastError(WSANO_DATA);
        return false;
    }
    // s_port is an int already in network order; narrowing it keeps the port, and no byte swap is
    // due.
    portNetworkOrder = static_cast<std::uint16_t>(found->s_port);
    return true;
}

bool getprotobyname(const std::string& name, int& protocolNumber) {
    protoent entry{};
    protoent* found = nullptr;
    std::vector<char> scratch(1024);
    if (getprotobyname_r(name.c_str(), &entry, scratch.data(), scratch.size(), &found) != 0 ||
        found == nullptr) {
        WSASetLastError(WSANO_DATA);
        return false;
    }
    protocolNumber = found->p_proto;
    return true;
}

} // namespace platform
