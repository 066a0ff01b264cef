#pragma once

// Ports for test servers that must be told one (no port 0 to bind): random,
// below the kernel's ephemeral range so that client and data ports never
// collide, and below the range tools/ftp-test-server.sh picks vsftpd's from
// (20000-31999): a server that lost its port to another one still answers
// there with the other's greeting. Retried a few times when taken.

#include <random>

constexpr int kServerPortAttempts = 8;

inline int RandomServerPort() {
    static std::mt19937 generator{std::random_device{}()};
    return std::uniform_int_distribution<int>(12000, 19999)(generator);
}
