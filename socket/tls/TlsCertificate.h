// What a user is shown of the server's certificate, and the SHA-256
// fingerprints that pins are written in ("AB:CD:..", as browsers show them).
#pragma once

#include <openssl/types.h>

#include <string>

struct TTlsCertificateInfo {
    // A certificate was received; the other fields are empty without one.
    bool Present = false;
    // Distinguished names in RFC 2253 form ("CN=ftp.example.com,O=Example").
    std::string Subject;
    std::string Issuer;
    // Validity in UTC, "2025-01-31 12:00:00 UTC".
    std::string NotBefore;
    std::string NotAfter;
    // The certificate names the host the connection was made to.
    bool HostNameMatched = false;
    std::string Sha256Fingerprint;
    // The check passed, through the chain or through the pin.
    bool Trusted = false;
    bool TrustedByPin = false;
    // Why the check failed ("it has expired ..."); empty when trusted.
    std::string Problem;
};

// The fields above from the certificate, for the given host name or address;
// the trust fields are left alone.
TTlsCertificateInfo DescribeCertificate(X509* certificate, const std::string& host);

std::string Sha256Fingerprint(X509* certificate);

// Accepts 64 hex digits in either case, with or without colons or blanks
// between pairs; writes the colon-separated upper-case form.
bool NormalizeFingerprint(const std::string& text, std::string& normalized);

// An IPv4 or IPv6 address rather than a name.
bool HostIsAddress(const std::string& host);

// How names are matched: only the subject alternative names count, as in
// browsers, and a wildcard stands for one whole label.
unsigned int HostCheckFlags();

bool CertificateNamesHost(X509* certificate, const std::string& host);

// A certificate time as "YYYY-MM-DD HH:MM:SS UTC".
std::string CertificateTimeText(const ASN1_TIME* time);

// A distinguished name in RFC 2253 form, control characters escaped.
std::string DistinguishedName(const X509_NAME* name);
