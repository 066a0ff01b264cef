// Inside the OpenSSL module only: its parts, called from its entry point.
#pragma once

#include "TlsChannel.h"
#include "TlsSession.h"

#include <openssl/types.h>

#include <memory>

TTlsSession AdoptSession(SSL_SESSION* session);
std::unique_ptr<TTlsChannel> NewOpenSslChannel();
void InstallSessionCapture(SSL_CTX* context);
