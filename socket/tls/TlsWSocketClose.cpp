// The end of a TLS connection: close_notify on the way out, and how the end
// that the server chose is reported.
#include "TlsWSocket.h"

#include "TlsChannel.h"

void TTlsWSocket::Close() {
    if (phase_ == tlsEstablished && State == wsConnected) {
        channel_->Shutdown();
        SendBestEffort();
    } else if (phase_ == tlsHandshaking) {
        phase_ = tlsFailed; // closed by its user: no OnTlsDone
    }
    closingLocally_ = true;
    TWSocket::Close();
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
    if (peerEnded_ || !closingLocally_)
        return tlsClosedWithoutNotify;
    return 0;
}

void TTlsWSocket::DropTls() {
    phase_ = tlsOff;
    closingLocally_ = false;
    earlyPlaintext_.clear();
}
