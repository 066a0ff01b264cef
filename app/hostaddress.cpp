/*
 * Splits the typed text at its first colon and checks the parts. A second colon ends up in the
 * port and fails the digit test there. When a text with a colon is refused, the caller's address
 * stays unchanged.
 */
#include "hostaddress.h"

namespace {

bool ValidPort(const std::string& port) {
    // At most five digits, so the value cannot overflow.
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

} // namespace

bool ParseHostAddress(const std::string& text, THostAddress& address) {
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos) {
        address = {text, ""};
        return !text.empty();
    }
    const std::string host = text.substr(0, colon);
    const std::string port = text.substr(colon + 1);
    if (host.empty() || !ValidPort(port))
        return false;
    address = {host, port};
    return true;
}
