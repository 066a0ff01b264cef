/*
 * Builds a throwaway certificate authority and issues server certificates from it with OpenSSL.
 * The constructor makes the CA key and certificate and keeps both in memory, and MakeServer signs
 * with them or with the new key itself. Certificates are assembled in a fixed order: names and
 * public key, then extensions, then the signature, then the PEM files. A second fingerprint
 * function asks the openssl program, giving tests a value computed outside this process.
 */
#include "TlsTestPki.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace tlstest {

namespace {

// The caller owns the key and frees it with EVP_PKEY_free.
EVP_PKEY* NewKey() {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    if (key == nullptr)
        throw std::runtime_error("cannot make an EC key");
    return key;
}

// Subject, issuer name and public key must already be set, since values such as "hash" and
// "keyid:always" are worked out from the certificates in the context.
void AddExtension(X509* certificate, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
    if (extension == nullptr)
        throw std::runtime_error("bad certificate extension " + value);
    // -1 appends at the end. The certificate takes a copy, so the extension is freed here.
    X509_add_ext(certificate, extension, -1);
    X509_EXTENSION_free(extension);
}

X509* NewCertificate(const std::string& commonName, EVP_PKEY* key, long notBefore, long notAfter) {
    X509* certificate = X509_new();
    // Versions count from zero: 2 means X.509 v3, the version that allows extensions.
    X509_set_version(certificate, 2);
    unsigned char serial[16];
    RAND_bytes(serial, sizeof serial);
    // Clears the top bit, 0xFF becoming 0x7F, so the positive serial fits in 16 bytes without a
    // leading zero byte in its encoding.
    serial[0] &= 0x7F;
    BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(number, X509_get_serialNumber(certificate));
    BN_free(number);
    // Both offsets are seconds from now; -3600 makes the certificate valid since an hour ago.
    X509_gmtime_adj(X509_getm_notBefore(certificate), notBefore);
    X509_gmtime_adj(X509_getm_notAfter(certificate), notAfter);
    // Points into the certificate, so the entries added below change it directly and the name is
    // not freed.
    X509_NAME* name = X509_get_subject_name(certificate);
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>("Cadensend tests"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
    // The certificate takes its own reference; the caller still has to free its key.
    X509_set_pubkey(certificate, key);
    return certificate;
}

// Comes last, because the signature covers the names, validity, key and extensions set before it.
void Sign(X509* certificate, EVP_PKEY* key) {
    if (X509_sign(certificate, key, EVP_sha256()) == 0)
        throw std::runtime_error("cannot sign a certificate");
}

void WritePem(const std::string& path, X509* first, X509* second) {
    FILE* file = std::fopen(path.c_str(), "w");
    if (file == nullptr)
        throw std::runtime_error("cannot write " + path);
    PEM_write_X509(file, first);
    if (second != nullptr)
        PEM_write_X509(file, second);
    std::fclose(file);
}

void WriteKey(const std::string& path, EVP_PKEY* key) {
    FILE* file = std::fopen(path.c_str(), "w");
    if (file == nullptr)
        throw std::runtime_error("cannot write " + path);
    // No cipher and no passphrase: the key is written unencrypted, so a server can load it
    // unattended.
    PEM_write_PrivateKey(file, key, nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(file);
}

std::string Fingerprint(X509* certificate) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    X509_digest(certificate, EVP_sha256(), digest, &length);
    std::string text;
    char pair[4];
    for (unsigned int i = 0; i < length; ++i) {
        // Bytes 0xAB and 0xCD become "AB:CD". The longest piece, a colon and two digits, fills
        // pair together with its terminating zero.
        std::snprintf(pair, sizeof pair, i == 0 ? "%02X" : ":%02X", digest[i]);
        text += pair;
    }
    return text;
}

std::string SubjectAltNames(const LeafOptions& options) {
    std::string names;
    for (const std::string& dns : options.dnsNames)
        names += (names.empty() ? "DNS:" : ",DNS:") + dns;
    for (const std::string& ip : options.ipAddresses)
        names += (names.empty() ? "IP:" : ",IP:") + ip;
    return names;
}

} // namespace

TestPki::TestPki(const std::string& caName) {
    std::string pattern = (std::filesystem::temp_directory_path() / "cadensend-tls-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("cannot make a temporary directory");
    directory_ = pattern;
    EVP_PKEY* key = NewKey();
    X509* certificate = NewCertificate(caName, key, -3600, 365L * 24 * 3600);
    // Issuer equals subject, which makes this a root certificate.
    X509_set_issuer_name(certificate, X509_get_subject_name(certificate));
    AddExtension(certificate, certificate, NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(certificate, certificate, NID_key_usage, "critical,keyCertSign,cRLSign");
    // Certificates issued later copy this identifier as their authority key identifier.
    AddExtension(certificate, certificate, NID_subject_key_identifier, "hash");
    Sign(certificate, key);
    caFile_ = directory_ + "/ca.crt";
    WritePem(caFile_, certificate, nullptr);
    // Ownership passes to the members, which the destructor frees. They are void pointers, so the
    // header needs no OpenSSL include.
    caKey_ = key;
    caCert_ = certificate;
}

TestPki::~TestPki() {
    EVP_PKEY_free(static_cast<EVP_PKEY*>(caKey_));
    X509_free(static_cast<X509*>(caCert_));
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
}

CertificateFiles TestPki::MakeServer(const std::string& name, const LeafOptions& options) {
    EVP_PKEY* key = NewKey();
    X509* certificate =
        NewCertificate(options.commonName, key, options.notBeforeOffset, options.notAfterOffset);
    auto* ca = static_cast<X509*>(caCert_);
    // A self-signed certificate is its own issuer; the name, the extension context and the signing
    // key all follow this choice.
    X509* issuer = options.selfSigned ? certificate : ca;
    X509_set_issuer_name(certificate, X509_get_subject_name(issuer));
    AddExtension(certificate, issuer, NID_basic_constraints, "critical,CA:FALSE");
    AddExtension(certificate, issuer, NID_key_usage, "critical,digitalSignature");
    AddExtension(certificate, issuer, NID_ext_key_usage, "serverAuth");
    AddExtension(certificate, issuer, NID_subject_key_identifier, "hash");
    if (!options.selfSigned)
        AddExtension(certificate, issuer, NID_authority_key_identifier, "keyid:always");
    const std::string altNames = SubjectAltNames(options);
    if (!altNames.empty())
        AddExtension(certificate, issuer, NID_subject_alt_name, altNames);
    Sign(certificate, options.selfSigned ? key : static_cast<EVP_PKEY*>(caKey_));
    CertificateFiles files;
    files.certificate = directory_ + "/" + name + ".crt";
    files.key = directory_ + "/" + name + ".key";
    // The CA certificate is appended only for a CA-signed certificate with withChain set.
    WritePem(files.certificate, certificate, options.selfSigned || !options.withChain ? nullptr : ca);
    WriteKey(files.key, key);
    // Taken after signing, since the digest covers the signature too.
    files.sha256 = Fingerprint(certificate);
    X509_free(certificate);
    EVP_PKEY_free(key);
    return files;
}

std::string FingerprintFromCommandLine(const std::string& pemFile) {
    const std::string command = "openssl x509 -noout -fingerprint -sha256 -in '" + pemFile + "' 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return {};
    char line[256] = {};
    const bool read = std::fgets(line, sizeof line, pipe) != nullptr;
    pclose(pipe);
    if (!read)
        return {};
    std::string text = line;
    // The program prints a label, '=' and the digest; keeping what follows the '=' gives the same
    // form as Fingerprint, so the two can be compared as strings.
    const std::size_t equals = text.find('=');
    if (equals == std::string::npos)
        return {};
    text.erase(0, equals + 1);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

} // namespace tlstest
