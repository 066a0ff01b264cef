#include "SshHostKey.h"

#include "SshKnownHostMarkers.h"
#include "SshKnownHostNames.h"
#include "SshKnownHostTypes.h"

#include <libssh2.h>

#include <fstream>

namespace {

const char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string Base64Unpadded(const unsigned char* data, std::size_t length) {
    std::string out;
    for (std::size_t i = 0; i < length; i += 3) {
        const std::uint32_t chunk = (static_cast<std::uint32_t>(data[i]) << 16) |
                                    (i + 1 < length ? static_cast<std::uint32_t>(data[i + 1]) << 8 : 0) |
                                    (i + 2 < length ? data[i + 2] : 0);
        out.push_back(kBase64[(chunk >> 18) & 63]);
        out.push_back(kBase64[(chunk >> 12) & 63]);
        if (i + 1 < length)
            out.push_back(kBase64[(chunk >> 6) & 63]);
        if (i + 2 < length)
            out.push_back(kBase64[chunk & 63]);
    }
    return out;
}

std::string TypeName(int type) {
    switch (type) {
    case LIBSSH2_HOSTKEY_TYPE_RSA:
        return "ssh-rsa";
    case LIBSSH2_HOSTKEY_TYPE_DSS:
        return "ssh-dss";
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_256:
        return "ecdsa-sha2-nistp256";
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_384:
        return "ecdsa-sha2-nistp384";
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_521:
        return "ecdsa-sha2-nistp521";
    case LIBSSH2_HOSTKEY_TYPE_ED25519:
        return "ssh-ed25519";
    default:
        return "unknown";
    }
}

int KnownHostType(int type) {
    switch (type) {
    case LIBSSH2_HOSTKEY_TYPE_RSA:
        return LIBSSH2_KNOWNHOST_KEY_SSHRSA;
    case LIBSSH2_HOSTKEY_TYPE_DSS:
        return LIBSSH2_KNOWNHOST_KEY_SSHDSS;
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_256:
        return LIBSSH2_KNOWNHOST_KEY_ECDSA_256;
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_384:
        return LIBSSH2_KNOWNHOST_KEY_ECDSA_384;
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_521:
        return LIBSSH2_KNOWNHOST_KEY_ECDSA_521;
    case LIBSSH2_HOSTKEY_TYPE_ED25519:
        return LIBSSH2_KNOWNHOST_KEY_ED25519;
    default:
        return LIBSSH2_KNOWNHOST_KEY_UNKNOWN;
    }
}

// Each line on its own, so that one line libssh2 cannot read (a marker, a
// key type it does not know) does not hide the lines after it.
void ReadKnownHosts(LIBSSH2_KNOWNHOSTS* hosts, const std::string& file) {
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#' || line[0] == '@')
            continue;
        libssh2_knownhost_readline(hosts, line.data(), line.size(), LIBSSH2_KNOWNHOST_FILE_OPENSSH);
    }
}

// MATCH, MISMATCH or NOTFOUND for one file.
int CheckFile(LIBSSH2_SESSION* session, const std::string& file, const std::string& host, int port,
              const char* key, std::size_t keyLength, int type) {
    LIBSSH2_KNOWNHOSTS* hosts = libssh2_knownhost_init(session);
    if (hosts == nullptr)
        return LIBSSH2_KNOWNHOST_CHECK_NOTFOUND;
    ReadKnownHosts(hosts, file);
    const int mask = LIBSSH2_KNOWNHOST_TYPE_PLAIN | LIBSSH2_KNOWNHOST_KEYENC_RAW | KnownHostType(type);
    // As OpenSSH: on another port than 22 the [host]:port entries decide, and
    // a plain entry for the host counts only where it holds this very key
    // (the library would call another key there a change).
    int result =
        libssh2_knownhost_checkp(hosts, KnownHostName(host, port).c_str(), -1, key, keyLength, mask, nullptr);
    if (result == LIBSSH2_KNOWNHOST_CHECK_NOTFOUND && port != 22 &&
        libssh2_knownhost_checkp(hosts, host.c_str(), -1, key, keyLength, mask, nullptr) ==
            LIBSSH2_KNOWNHOST_CHECK_MATCH)
        result = LIBSSH2_KNOWNHOST_CHECK_MATCH;
    libssh2_knownhost_free(hosts);
    return result;
}

} // namespace

std::string SshFingerprint(const unsigned char digest[32]) {
    return "SHA256:" + Base64Unpadded(digest, 32);
}

std::string NormalizedFingerprint(const std::string& text) {
    std::string body = text.rfind("SHA256:", 0) == 0 ? text.substr(7) : text;
    while (!body.empty() && body.back() == '=')
        body.pop_back();
    // 32 bytes make 43 characters of base64 without padding.
    if (body.size() != 43 || body.find_first_not_of(kBase64) != std::string::npos)
        return "";
    return "SHA256:" + body;
}

TSshHostKey JudgeHostKey(LIBSSH2_SESSION* session, const std::string& host, int port,
                         const std::vector<std::string>& trustedFingerprints,
                         const std::vector<std::string>& knownHostsFiles) {
    TSshHostKey judged;
    judged.host = host;
    judged.port = port;
    std::size_t keyLength = 0;
    int type = LIBSSH2_HOSTKEY_TYPE_UNKNOWN;
    const char* key = libssh2_session_hostkey(session, &keyLength, &type);
    const char* digest = libssh2_hostkey_hash(session, LIBSSH2_HOSTKEY_HASH_SHA256);
    judged.type = TypeName(type);
    if (key == nullptr || digest == nullptr) {
        judged.verdict = hkUnknown;
        return judged;
    }
    judged.fingerprint = SshFingerprint(reinterpret_cast<const unsigned char*>(digest));
    judged.revokedBy = KnownHostRevokingFile(
        knownHostsFiles, KnownHostBase64Encode(reinterpret_cast<const unsigned char*>(key), keyLength));
    if (!judged.revokedBy.empty()) {
        judged.verdict = hkRevoked;
        return judged;
    }
    for (const std::string& trusted : trustedFingerprints) {
        if (NormalizedFingerprint(trusted) == judged.fingerprint) {
            judged.verdict = hkTrusted;
            judged.trustedBy = "a trusted fingerprint";
            return judged;
        }
    }
    bool mismatch = false;
    for (const std::string& file : knownHostsFiles) {
        const int result = CheckFile(session, file, host, port, key, keyLength, type);
        if (result == LIBSSH2_KNOWNHOST_CHECK_MATCH) {
            judged.verdict = hkTrusted;
            judged.trustedBy = "the known hosts file " + file;
            return judged;
        }
        mismatch = mismatch || result == LIBSSH2_KNOWNHOST_CHECK_MISMATCH;
    }
    // A key trusted for this host before that is not this one: it changed.
    // So is a key of a type the files do not hold for a host they hold
    // others for, as OpenSSH takes it.
    mismatch = mismatch || !KnownHostKeyTypes(knownHostsFiles, host, port).empty();
    judged.verdict = mismatch || !trustedFingerprints.empty() ? hkChanged : hkUnknown;
    if (judged.verdict == hkUnknown)
        judged.authorityIn = KnownHostAuthorityFile(knownHostsFiles, host, port);
    return judged;
}

std::string HostKeyRefusalText(const TSshHostKey& key) {
    const std::string where = KnownHostName(key.host, key.port);
    const std::string what = key.type + " key " + key.fingerprint;
    if (key.verdict == hkRevoked)
        return "The host key of " + where + " has been revoked (in the known hosts file " + key.revokedBy +
               "): the server shows the " + what + ". Nothing was sent to it.";
    if (key.verdict == hkChanged)
        return "The host key of " + where + " has changed since it was trusted: the server now shows the " +
               what + ". Nothing was sent to it.";
    if (!key.authorityIn.empty())
        return "The host key of " + where + " is not trusted: the server shows the " + what +
               ", and the known hosts file " + key.authorityIn +
               " names only a certificate authority for it, whose certificates this program does not check. "
               "Nothing was sent to it.";
    return "The host key of " + where + " is not trusted: the server shows the " + what +
           ". Nothing was sent to it.";
}
