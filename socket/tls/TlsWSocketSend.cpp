// Outgoing data under TLS: plaintext becomes records (one per Send of up to
// 16 KiB), the records go into the socket's send chain, and the socket's own
// sending and OnDataSent take it from there.
#include "TlsWSocket.h"

#include "TlsChannel.h"
#include "WinsockErrors.h"

#include <algorithm>

using namespace platform;

namespace {

// The largest plaintext one record carries.
constexpr int kRecordPlaintext = 16384;

} // namespace

int TTlsWSocket::Send(const void* data, int length) {
    if (phase_ == tlsOff || State != wsConnected || length <= 0)
        return TWSocket::Send(data, length);
    switch (phase_) {
    case tlsHandshaking:
        earlyPlaintext_.append(static_cast<const char*>(data), static_cast<std::size_t>(length));
        return length;
    case tlsEstablished:
        if (endError_ != 0) {
            LastError = endError_;
            return -1;
        }
        if (WritePlaintext(data, length) != length) {
            endError_ = tlsProtocolFailure;
            failureText_ = channel_->FailureText();
            PostNotification(FD_CLOSE, tlsProtocolFailure);
            LastError = tlsProtocolFailure;
            return -1;
        }
        TWSocket::Send(nullptr, 0); // sends what it can now; OnDataSent once all has left
        return length;
    default:
        LastError = endError_;
        return -1;
    }
}

int TTlsWSocket::WritePlaintext(const void* data, int length) {
    const auto* bytes = static_cast<const char*>(data);
    int done = 0;
    while (done < length) {
        const int piece = std::min(length - done, kRecordPlaintext);
        bool full = false;
        if (channel_->Write(bytes + done, piece, full)) {
            done += piece;
            QueueCiphertext();
            continue;
        }
        if (!full || QueueCiphertext() == 0)
            return done;
    }
    return done;
}

int TTlsWSocket::QueueCiphertext() {
    int moved = 0;
    const char* data = nullptr;
    for (int waiting = channel_->OutboundWaiting(data); waiting > 0;
         waiting = channel_->OutboundWaiting(data)) {
        AppendToSendBuffer(data, waiting);
        channel_->OutboundTaken(waiting);
        moved += waiting;
    }
    return moved;
}

// Moves the channel's ciphertext into the send chain and starts sending it.
// Announced, it ends in an OnDataSent like a Send; otherwise only a stack
// that could not take it all brings one. False when sending closed the
// connection.
bool TTlsWSocket::PushCiphertext(bool announce) {
    if (QueueCiphertext() == 0)
        return true;
    const SOCKET handle = SocketHandle;
    if (announce) {
        TWSocket::Send(nullptr, 0);
    } else {
        SendQueueEmpty = false;
        TryToSend();
    }
    return SocketHandle == handle && phase_ != tlsOff;
}

bool TTlsWSocket::CiphertextQueued() const {
    for (const auto& block : GetSendBuffers()) {
        std::int32_t waiting = 0;
        block->PendingData(waiting);
        if (waiting > 0)
            return true;
    }
    return false;
}

// An alert or close_notify on the way out of a connection: one try straight
// to the stack, and only when nothing else is queued before it (the close
// drops queued bytes anyway). Failures are of no interest now.
void TTlsWSocket::SendBestEffort() {
    if (!channel_ || SocketHandle == INVALID_SOCKET || CiphertextQueued())
        return;
    const char* data = nullptr;
    for (int waiting = channel_->OutboundWaiting(data); waiting > 0;
         waiting = channel_->OutboundWaiting(data)) {
        const int sent = SendRaw(data, waiting);
        channel_->OutboundTaken(waiting);
        if (sent != waiting)
            break;
    }
}
