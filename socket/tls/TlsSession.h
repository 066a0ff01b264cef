// A TLS session to resume on a later connection. It holds OpenSSL's session
// through the functions of the OpenSSL module that made it, so that copying
// and dropping one needs no OpenSSL code here.
#pragma once

#include <utility>

typedef struct ssl_session_st SSL_SESSION; // as <openssl/ssl.h> declares it

struct TTlsSessionOps {
    void (*UpRef)(SSL_SESSION* session);
    void (*Free)(SSL_SESSION* session);
    bool (*Resumable)(const SSL_SESSION* session);
    SSL_SESSION* (*Duplicate)(const SSL_SESSION* session);
};

class TTlsSession {
public:
    TTlsSession() = default;
    // Takes over the caller's reference.
    TTlsSession(SSL_SESSION* session, const TTlsSessionOps* ops) : session_(session), ops_(ops) {}
    ~TTlsSession() { Release(); }
    TTlsSession(const TTlsSession& other) : session_(other.session_), ops_(other.ops_) {
        if (session_ != nullptr)
            ops_->UpRef(session_);
    }
    TTlsSession& operator=(const TTlsSession& other) {
        if (this != &other) {
            if (other.session_ != nullptr)
                other.ops_->UpRef(other.session_);
            Release();
            session_ = other.session_;
            ops_ = other.ops_;
        }
        return *this;
    }
    TTlsSession(TTlsSession&& other) noexcept
        : session_(std::exchange(other.session_, nullptr)), ops_(other.ops_) {}
    TTlsSession& operator=(TTlsSession&& other) noexcept {
        if (this != &other) {
            Release();
            session_ = std::exchange(other.session_, nullptr);
            ops_ = other.ops_;
        }
        return *this;
    }

    // Holds a session that OpenSSL would offer for resumption.
    bool Resumable() const { return session_ != nullptr && ops_->Resumable(session_); }
    // A session of its own with the same keys, for one connection to offer:
    // OpenSSL offers a TLS 1.3 session once and then holds it spent, so
    // connections that each resume this one (an FTP login's data connections)
    // each need a copy. Empty when this one is not resumable.
    TTlsSession CopyToOffer() const {
        return Resumable() ? TTlsSession(ops_->Duplicate(session_), ops_) : TTlsSession();
    }
    SSL_SESSION* Get() const { return session_; }

private:
    void Release() {
        if (session_ != nullptr)
            ops_->Free(session_);
        session_ = nullptr;
    }

    SSL_SESSION* session_ = nullptr;
    const TTlsSessionOps* ops_ = nullptr;
};
