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
    SSL_SESSION* Get() const { return session_; }

private:
    void Release();

    SSL_SESSION* session_ = nullptr;
};
