// A host field as the user types it: "host", "host:port" with a port from 1
// to 65535, an IPv6 address ("::1"), or one in brackets with or without a
// port ("[::1]", "[::1]:2121"). The window's field, the command lines and
// "hostname.dat" keep the text as it was typed; only the connection takes it
// apart.
#pragma once

#include <string>

struct THostAddress {
    std::string Host; // an IPv6 address without its brackets
    std::string Port; // empty: the client's own port setting
};

// False for an empty host part, a port that is not a number from 1 to 65535,
// brackets around anything but an IPv6 address, or more than one ':' outside
// them in anything but an IPv6 address.
bool ParseHostAddress(const std::string& text, THostAddress& address);
