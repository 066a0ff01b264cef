#include "certificatetrust.h"

#include <algorithm>

std::string NewestTrustedFingerprint(const TTrustedFingerprints& trusted, const std::string& host) {
    const auto found = trusted.find(host);
    if (found == trusted.end() || found->second.empty())
        return "";
    return found->second.back();
}

void TrustFingerprint(TTrustedFingerprints& trusted, const std::string& host,
                      const std::string& fingerprint) {
    std::vector<std::string>& fingerprints = trusted[host];
    fingerprints.erase(std::remove(fingerprints.begin(), fingerprints.end(), fingerprint),
                       fingerprints.end());
    fingerprints.push_back(fingerprint);
}
