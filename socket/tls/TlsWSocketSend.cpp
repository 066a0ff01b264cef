// Outgoing data under TLS: plaintext becomes records (one per Send of up to
// 16 KiB), the records go into the socket's send chain, and the socket's own
// sending and OnDataSent take it from there.
#include "TlsWSocket.h"

#include "SocketCalls.h"
#include "TlsChannel.h"

#include <algorithm>

using namespace platform;

namespace {

// The largest plaintext one record carries.
constexpr int kRecordPlaintext = 16384;

} // namespace

int TTlsWSocket::SendFile(int file, std::int64_t offset, int count) {
    if (phase_ == tlsOff)
        return TWSocket::SendFile(file, offset, count);
    LastError = WSAEOPNOTSUPP;
    return -1;
}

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

// Sends the channel's ciphertext (handshake messages, alerts, replies) as far
// as the stack takes it now and queues the rest behind anything already
// queued; the stack's FD_WRITE then moves it on. A failing send does not
// close the connection from in here: the stack reports a broken connection
// as its end, through the usual notification. False when the connection or
// its TLS has gone meanwhile.
bool TTlsWSocket::PushCiphertext() {
    const SOCKET handle = SocketHandle;
    const char* data = nullptr;
    for (int waiting = channel_->OutboundWaiting(data); waiting > 0;
         waiting = channel_->OutboundWaiting(data)) {
        int sent = 0;
        if (!CiphertextQueued() && SocketHandle != INVALID_SOCKET) {
            sent = SendRaw(data, waiting);
            if (sent < 0)
                sent = WSAGetLastError() == WSAEWOULDBLOCK ? 0 : waiting; // a dead connection: drop it
        }
        if (sent < waiting) {
            AppendToSendBuffer(data + sent, waiting - sent);
            SendQueueEmpty = false;
        }
        channel_->OutboundTaken(waiting);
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
