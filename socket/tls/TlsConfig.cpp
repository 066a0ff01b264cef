/*
 * Keeps one client context per TTlsConfig, rebuilt when CaFile changes; a failed attempt leaves
 * none cached, so the next call tries again.
 */
#include "TlsConfig.h"

#include "OpenSslModule.h"

SSL_CTX* TTlsConfig::Context(std::string& error) {
    if (context_ && contextCaFile_ == CaFile)
        return context_.get();
    context_.reset();
    contextCaFile_ = CaFile;
    std::string why;
    TOpenSslModule* openSsl = OpenSslModule(&why);
    if (openSsl == nullptr) {
        error = "Cannot start TLS: " + why;
        return nullptr;
    }
    SSL_CTX* context = openSsl->NewClientContext(CaFile, error);
    // The last owner frees it through the module that made it.
    if (context != nullptr)
        context_.reset(context, [openSsl](SSL_CTX* made) { openSsl->FreeContext(made); });
    return context_.get();
}
