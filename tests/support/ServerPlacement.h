#pragma once

// Where a real test FTP server runs: by default on 127.0.0.1 in the test's
// own network namespace; in a network lab, inside the server's namespace on
// its address.

#include <string>

struct ServerPlacement {
    // A namespace under /run/netns; empty for the test's own.
    std::string netns;
    // The IPv4 or IPv6 address to listen on, one the namespace has.
    std::string address = "127.0.0.1";
    // "MIN-MAX": the ports passive mode may open; empty for any.
    std::string passivePorts;
    // vsftpd: a session silent this long ends (and lets go of the file its
    // upload locked); 0 for the harness's default of 300 s.
    int sessionTimeoutSeconds = 0;
};
