// The system's trusted certificates for a client context.
#pragma once

#include <openssl/types.h>

// Looks them up one at a time in the system's hashed certificate folder when
// there is one, as needed during a handshake; reads the whole bundle file
// otherwise, or when SSL_CERT_FILE names one. Reading the bundle costs every
// start of a process some 30 ms of CPU and most of a MiB, for one issuer.
bool LoadSystemTrust(SSL_CTX* context);
