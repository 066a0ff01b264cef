// What a TLS connection is checked against: the system's trusted
// certificates always, plus an extra CA file and a pinned certificate
// fingerprint when given. One configuration serves a control connection and
// its data connections, which must share it for their sessions to resume.
#pragma once

#include <openssl/types.h>

#include <memory>
#include <string>

class TTlsConfig {
public:
    // A PEM file of further CA certificates to trust; empty for none.
    std::string CaFile;
    // The SHA-256 fingerprint of a server certificate that is trusted
    // whatever its chain, name or dates say (64 hex digits, colons allowed);
    // empty for none. A certificate that passes the usual check needs no pin.
    std::string PinnedSha256;

    // The OpenSSL context for the settings above, made on first use and kept
    // while CaFile stays the same; nullptr, with the reason in error, when it
    // cannot be made.
    SSL_CTX* Context(std::string& error);

private:
    std::shared_ptr<SSL_CTX> context_;
    std::string contextCaFile_;
};
