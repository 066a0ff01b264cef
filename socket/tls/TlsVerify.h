// The check of the server's certificate, as a browser makes it: the chain up
// to a trusted root (the system's store and the extra CA file), the host name
// or address against the subject alternative names, the validity period.
// A pinned SHA-256 fingerprint trusts that one certificate whatever the chain
// says. Every problem found is named, not just the first.
#pragma once

#include "TlsCertificate.h"

#include <openssl/types.h>

#include <string>
#include <vector>

// One connection's side of the check: what it is checked against and what
// was found.
struct TTlsVerification {
    std::string Host;
    std::string Pin; // colon form, empty for none
    TTlsCertificateInfo Peer;
    std::vector<std::string> Problems;
};

// Makes the context check every connection that has a verification attached.
void InstallCertificateCheck(SSL_CTX* context);

// Attaches the state to the connection and sets the name or address to match;
// false when OpenSSL refuses it.
bool AttachVerification(SSL* ssl, TTlsVerification* verification);

// "The server's certificate is not trusted: it has expired (...). SHA-256
// fingerprint: AB:CD:.."
std::string CertificateFailureText(const TTlsCertificateInfo& peer);
