// Which host key types the known_hosts files hold for a host, so that the
// key exchange asks the server first for a key the user already trusts, as
// OpenSSH's client does: a server with an ed25519 and an ECDSA key whose
// ed25519 key alone is known must not be asked for the other.
#pragma once

#include <string>
#include <vector>

// The key types ("ssh-ed25519", "ecdsa-sha2-nistp256", ...) of the entries
// for host (or [host]:port when port is not 22), plain or hashed, in the
// order the files name them; none when no file has the host.
std::vector<std::string> KnownHostKeyTypes(const std::vector<std::string>& files, const std::string& host,
                                           int port);

// The host key algorithms to offer, from those the library supports:
// the known types first, then OpenSSH's own order.
std::string HostKeyPreference(const std::vector<std::string>& knownTypes,
                              const std::vector<std::string>& supported);
