// The certificates the user has trusted, by host as typed in the host name
// field (with ":port" when one was typed): one fingerprint per host. Trusting
// another one for the host replaces it, so a certificate the server has moved
// away from is not accepted again without asking.
#pragma once

#include <map>
#include <string>

using TTrustedFingerprints = std::map<std::string, std::string>;

// The fingerprint trusted for the host; empty when there is none.
std::string TrustedFingerprint(const TTrustedFingerprints& trusted, const std::string& host);

// Makes the fingerprint the one trusted for the host, in place of any other.
void TrustFingerprint(TTrustedFingerprints& trusted, const std::string& host, const std::string& fingerprint);
