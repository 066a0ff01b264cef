#include "LocalhostNames.h"

#include <algorithm>
#include <cctype>
#include <netinet/in.h>

namespace platform {

namespace {

std::string Lowered(const std::string& name) {
    std::string lowered = name;
    // One trailing dot, which marks a fully qualified name, is dropped, so "LocalHost." compares
    // as "localhost".
    if (!lowered.empty() && lowered.back() == '.')
        lowered.pop_back();
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lowered;
}

bool HasFamily(const std::vector<TInetAddress>& addresses, int family) {
    return std::any_of(addresses.begin(), addresses.end(),
                       [family](const TInetAddress& a) { return a.family == family; });
}

} // namespace

bool IsLocalhostName(const std::string& name) {
    static const std::string kSuffix = ".localhost";
    const std::string lowered = Lowered(name);
    // The suffix includes its dot, so "db.localhost" matches and "mylocalhost" does not; the size
    // test refuses a bare ".localhost".
    return lowered == "localhost" ||
           (lowered.size() > kSuffix.size() &&
            lowered.compare(lowered.size() - kSuffix.size(), kSuffix.size(), kSuffix) == 0);
}

void AddMissingLoopbacks(std::vector<TInetAddress>& addresses) {
    if (!HasFamily(addresses, AF_INET)) {
        TInetAddress v4;
        ParseInetAddress("127.0.0.1", v4);
        addresses.push_back(v4);
    }
    if (!HasFamily(addresses, AF_INET6)) {
        TInetAddress v6;
        ParseInetAddress("::1", v6);
        addresses.push_back(v6);
    }
}

} // namespace platform
