// Sessions as TTlsSession holds them: OpenSSL's own reference counting.
#include "OpenSslInternals.h"

#include <openssl/ssl.h>

namespace {

void UpRef(SSL_SESSION* session) {
    SSL_SESSION_up_ref(session);
}

void Free(SSL_SESSION* session) {
    SSL_SESSION_free(session);
}

bool Resumable(const SSL_SESSION* session) {
    return SSL_SESSION_is_resumable(session) == 1;
}

SSL_SESSION* Duplicate(const SSL_SESSION* session) {
    return SSL_SESSION_dup(session);
}

// Every TTlsSession made here keeps a bare pointer to this table and calls through it until its
// last release, so the table needs static storage to outlive them.
const TTlsSessionOps kSessionOps = {UpRef, Free, Resumable, Duplicate};

} // namespace

TTlsSession AdoptSession(SSL_SESSION* session) {
    return TTlsSession(session, &kSessionOps);
}
