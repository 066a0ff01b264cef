// The certificates the user has trusted, by host as typed in the host name
// field (with ":port" when one was typed). Several may be kept for a host;
// the newest is the last, and it is the one a connection accepts.
#pragma once

#include <map>
#include <string>
#include <vector>

using TTrustedFingerprints = std::map<std::string, std::vector<std::string>>;

// The newest fingerprint trusted for the host; empty when there is none.
std::string NewestTrustedFingerprint(const TTrustedFingerprints& trusted, const std::string& host);

// Makes the fingerprint the newest one for the host, once.
void TrustFingerprint(TTrustedFingerprints& trusted, const std::string& host, const std::string& fingerprint);
