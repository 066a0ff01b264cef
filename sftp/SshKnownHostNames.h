// How a known_hosts line names hosts, as OpenSSH writes them: a list of
// names ("cam.example.org,[10.0.0.5]:2222"), a hashed name ("|1|salt|hash",
// the HMAC-SHA1 of the name under the salt), or patterns ("*.example.org",
// "!gate.example.org") on marker lines. A host on a port other than 22 is
// named "[host]:port" and by nothing else.
#pragma once

#include <string>

// "host" for port 22, "[host]:port" otherwise.
std::string KnownHostName(const std::string& host, int port);

// The field lists the name (or is its hash).
bool KnownHostFieldNames(const std::string& field, const std::string& name);

// The field's patterns (* and ?, a leading ! excluding) take the name.
bool KnownHostPatternsMatch(const std::string& field, const std::string& name);

std::string KnownHostBase64Decode(const std::string& text);
std::string KnownHostBase64Encode(const unsigned char* data, std::size_t length);
