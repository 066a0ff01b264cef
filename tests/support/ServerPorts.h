#pragma once

// Ports for test servers that must be told one (no port 0 to bind): random,
// below the kernel's ephemeral range so that client and data ports never
// collide, and below the range tools/ftp-test-server.sh picks vsftpd's from
// (20000-31999): a server that lost its port to another one still answers
// there with the other's greeting. Retried a few times when taken.

#include <functional>
#include <random>
#include <string>

constexpr int kServerPortAttempts = 8;

inline int RandomServerPort() {
    static std::mt19937 generator{std::random_device{}()};
    return std::uniform_int_distribution<int>(12000, 19999)(generator);
}

// Launches on random ports until one is the server's own; *port is the one it
// took. Another port is tried only when the server's log says the port was
// taken.
inline bool LaunchOnAFreePort(const std::function<bool(int, std::string*)>& launch,
                              const std::function<std::string()>& log, int* port, std::string* error) {
    for (int attempt = 0; attempt < kServerPortAttempts; ++attempt) {
        *port = RandomServerPort();
        if (launch(*port, error))
            return true;
        if (log().find("Address already in use") == std::string::npos)
            break;
    }
    *error += "\n" + log();
    return false;
}
