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
    hkChanged  // an entry or a trusted key for the host, but another key
};

struct TSshHostKey {
    std::string host;
    int port = 22;
    std::string type;        // "ssh-ed25519", "ecdsa-sha2-nistp256", "ssh-rsa", ...
    std::string fingerprint; // "SHA256:" and the unpadded base64 of the key's SHA-256
    TSshHostKeyVerdict verdict = hkUnknown;
    std::string trustedBy; // "the known_hosts file /x", "a trusted fingerprint"
};

// "SHA256:..." of a SHA-256 digest, as OpenSSH prints it.
std::string SshFingerprint(const unsigned char digest[32]);
// A fingerprint as the user may type it: "SHA256:" optional, padding ignored.
// Empty when it is none.
std::string NormalizedFingerprint(const std::string& text);

// Reads the session's key and judges it. knownHostsFiles that do not exist
// count as empty; lines libssh2 cannot read (markers, key types it does not
// know) are skipped.
TSshHostKey JudgeHostKey(LIBSSH2_SESSION* session, const std::string& host, int port,
                         const std::vector<std::string>& trustedFingerprints,
                         const std::vector<std::string>& knownHostsFiles);

// The sentence a refusal shows.
std::string HostKeyRefusalText(const TSshHostKey& key);
