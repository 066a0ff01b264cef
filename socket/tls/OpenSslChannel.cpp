// The channel over OpenSSL: an SSL object whose other end is a BIO pair, so
// that the socket layer moves the ciphertext itself.
#include "OpenSslInternals.h"
#include "TlsChannel.h"
#include "TlsErrors.h"
#include "TlsVerify.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

// Plaintext passes through ssl_, ciphertext through network_, the outer half of the pair. After a
// successful Open the owner alternates Handshake, Read or Write with moving bytes: InboundRoom,
// fill, InboundAdded one way, OutboundWaiting, send, OutboundTaken the other. No call waits for
// the network; one that runs short says so (Again, NeedMore, full) and is repeated once bytes have
// moved.
class TOpenSslChannel final : public TTlsChannel {
public:
    ~TOpenSslChannel() override;
    bool Open(SSL_CTX* context, const std::string& host, const std::string& pin,
              const TTlsSession* reuse) override;
    int InboundRoom(char*& area) override;
    void InboundAdded(int count) override;
    void InboundEnded() override;
    int OutboundWaiting(const char*& data) override;
    void OutboundTaken(int count) override;
    TStep Handshake() override;
    int Read(void* buffer, int size, TRead& result) override;
    TRead Probe() override;
    bool Write(const void* data, int length, bool& full) override;
    void Shutdown() override;
    bool Established() const override;
    bool CloseNotifyReceived() const override;
    bool SessionReused() const override;
    std::string ProtocolAndCipher() const override;
    TFailure Failure() const override { return failure_; }
    const std::string& FailureText() const override { return failureText_; }
    const TTlsCertificateInfo& Peer() const override { return verification_.Peer; }
    const TTlsSession& Session() const override { return session_; }

    // From the context's new-session callback.
    void StoreSession(SSL_SESSION* session);

private:
    TRead ReadResult(int returned);
    void Fail(TFailure failure, const std::string& text);
    void DropOutbound();
    void DescribeResumedPeer();

    SSL* ssl_ = nullptr;
    BIO* network_ = nullptr;
    // AttachVerification receives its address in Open, and Handshake reads the verdict on the
    // certificate from it.
    TTlsVerification verification_;
    TTlsSession session_;
    TFailure failure_ = TFailure::None;
    std::string failureText_;
    bool inboundEnded_ = false;
    // The end of the plaintext once reached: CloseNotify, Truncated or Failed.
    TRead end_ = TRead::NeedMore;
};

namespace {

// Each direction holds several full records, so that a record never has to
// wait for room while the owner moves the one before.
constexpr std::size_t kPairBufferSize = 64 * 1024;

// OpenSSL may call this after the handshake too: TLS 1.3 tickets arrive with later reads, so
// Session can still be empty when Handshake returns Done. Returning 0 leaves the reference with
// OpenSSL.
int CaptureSession(SSL* ssl, SSL_SESSION* session) {
    auto* channel = static_cast<TOpenSslChannel*>(SSL_get_app_data(ssl));
    if (channel == nullptr)
        return 0;
    channel->StoreSession(session);
    return 1; // the reference is the channel's now
}

// OpenSSL 3 reports a transport that ends without close_notify as this SSL error, not as
// SSL_ERROR_SYSCALL.
bool EndOfInput(unsigned long error) {
    return ERR_GET_LIB(error) == ERR_LIB_SSL && ERR_GET_REASON(error) == SSL_R_UNEXPECTED_EOF_WHILE_READING;
}

} // namespace

void InstallSessionCapture(SSL_CTX* context) {
    // Without the client flag OpenSSL would not call back for client sessions; without the other
    // it would also store them in the context.
    SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
    SSL_CTX_sess_set_new_cb(context, CaptureSession);
}

TOpenSslChannel::~TOpenSslChannel() {
    if (ssl_ != nullptr)
        SSL_free(ssl_); // frees the inner half of the pair
    if (network_ != nullptr)
        BIO_free(network_);
}

// On false, whatever was already made stays for the destructor to free, and the reason is in
// FailureText.
bool TOpenSslChannel::Open(SSL_CTX* context, const std::string& host, const std::string& pin,
                           const TTlsSession* reuse) {
    verification_.Host = host;
    verification_.Pin = pin;
    ERR_clear_error();
    ssl_ = SSL_new(context);
    if (ssl_ == nullptr) {
        Fail(TFailure::Protocol, "Cannot start TLS: " + TakeOpenSslReason("out of memory"));
        return false;
    }
    BIO* inner = nullptr;
    if (BIO_new_bio_pair(&inner, kPairBufferSize, &network_, kPairBufferSize) != 1) {
        Fail(TFailure::Protocol, "Cannot start TLS: " + TakeOpenSslReason("out of memory"));
        return false;
    }
    // With the same BIO for both directions SSL takes over a single reference; network_ stays the
    // channel's to free.
    SSL_set_bio(ssl_, inner, inner);
    // CaptureSession finds its channel through this pointer, so the object must keep its address
    // while ssl_ lives.
    SSL_set_app_data(ssl_, this);
    if (!AttachVerification(ssl_, &verification_)) {
        Fail(TFailure::Protocol, "Cannot check a certificate against the host " + host + ": " +
                                     TakeOpenSslReason("not a usable host name"));
        return false;
    }
    // Has to precede the handshake, whose first message offers the session. A server that declines
    // it goes on with a full handshake.
    if (reuse != nullptr && reuse->Get() != nullptr)
        SSL_set_session(ssl_, reuse->Get());
    SSL_set_connect_state(ssl_);
    return true;
}

int TOpenSslChannel::InboundRoom(char*& area) {
    if (inboundEnded_)
        return 0;
    char* room = nullptr;
    // Returns only the free stretch up to the end of the ring. With 10 KiB unread from offset 50
    // KiB, 54 KiB are free but 4 KiB are offered; the next call offers the 50 KiB at the start.
    const int size = BIO_nwrite0(network_, &room);
    if (size <= 0)
        return 0;
    area = room;
    return size;
}

// The bytes already lie in the area InboundRoom gave; this only makes them visible to SSL. count
// must not exceed that room.
void TOpenSslChannel::InboundAdded(int count) {
    char* area = nullptr;
    if (count > 0)
        BIO_nwrite(network_, &area, count);
}

void TOpenSslChannel::InboundEnded() {
    if (inboundEnded_)
        return;
    inboundEnded_ = true;
    // SSL still reads the ciphertext left in the pair and only then meets the end. Until this call
    // an empty pair means "try again later".
    BIO_shutdown_wr(network_);
}

int TOpenSslChannel::OutboundWaiting(const char*& data) {
    char* waiting = nullptr;
    const int size = BIO_nread0(network_, &waiting);
    if (size <= 0)
        return 0;
    data = waiting;
    return size;
}

// count may be less than was offered: after a short send OutboundWaiting offers the rest again.
void TOpenSslChannel::OutboundTaken(int count) {
    char* area = nullptr;
    if (count > 0)
        BIO_nread(network_, &area, count);
}

void TOpenSslChannel::DropOutbound() {
    const char* data = nullptr;
    // Loops because waiting bytes that wrap round the ring come in two stretches.
    for (int waiting = OutboundWaiting(data); waiting > 0; waiting = OutboundWaiting(data))
        OutboundTaken(waiting);
}

TOpenSslChannel::TStep TOpenSslChannel::Handshake() {
    if (failure_ != TFailure::None)
        return TStep::Failed;
    // The error queue belongs to the thread, and SSL_get_error consults it: an entry left by
    // another channel would turn a mere wait for bytes into a failure.
    ERR_clear_error();
    const int returned = SSL_do_handshake(ssl_);
    if (returned == 1) {
        DescribeResumedPeer();
        return TStep::Done;
    }
    const int error = SSL_get_error(ssl_, returned);
    // WANT_WRITE means the outbound half is full, so the owner has to take bytes out before
    // calling again.
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE)
        return TStep::Again;
    const TTlsCertificateInfo& peer = verification_.Peer;
    // Checked first, because a refused certificate also fails the handshake with an SSL error and
    // would otherwise be reported as Protocol.
    if (peer.Present && !peer.Trusted) {
        ERR_clear_error();
        Fail(TFailure::Certificate, CertificateFailureText(peer));
    } else if (error == SSL_ERROR_SYSCALL || error == SSL_ERROR_ZERO_RETURN || EndOfInput(ERR_peek_error())) {
        ERR_clear_error();
        Fail(TFailure::PeerClosed, "The server closed the connection during the TLS handshake");
    } else {
        Fail(TFailure::Protocol, "TLS handshake failed: " + TakeOpenSslReason("unknown reason"));
    }
    return TStep::Failed;
}

int TOpenSslChannel::Read(void* buffer, int size, TRead& result) {
    // The end is sticky: once reached, each later call returns the same result without asking
    // OpenSSL.
    if (end_ != TRead::NeedMore) {
        result = end_;
        return 0;
    }
    ERR_clear_error();
    const int returned = SSL_read(ssl_, buffer, size);
    if (returned > 0) {
        result = TRead::Data;
        return returned;
    }
    result = ReadResult(returned);
    return 0;
}

TOpenSslChannel::TRead TOpenSslChannel::Probe() {
    // SSL_pending counts only decrypted bytes. A record still in the pair shows as zero, so the
    // peek below decrypts it and leaves its bytes for Read.
    if (SSL_pending(ssl_) > 0)
        return TRead::Data;
    if (end_ != TRead::NeedMore)
        return end_;
    ERR_clear_error();
    char first = 0;
    const int returned = SSL_peek(ssl_, &first, 1);
    if (returned > 0)
        return TRead::Data;
    return ReadResult(returned);
}

// Must directly follow the failed SSL_read or SSL_peek, since SSL_get_error judges the last call.
// Truncated leaves failure_ at None, so the caller learns of it from the result alone.
TOpenSslChannel::TRead TOpenSslChannel::ReadResult(int returned) {
    const int error = SSL_get_error(ssl_, returned);
    switch (error) {
    case SSL_ERROR_WANT_READ:
    case SSL_ERROR_WANT_WRITE:
        return TRead::NeedMore;
    case SSL_ERROR_ZERO_RETURN:
        // Not SSL_get_shutdown(): OpenSSL marks a fatal alert as a received
        // shutdown too.
        end_ = TRead::CloseNotify;
        return end_;
    case SSL_ERROR_SYSCALL:
        if (ERR_peek_error() == 0 && inboundEnded_) {
            DropOutbound();
            end_ = TRead::Truncated;
            return end_;
        }
        break;
    case SSL_ERROR_SSL:
        if (EndOfInput(ERR_peek_error())) {
            ERR_clear_error();
            DropOutbound(); // the alert for the early end: only a reset would answer it
            end_ = TRead::Truncated;
            return end_;
        }
        break;
    default:
        break;
    }
    Fail(TFailure::Protocol, "TLS connection failed: " + TakeOpenSslReason("unknown reason"));
    end_ = TRead::Failed;
    return end_;
}

// True means all of length was accepted. With full set, the call must be repeated with the same
// data and length after outbound bytes were taken: 100,000 bytes cannot fit the 65,536-byte pair
// at once. WANT_READ counts as a failure here, so finish the handshake first.
bool TOpenSslChannel::Write(const void* data, int length, bool& full) {
    full = false;
    if (failure_ != TFailure::None)
        return false;
    ERR_clear_error();
    const int returned = SSL_write(ssl_, data, length);
    if (returned > 0)
        return true;
    const int error = SSL_get_error(ssl_, returned);
    if (error == SSL_ERROR_WANT_WRITE) {
        full = true;
        return false;
    }
    Fail(TFailure::Protocol, "TLS connection failed: " + TakeOpenSslReason("cannot write"));
    return false;
}

// Only puts close_notify into the pair; the owner still has to send it. A second SSL_shutdown
// would start reading for the peer's answer, hence the test for one already sent.
void TOpenSslChannel::Shutdown() {
    if (ssl_ == nullptr || failure_ != TFailure::None || !Established() ||
        (SSL_get_shutdown(ssl_) & SSL_SENT_SHUTDOWN) != 0)
        return;
    ERR_clear_error();
    SSL_shutdown(ssl_);
    ERR_clear_error();
}

bool TOpenSslChannel::Established() const {
    return ssl_ != nullptr && SSL_is_init_finished(ssl_) == 1;
}

// Turns true only when Read or Probe reaches the alert, not when its bytes arrive.
bool TOpenSslChannel::CloseNotifyReceived() const {
    return end_ == TRead::CloseNotify;
}

bool TOpenSslChannel::SessionReused() const {
    return ssl_ != nullptr && SSL_session_reused(ssl_) == 1;
}

std::string TOpenSslChannel::ProtocolAndCipher() const {
    if (!Established())
        return {};
    return std::string(SSL_get_version(ssl_)) + " " + SSL_get_cipher_name(ssl_);
}

// A later ticket replaces the earlier one, so of two the second is kept.
void TOpenSslChannel::StoreSession(SSL_SESSION* session) {
    session_ = AdoptSession(session);
}

void TOpenSslChannel::Fail(TFailure failure, const std::string& text) {
    // The first failure wins; later ones are mostly its consequences.
    if (failure_ != TFailure::None)
        return;
    failure_ = failure;
    failureText_ = text;
}

// A resumed session brings no certificate to check; the one it was made with
// passed the check then.
void TOpenSslChannel::DescribeResumedPeer() {
    if (verification_.Peer.Present)
        return;
    verification_.Peer = DescribeCertificate(SSL_get0_peer_certificate(ssl_), verification_.Host);
    // Set last, because the line above replaces the whole record.
    verification_.Peer.Trusted = verification_.Peer.Present;
}

std::unique_ptr<TTlsChannel> NewOpenSslChannel() {
    return std::make_unique<TOpenSslChannel>();
}
