#pragma once

// Certificates for TLS tests, made with the OpenSSL library at run time in a
// temporary directory: a CA of its own and server certificates signed by it
// or by themselves, with the names and validity a test asks for. EC P-256
// keys, so that making them is quick.

#include <string>
#include <vector>

namespace tlstest {

struct CertificateFiles {
    std::string certificate; // PEM, the server certificate first, then its issuer if any
    std::string key;         // PEM private key
    std::string sha256;      // fingerprint of the server certificate, "AB:CD:.."
};

struct LeafOptions {
    std::string commonName = "Cadensend test server";
    std::vector<std::string> dnsNames{"localhost"};
    std::vector<std::string> ipAddresses;
    // Validity relative to now, in seconds.
    long notBeforeOffset = -3600;
    long notAfterOffset = 30L * 24 * 3600;
    // Signed by its own key instead of the CA's.
    bool selfSigned = false;
    // The certificate file holds the CA's certificate after the server's, so
    // that a server sends its whole chain.
    bool withChain = true;
};

class TestPki {
public:
    // Makes the directory and the CA ("CN=<caName>").
    explicit TestPki(const std::string& caName = "Cadensend Test CA");
    ~TestPki();
    TestPki(const TestPki&) = delete;
    TestPki& operator=(const TestPki&) = delete;

    const std::string& Directory() const { return directory_; }
    // The CA certificate as a PEM file.
    const std::string& CaFile() const { return caFile_; }

    // Writes NAME.crt and NAME.key into the directory.
    CertificateFiles MakeServer(const std::string& name, const LeafOptions& options = LeafOptions());

private:
    std::string directory_;
    std::string caFile_;
    void* caKey_ = nullptr;  // EVP_PKEY
    void* caCert_ = nullptr; // X509
};

// The SHA-256 fingerprint of the first certificate in a PEM file, as the
// openssl command line prints it ("AB:CD:.."); empty when it cannot be run.
std::string FingerprintFromCommandLine(const std::string& pemFile);

} // namespace tlstest
