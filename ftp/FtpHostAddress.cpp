#include "FtpHostAddress.h"

#include <arpa/inet.h>
#include <netinet/in.h>

namespace {

bool ValidPort(const std::string& port) {
    if (port.empty() || port.size() > 5)
        return false;
    long value = 0;
    for (const char c : port) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    return value >= 1 && value <= 65535;
}

bool IsIpv6Address(const std::string& text) {
    in6_addr address{};
    return ::inet_pton(AF_INET6, text.c_str(), &address) == 1;
}

// "[v6]" or "[v6]:port".
bool ParseBracketed(const std::string& text, THostAddress& address) {
    const std::size_t close = text.find(']');
    if (close == std::string::npos)
        return false;
    const std::string host = text.substr(1, close - 1);
    const std::string rest = text.substr(close + 1);
    if (!IsIpv6Address(host))
        return false;
    if (rest.empty()) {
        address = {host, ""};
        return true;
    }
    if (rest[0] != ':' || !ValidPort(rest.substr(1)))
        return false;
    address = {host, rest.substr(1)};
    return true;
}

} // namespace

bool ParseHostAddress(const std::string& text, THostAddress& address) {
    if (!text.empty() && text[0] == '[')
        return ParseBracketed(text, address);
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos) {
        address = {text, ""};
        return !text.empty();
    }
    if (text.find(':', colon + 1) != std::string::npos) {
        if (!IsIpv6Address(text))
            return false;
        address = {text, ""};
        return true;
    }
    const std::string host = text.substr(0, colon);
    const std::string port = text.substr(colon + 1);
    if (host.empty() || !ValidPort(port))
        return false;
    address = {host, port};
    return true;
}
