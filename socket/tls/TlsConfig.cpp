/*
 * Builds the client SSL_CTX and keeps it for as long as the CA file setting stays the same, so
 * connections share one set of loaded trust settings.
 */
#include "TlsConfig.h"

#include "TlsChannel.h"
#include "TlsErrors.h"
#include "TlsSystemTrust.h"
#include "TlsVerify.h"

#include <openssl/ssl.h>

namespace {

std::shared_ptr<SSL_CTX> NewClientContext(const std::string& caFile, std::string& error) {
    std::shared_ptr<SSL_CTX> context(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
    if (!context) {
        error = "Cannot create a TLS context: " + TakeOpenSslReason("out of memory");
        return nullptr;
    }
    SSL_CTX* raw = context.get();
    SSL_CTX_set_min_proto_version(raw, TLS1_2_VERSION);
    SSL_CTX_set_options(raw, SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_COMPRESSION);
    if (!LoadSystemTrust(raw)) {
        error = "Cannot load the system's trusted certificates: " + TakeOpenSslReason("unknown reason");
        return nullptr;
    }
    // The file's certificates are added to the system's, not used in their place.
    if (!caFile.empty() && SSL_CTX_load_verify_file(raw, caFile.c_str()) != 1) {
        error = "Cannot read the CA file " + caFile + ": " + TakeOpenSslReason("no certificate in it");
        return nullptr;
    }
    InstallCertificateCheck(raw);
    InstallSessionCapture(raw);
    return context;
}

} // namespace

SSL_CTX* TTlsConfig::Context(std::string& error) {
    // A failed build leaves context_ null, so the next call tries again even with the same file
    // name.
    if (context_ && contextCaFile_ == CaFile)
        return context_.get();
    // Replacing the context does not disturb open connections: each SSL object holds its own
    // reference to the one it was made from.
    context_ = NewClientContext(CaFile, error);
    contextCaFile_ = CaFile;
    return context_.get();
}
