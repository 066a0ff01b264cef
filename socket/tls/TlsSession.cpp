/*
 * Keeps one counted reference to an OpenSSL session: copying adds a reference, moving hands it
 * over, and Release gives it back. Null stands for no session.
 */
#include "TlsSession.h"

#include <openssl/ssl.h>

#include <utility>

TTlsSession::~TTlsSession() {
    Release();
}

TTlsSession::TTlsSession(const TTlsSession& other) : session_(other.session_) {
    if (session_ != nullptr)
        SSL_SESSION_up_ref(session_);
}

TTlsSession& TTlsSession::operator=(const TTlsSession& other) {
    if (this != &other) {
        // Counted before the old reference is released: if both objects hold the same session, its
        // count cannot drop to zero in between.
        if (other.session_ != nullptr)
            SSL_SESSION_up_ref(other.session_);
        Release();
        session_ = other.session_;
    }
    return *this;
}

TTlsSession::TTlsSession(TTlsSession&& other) noexcept : session_(std::exchange(other.session_, nullptr)) {}

TTlsSession& TTlsSession::operator=(TTlsSession&& other) noexcept {
    if (this != &other) {
        Release();
        session_ = std::exchange(other.session_, nullptr);
    }
    return *this;
}

TTlsSession TTlsSession::Adopt(SSL_SESSION* session) {
    TTlsSession adopted;
    adopted.session_ = session;
    return adopted;
}

bool TTlsSession::Resumable() const {
    return session_ != nullptr && SSL_SESSION_is_resumable(session_) == 1;
}

TTlsSession TTlsSession::CopyToOffer() const {
    if (!Resumable())
        return {};
    // The duplicate brings its own reference, which Adopt takes without counting again; a failed
    // duplication gives null, so an empty result.
    return Adopt(SSL_SESSION_dup(session_));
}

void TTlsSession::Release() {
    if (session_ != nullptr)
        SSL_SESSION_free(session_);
    session_ = nullptr;
}
