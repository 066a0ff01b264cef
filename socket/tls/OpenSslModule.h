// What the TLS layer and the FTP client's checksums need of OpenSSL, in a
// module of its own (libcadensend-openssl.so in the program's library
// folder) that is loaded the first time it is needed: a plain transfer loads
// neither the module nor OpenSSL, whose relocation was a third of what a
// short run cost.
#pragma once

#include "TlsChannel.h"

#include <openssl/types.h>

#include <cstddef>
#include <memory>
#include <string>

class TOpenSslModule {
public:
    virtual ~TOpenSslModule() = default;

    // A client context (TLS 1.2 and later) that trusts the system's
    // certificates and those of caFile, checks certificates as the layer
    // does and keeps sessions for resumption; nullptr with the reason.
    virtual SSL_CTX* NewClientContext(const std::string& caFile, std::string& error) = 0;
    virtual void FreeContext(SSL_CTX* context) = 0;
    virtual std::unique_ptr<TTlsChannel> NewChannel() = 0;

    // A message digest by OpenSSL's name ("SHA256", "SHA1", "MD5");
    // nullptr when it cannot be made. FinishDigest gives the raw bytes and
    // frees the context.
    virtual EVP_MD_CTX* NewDigest(const char* name) = 0;
    virtual void UpdateDigest(EVP_MD_CTX* digest, const void* data, std::size_t length) = 0;
    virtual std::string FinishDigest(EVP_MD_CTX* digest) = 0;
    virtual void FreeDigest(EVP_MD_CTX* digest) = 0;
};

// The module, loaded at the first call and kept; nullptr when it cannot be
// loaded, with the reason in *error ("the TLS module could not be loaded:
// ...") at every call.
TOpenSslModule* OpenSslModule(std::string* error = nullptr);

// The module's one entry point: its implementation when it was built from
// the same version as the caller, nullptr otherwise.
#ifndef CADENSEND_MODULE_EXPORT
#define CADENSEND_MODULE_EXPORT
#endif
extern "C" CADENSEND_MODULE_EXPORT TOpenSslModule* cadensend_openssl_module(const char* version);
