// The server's host key and whether it is trusted: by a fingerprint the
// caller trusts (a pin, or a key the user accepted before), or by an entry of
// an OpenSSH known_hosts file (plain or hashed names, [host]:port for a port
// other than 22). Decided right after the key exchange, before anything of
// the user's is sent.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

typedef struct _LIBSSH2_SESSION LIBSSH2_SESSION;

enum TSshHostKeyVerdict : std::uint8_t {
    hkTrusted,
    hkUnknown, // no entry for the host, and no key trusted for it
    hkChanged, // an entry or a trusted key for the host, but another key
    hkRevoked  // a known_hosts file revokes the key: nothing may trust it
};

struct TSshHostKey {
    std::string host;
    int port = 22;
    std::string type;        // "ssh-ed25519", "ecdsa-sha2-nistp256", "ssh-rsa", ...
    std::string fingerprint; // "SHA256:" and the unpadded base64 of the key's SHA-256
    TSshHostKeyVerdict verdict = hkUnknown;
    std::string trustedBy; // "the known_hosts file /x", "a trusted fingerprint"
    std::string revokedBy; // the known_hosts file that revokes it
    // A known_hosts file that names a certificate authority for the host
    // (certificates are not checked: it trusts nothing).
    std::string authorityIn;
};

// "SHA256:..." of a SHA-256 digest, as OpenSSH prints it.
std::string SshFingerprint(const unsigned char digest[32]);
// A fingerprint as the user may type it: "SHA256:" optional, padding ignored.
// Empty when it is none.
std::string NormalizedFingerprint(const std::string& text);

// Reads the session's key and judges it. knownHostsFiles that do not exist
// count as empty; lines libssh2 cannot read (key types it does not know) are
// skipped. A revoked key is refused whatever trusts it. For a port other
// than 22 a plain entry for the host trusts its own key but never makes
// another key a change; a host known by keys of other types only has
// changed, as OpenSSH judges both.
TSshHostKey JudgeHostKey(LIBSSH2_SESSION* session, const std::string& host, int port,
                         const std::vector<std::string>& trustedFingerprints,
                         const std::vector<std::string>& knownHostsFiles);

// The sentence a refusal shows.
std::string HostKeyRefusalText(const TSshHostKey& key);
