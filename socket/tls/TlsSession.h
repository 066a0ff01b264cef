// An established TLS session that a later connection to the same server may
// resume (an FTP data connection resumes its control connection's session).
// Copies share the one OpenSSL session through its reference count.
#pragma once

#include <openssl/ssl.h>

class TTlsSession {
public:
    TTlsSession() = default;
    ~TTlsSession();
    TTlsSession(const TTlsSession& other);
    TTlsSession& operator=(const TTlsSession& other);
    TTlsSession(TTlsSession&& other) noexcept;
    TTlsSession& operator=(TTlsSession&& other) noexcept;

    // Takes over the caller's reference.
    static TTlsSession Adopt(SSL_SESSION* session);

    // Holds a session that OpenSSL would offer for resumption.
    bool Resumable() const;
    // A session of its own with the same keys, for one connection to offer:
    // OpenSSL offers a TLS 1.3 session once and then holds it spent, so
    // connections that each resume this one (an FTP login's data connections)
    // each need a copy. Empty when this one is not resumable.
    TTlsSession CopyToOffer() const;
    SSL_SESSION* Get() const { return session_; }

private:
    void Release();

    SSL_SESSION* session_ = nullptr;
};
