// Starting TLS on a connected socket, the handshake, and the socket's events
// as the TLS layer routes them: each notification goes to the handler of the
// current phase.
#include "TlsWSocket.h"

#include "OpenSslModule.h"
#include "SocketMessages.h"
#include "TlsChannel.h"

using namespace platform;

TTlsWSocket::TTlsWSocket(TComponent* owner) : TWSocket(owner) {}

// No close_notify here: a connection destroyed in the middle of a transfer
// must not look complete to the server.
TTlsWSocket::~TTlsWSocket() = default;

bool TTlsWSocket::StartTls(TTlsConfig& config, const std::string& hostNameOrIp, const TTlsSession* reuse) {
    failureText_.clear();
    peer_ = TTlsCertificateInfo();
    reused_ = false;
    if (phase_ != tlsOff) {
        failureText_ = "StartTls: TLS has already been started on this connection";
        return false;
    }
    if (State != wsConnected || SocketHandle == INVALID_SOCKET) {
        failureText_ = "StartTls: the socket is not connected";
        return false;
    }
    if (hostNameOrIp.empty()) {
        failureText_ = "StartTls: no host name or address to check the certificate against";
        return false;
    }
    std::string pin;
    if (!config.PinnedSha256.empty() && !NormalizeFingerprint(config.PinnedSha256, pin)) {
        failureText_ = "The pinned fingerprint is not a SHA-256 fingerprint (64 hexadecimal digits)";
        return false;
    }
    std::string error;
    SSL_CTX* context = config.Context(error);
    if (context == nullptr) {
        failureText_ = error;
        return false;
    }
    std::unique_ptr<TTlsChannel> channel = OpenSslModule()->NewChannel();
    if (!channel->Open(context, hostNameOrIp, pin, reuse) ||
        channel->Handshake() == TTlsChannel::TStep::Failed) {
        failureText_ = channel->FailureText();
        return false;
    }
    channel_ = std::move(channel);
    phase_ = tlsHandshaking;
    closingLocally_ = false;
    peerEnded_ = false;
    peerError_ = 0;
    endError_ = 0;
    endReported_ = false;
    earlyPlaintext_.clear();
    PushCiphertext(); // the ClientHello
    // Bytes that came before the handshake began are read from the loop.
    PostNotification(FD_READ, 0);
    return true;
}

TTlsSession TTlsWSocket::Session() const {
    return channel_ ? channel_->Session() : TTlsSession();
}

std::string TTlsWSocket::ProtocolAndCipher() const {
    return phase_ == tlsEstablished ? channel_->ProtocolAndCipher() : std::string();
}

void TTlsWSocket::ContinueHandshake() {
    for (;;) {
        const TPull pulled = PullCiphertext();
        const TTlsChannel::TStep step = channel_->Handshake();
        if (step == TTlsChannel::TStep::Failed) {
            const TTlsChannel::TFailure failure = channel_->Failure();
            FailHandshake(failure == TTlsChannel::TFailure::Certificate  ? tlsCertificateRejected
                          : failure == TTlsChannel::TFailure::PeerClosed ? tlsClosedDuringHandshake
                                                                         : tlsHandshakeFailed,
                          channel_->FailureText());
            return;
        }
        if (!PushCiphertext())
            return;
        if (step == TTlsChannel::TStep::Done) {
            FinishHandshake();
            return;
        }
        if (pulled != TPull::Added)
            return;
    }
}

void TTlsWSocket::FinishHandshake() {
    phase_ = tlsEstablished;
    peer_ = channel_->Peer();
    reused_ = channel_->SessionReused();
    const SOCKET handle = SocketHandle;
    FireTlsDone(0);
    if (SocketHandle != handle || phase_ != tlsEstablished)
        return;
    if (!earlyPlaintext_.empty()) {
        std::string early;
        early.swap(earlyPlaintext_);
        Send(early.data(), static_cast<int>(early.size()));
    } else if (!CiphertextQueued() && !writablePending_) {
        // The connection is now writable for the user: its first OnDataSent.
        PostNotification(FD_WRITE, 0);
    }
    if (SocketHandle == handle && phase_ == tlsEstablished)
        DeliverPlaintext(0, false); // what came with the handshake's last flight
}

void TTlsWSocket::FailHandshake(std::uint16_t error, const std::string& text) {
    phase_ = tlsFailed;
    endError_ = error;
    failureText_ = text;
    peer_ = channel_->Peer();
    const SOCKET handle = SocketHandle;
    FireTlsDone(error);
    if (SocketHandle != handle || State == wsClosed)
        return;
    SendBestEffort(); // the alert that tells the server why
    Close();
}

// The connection ended under the handshake, seen from its close.
void TTlsWSocket::EndHandshakeByClose() {
    phase_ = tlsFailed;
    endError_ = tlsClosedDuringHandshake;
    failureText_ = "The server closed the connection during the TLS handshake";
    peer_ = channel_->Peer();
    FireTlsDone(endError_);
}

void TTlsWSocket::FireTlsDone(std::uint16_t error) {
    if (OnTlsDone)
        OnTlsDone(this, error);
}

bool TTlsWSocket::FireDataAvailable(std::uint16_t error) {
    switch (phase_) {
    case tlsOff:
        return TWSocket::FireDataAvailable(error);
    case tlsHandshaking:
        ContinueHandshake();
        return true;
    case tlsEstablished:
        DeliverPlaintext(error, true);
        return true;
    case tlsFailed:
        DiscardCiphertext();
        return true;
    }
    return true;
}

void TTlsWSocket::FireDataSent(std::uint16_t error) {
    // The handshake's own bytes are no business of the user's.
    if (phase_ == tlsHandshaking || phase_ == tlsFailed)
        return;
    FinishPendingShutdown();
    TWSocket::FireDataSent(error);
}

void TTlsWSocket::FireSessionClosed(std::uint16_t error) {
    if (phase_ == tlsHandshaking)
        EndHandshakeByClose();
    if (phase_ != tlsOff && error == 0)
        error = EndError();
    TWSocket::FireSessionClosed(error);
}

void TTlsWSocket::ResetDefaults() {
    TWSocket::ResetDefaults();
    DropTls();
}

void TTlsWSocket::Connect() {
    if (State == wsClosed)
        DropTls();
    TWSocket::Connect();
    writablePending_ = true;
}

void TTlsWSocket::Dup(SOCKET newHandle) {
    DropTls(); // the connection it replaces goes, and its TLS with it
    TWSocket::Dup(newHandle);
    writablePending_ = true;
}

// Notes the stack's first FD_WRITE of a connection, so that the end of a
// handshake adds no second OnDataSent to one that is still on its way, and
// whether a close is being read, which must be read to its end at once.
void TTlsWSocket::WndProc(TSocketMessage& message) {
    const bool ours = message.Msg == WM_SOCKET_EVENT && message.WParam == static_cast<WPARAM>(SocketHandle) &&
                      !SelectPaused;
    const WORD events = ours ? LowWord(message.LParam) : 0;
    if ((events & FD_WRITE) != 0)
        writablePending_ = false;
    // A handler may pump messages inside; the outer dispatch keeps its own.
    struct Restore {
        bool& flag;
        bool saved;
        ~Restore() { flag = saved; }
    } restore{readingClose_, readingClose_};
    readingClose_ = (events & FD_CLOSE) != 0;
    TWSocket::WndProc(message);
}

int TTlsWSocket::Resume() {
    const int result = TWSocket::Resume();
    // Plaintext may wait inside the layer with nothing left in the kernel to
    // announce it, or an end that was reported while paused.
    if (phase_ != tlsOff)
        PostNotification(endReported_ ? FD_CLOSE : FD_READ, endReported_ ? endError_ : 0);
    return result;
}

void TTlsWSocket::ReadLine(int timeoutSeconds, std::string& line) {
    if (phase_ != tlsOff) {
        RaiseSocketException("ReadLine: not available on a TLS connection");
        return;
    }
    TWSocket::ReadLine(timeoutSeconds, line);
}

void TTlsWSocket::PostNotification(long event, std::uint16_t error) {
    PostMessage(WindowHandle, WM_SOCKET_EVENT, static_cast<WPARAM>(SocketHandle),
                MakeSelectLParam(event, error));
}
