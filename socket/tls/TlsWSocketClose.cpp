// The end of a TLS connection: close_notify on the way out, and how the end
// that the server chose is reported.
#include "TlsWSocket.h"

#include "TlsChannel.h"

#include "SocketCalls.h"

#include <sys/socket.h>

namespace {

// How long a closed connection is still read from, waiting for the server
// to end it: long enough for a slow link to carry what the stack still holds
// of an upload.
constexpr int kReadAfterCloseMs = 60000;

} // namespace

void TTlsWSocket::Close() {
    if (phase_ == tlsEstablished && State == wsConnected) {
        DrainBeforeClose();
        channel_->Shutdown();
        SendBestEffort();
        KeepReadingAfterClose();
    } else if (phase_ == tlsHandshaking) {
        // Closed by its user, the handshake needs no result. The socket
        // itself closes after a fatal send error with the end already
        // marked as reported: that ends the handshake like a server's close.
        if (CloseReported)
            EndHandshakeByClose();
        else
            phase_ = tlsFailed;
    }
    closingLocally_ = true;
    TWSocket::Close();
}

// A close that finds unread bytes in the kernel resets the connection and
// throws away what is still unsent, the end of an upload included. A TLS 1.3
// server sends session tickets after the handshake on every connection, so
// there are often such bytes: read them first, and whatever came with them.
void TTlsWSocket::DrainBeforeClose() {
    char scratch[4096];
    for (;;) {
        TTlsChannel::TRead result = TTlsChannel::TRead::NeedMore;
        channel_->Read(scratch, sizeof scratch, result);
        if (result == TTlsChannel::TRead::Data)
            continue;
        if (result != TTlsChannel::TRead::NeedMore || PullCiphertext() != TPull::Added)
            return;
    }
}

// The server may send more after our close_notify (TLS 1.3 allows a session
// ticket or a key update at any time), and bytes that reach a closed socket
// make the stack reset the connection, throwing away the end of an upload
// that it has not yet sent. So the connection is left open behind the
// closed handle and read until the server ends it. An abortive close wants
// the reset. A server that has ended its side (the close being read) sends
// nothing more.
void TTlsWSocket::KeepReadingAfterClose() {
    if (peerEnded_ || readingClose_ || (LingerOnOff == wsLingerOn && LingerTimeout == 0))
        return;
    readAfterClose_ = platform::drain_on_close(SocketHandle, kReadAfterCloseMs) == 0;
}

void TTlsWSocket::Shutdown(int how) {
    // The closing handle shuts the sending side itself; shutting the
    // receiving side too would make late bytes a reset again.
    if (readAfterClose_)
        return;
    if (phase_ != tlsEstablished || State != wsConnected || how == SHUT_RD) {
        TWSocket::Shutdown(how);
        return;
    }
    channel_->Shutdown();
    if (!PushCiphertext())
        return;
    if (CiphertextQueued()) {
        shutdownPending_ = how; // FireDataSent finishes it
        return;
    }
    TWSocket::Shutdown(how);
}

// The send chain has emptied: a shutdown that waited for close_notify to
// leave happens now.
bool TTlsWSocket::FinishPendingShutdown() {
    if (shutdownPending_ < 0 || CiphertextQueued())
        return false;
    const int how = shutdownPending_;
    shutdownPending_ = -1;
    TWSocket::Shutdown(how);
    return true;
}

bool TTlsWSocket::ClosedCleanly() const {
    return channel_ && channel_->CloseNotifyReceived();
}

// Only the server's close_notify makes the end of what it sent certain. A
// close on this side before the server ended is the user's own choice.
std::uint16_t TTlsWSocket::EndError() const {
    if (endError_ != 0)
        return endError_;
    if (phase_ != tlsEstablished || channel_->CloseNotifyReceived())
        return 0;
    // A reset that a receive took first is no longer in the notification.
    if (peerError_ != 0)
        return static_cast<std::uint16_t>(peerError_);
    if (peerEnded_ || !closingLocally_)
        return tlsClosedWithoutNotify;
    return 0;
}

void TTlsWSocket::DropTls() {
    phase_ = tlsOff;
    closingLocally_ = false;
    readAfterClose_ = false;
    shutdownPending_ = -1;
    earlyPlaintext_.clear();
}
