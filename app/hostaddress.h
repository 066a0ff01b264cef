// The host name field as typed: "host", or "host:port" with a port from 1 to
// 65535. The field and "hostname.dat" keep the text as it was typed; only the
// connection takes it apart.
#pragma once

#include <string>

struct THostAddress {
    std::string Host;
    std::string Port; // empty: the client's own port setting
};

// False for an empty host part, a port that is not a number from 1 to 65535,
// or more than one ':'.
bool ParseHostAddress(const std::string& text, THostAddress& address);
