#pragma once

// Ports for test servers that must be told one (no port 0 to bind): random,
// below the kernel's ephemeral range so that client and data ports never
// collide, retried a few times when taken.

#include <random>

constexpr int kServerPortAttempts = 8;

inline int RandomServerPort() {
    static std::mt19937 generator{std::random_device{}()};
    return std::uniform_int_distribution<int>(20000, 31999)(generator);
}
