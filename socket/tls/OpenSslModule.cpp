// The OpenSSL module's entry point and what it offers: client contexts,
// channels and message digests.
#include "OpenSslModule.h"

#include "OpenSslInternals.h"
#include "TlsErrors.h"
#include "TlsSystemTrust.h"
#include "TlsVerify.h"

#include <openssl/evp.h>
#include <openssl/ssl.h>

#include <cstring>

namespace {

// Keeps no state of its own: contexts and digests go out as raw pointers, owned by the caller
// until they come back to be freed or finished.
class TModule final : public TOpenSslModule {
public:
    SSL_CTX* NewClientContext(const std::string& caFile, std::string& error) override {
        SSL_CTX* context = SSL_CTX_new(TLS_client_method());
        if (context == nullptr) {
            error = "Cannot create a TLS context: " + TakeOpenSslReason("out of memory");
            return nullptr;
        }
        SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
        // Without renegotiation a TLS 1.2 connection cannot start a new handshake in the middle of
        // the data, which the channel's Write would take for a failure when it had to wait for
        // input.
        SSL_CTX_set_options(context, SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_COMPRESSION);
        if (!LoadSystemTrust(context)) {
            error = "Cannot load the system's trusted certificates: " + TakeOpenSslReason("unknown reason");
            SSL_CTX_free(context);
            return nullptr;
        }
        // Adds to the system's certificates rather than replacing them; an empty name skips the
        // step.
        if (!caFile.empty() && SSL_CTX_load_verify_file(context, caFile.c_str()) != 1) {
            error = "Cannot read the CA file " + caFile + ": " + TakeOpenSslReason("no certificate in it");
            SSL_CTX_free(context);
            return nullptr;
        }
        InstallCertificateCheck(context);
        InstallSessionCapture(context);
        return context;
    }

    void FreeContext(SSL_CTX* context) override { SSL_CTX_free(context); }

    std::unique_ptr<TTlsChannel> NewChannel() override { return NewOpenSslChannel(); }

    // An unknown name and a failed initialisation both end in nullptr, the latter after freeing
    // the context.
    EVP_MD_CTX* NewDigest(const char* name) override {
        const EVP_MD* md = EVP_get_digestbyname(name);
        EVP_MD_CTX* digest = md != nullptr ? EVP_MD_CTX_new() : nullptr;
        if (digest != nullptr && EVP_DigestInit_ex(digest, md, nullptr) != 1) {
            EVP_MD_CTX_free(digest);
            digest = nullptr;
        }
        return digest;
    }

    void UpdateDigest(EVP_MD_CTX* digest, const void* data, std::size_t length) override {
        EVP_DigestUpdate(digest, data, length);
    }

    // The digest is gone afterwards, even on failure, so FreeDigest is only for one left
    // unfinished. The length is passed explicitly because raw bytes may include zeros: SHA256
    // gives 32. An empty string means failure.
    std::string FinishDigest(EVP_MD_CTX* digest) override {
        unsigned char bytes[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        const bool done = EVP_DigestFinal_ex(digest, bytes, &length) == 1;
        EVP_MD_CTX_free(digest);
        return done ? std::string(reinterpret_cast<const char*>(bytes), length) : std::string();
    }

    void FreeDigest(EVP_MD_CTX* digest) override { EVP_MD_CTX_free(digest); }
};

} // namespace

// C linkage keeps the name plain for dlsym. The versions are compared before the caller makes any
// virtual call, as both sides must agree on the class layout. The object is static, so callers
// must not delete it.
extern "C" TOpenSslModule* cadensend_openssl_module(const char* version) {
    static TModule module;
    return std::strcmp(version, CADENSEND_VERSION) == 0 ? &module : nullptr;
}
