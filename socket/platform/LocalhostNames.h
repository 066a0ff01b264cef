// "localhost" and names under ".localhost" are this machine's loopback in
// both families, whatever the hosts file lists, so that a server listening
// on ::1 alone is reached by the name as it is by 127.0.0.1.
#pragma once

#include "InetAddress.h"

#include <string>
#include <vector>

namespace platform {

bool IsLocalhostName(const std::string& name);
// Adds the loopback address of each family the list lacks, after what the
// resolver gave, so the resolver's own order is tried first.
void AddMissingLoopbacks(std::vector<TInetAddress>& addresses);

} // namespace platform
