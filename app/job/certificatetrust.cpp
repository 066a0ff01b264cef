/*
 * Looks up and replaces fingerprints in a map the caller owns; host names must match exactly,
 * including their case.
 */
#include "certificatetrust.h"

std::string TrustedFingerprint(const TTrustedFingerprints& trusted, const std::string& host) {
    const auto found = trusted.find(host);
    return found == trusted.end() ? "" : found->second;
}

void TrustFingerprint(TTrustedFingerprints& trusted, const std::string& host,
                      const std::string& fingerprint) {
    trusted[host] = fingerprint;
}
