// The known_hosts lines that begin with a marker, which the SSH library does
// not read: "@revoked" (the key on the line must never be accepted, for any
// host) and "@cert-authority" (the host's keys are certificates signed by
// the key on the line; this client does not check certificates, so such a
// line trusts nothing here, and the refusal says why).
#pragma once

#include <string>
#include <vector>

// The file that revokes the key (its base64 blob, as a line holds it); empty
// when none does.
std::string KnownHostRevokingFile(const std::vector<std::string>& files, const std::string& keyBase64);

// The file with a certificate authority for host (or [host]:port); empty
// when none has one.
std::string KnownHostAuthorityFile(const std::vector<std::string>& files, const std::string& host, int port);
