/*
 * Turns an X509 certificate into the text and flags of a TTlsCertificateInfo. DescribeCertificate
 * gathers the fields through the other functions, which keep no state between calls and can be
 * used alone. Names are printed into a memory BIO, times go through std::tm, and the fingerprint
 * through a digest buffer. A part that cannot be read leaves an empty string or a placeholder in
 * its field, and the remaining fields are still filled.
 */
#include "TlsCertificate.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <cctype>
#include <ctime>

namespace {

const char kHexDigits[] = "0123456789ABCDEF";

std::string ColonHex(const unsigned char* bytes, unsigned int length) {
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        if (i > 0)
            text += ':';
        // High nibble first: 0xAB gives "AB", so a 32-byte SHA-256 digest becomes 64 digits and 31
        // colons, 95 characters.
        text += kHexDigits[bytes[i] >> 4];
        text += kHexDigits[bytes[i] & 0x0F];
    }
    return text;
}

} // namespace

std::string Sha256Fingerprint(X509* certificate) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (X509_digest(certificate, EVP_sha256(), digest, &length) != 1)
        return {};
    return ColonHex(digest, length);
}

bool HostIsAddress(const std::string& host) {
    unsigned char address[16];
    return inet_pton(AF_INET, host.c_str(), address) == 1 || inet_pton(AF_INET6, host.c_str(), address) == 1;
}

unsigned int HostCheckFlags() {
    return X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS | X509_CHECK_FLAG_NEVER_CHECK_SUBJECT;
}

bool CertificateNamesHost(X509* certificate, const std::string& host) {
    if (host.empty())
        return false;
    // Addresses are matched against the certificate's IP entries, not its DNS names. Comparing
    // with 1 also turns OpenSSL's negative error results into no match.
    if (HostIsAddress(host))
        return X509_check_ip_asc(certificate, host.c_str(), 0) == 1;
    return X509_check_host(certificate, host.data(), host.size(), HostCheckFlags(), nullptr) == 1;
}

std::string CertificateTimeText(const ASN1_TIME* time) {
    std::tm parts{};
    // ASN1_TIME_to_tm takes a null time as the current time, so null must be caught first.
    if (time == nullptr || ASN1_TIME_to_tm(time, &parts) != 1)
        return "(unreadable time)";
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &parts);
    return text;
}

std::string DistinguishedName(const X509_NAME* name) {
    BIO* out = BIO_new(BIO_s_mem());
    if (out == nullptr)
        return {};
    // RFC 2253 with UTF-8 kept as it is; control characters stay escaped.
    X509_NAME_print_ex(out, name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
    char* data = nullptr;
    const long length = BIO_get_mem_data(out, &data);
    // The pointer leads into the BIO's own memory, so the text is copied out before BIO_free.
    std::string text(data != nullptr && length > 0 ? data : "",
                     length > 0 ? static_cast<std::size_t>(length) : 0);
    BIO_free(out);
    return text;
}

TTlsCertificateInfo DescribeCertificate(X509* certificate, const std::string& host) {
    TTlsCertificateInfo info;
    if (certificate == nullptr)
        return info;
    info.Present = true;
    info.Subject = DistinguishedName(X509_get_subject_name(certificate));
    info.Issuer = DistinguishedName(X509_get_issuer_name(certificate));
    info.NotBefore = CertificateTimeText(X509_get0_notBefore(certificate));
    info.NotAfter = CertificateTimeText(X509_get0_notAfter(certificate));
    info.HostNameMatched = CertificateNamesHost(certificate, host);
    info.Sha256Fingerprint = Sha256Fingerprint(certificate);
    return info;
}
