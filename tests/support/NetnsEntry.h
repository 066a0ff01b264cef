#pragma once

// Reaching into a named network namespace (one under /run/netns, as made by
// "ip netns add"): a command run inside it, and a socket that lives in it
// while the test uses it from its own threads.

#include <string>
#include <vector>

// argv prefixed so that it runs inside netns ("ip netns exec NETNS ..."), or
// argv itself when netns is empty.
std::vector<std::string> CommandInNetns(const std::string& netns, const std::vector<std::string>& argv);

// A new socket (as socket(2) with SOCK_CLOEXEC added) in netns, or in the
// test's own namespace when netns is empty. -1 with *error set on failure.
int SocketInNetns(const std::string& netns, int domain, int type, std::string* error);
