// Incoming data under TLS: ciphertext is taken from the kernel only when the
// channel needs more to give plaintext, and the reader is called while
// plaintext (or the end of the stream) waits inside the layer, where the
// kernel's own notifications can no longer see it.
#include "TlsWSocket.h"

#include "SocketCalls.h"
#include "TlsChannel.h"

using namespace platform;

namespace {

constexpr int kScratchSize = 4096;
// Calls in a row that took nothing before the reader is left alone until
// the loop comes round again.
constexpr int kMaxIdleCalls = 64;
// Calls for one read notification while more keeps coming, so that a fast
// download leaves the thread to its other messages now and then.
constexpr int kMaxCallsPerNotification = 16;

} // namespace

TTlsWSocket::TPull TTlsWSocket::PullCiphertext() {
    if (peerEnded_)
        return TPull::Ended;
    char* area = nullptr;
    const int room = channel_->InboundRoom(area);
    if (room <= 0)
        return TPull::Nothing;
    const int got = platform::recv(SocketHandle, area, room, 0);
    if (got > 0) {
        channel_->InboundAdded(got);
        return TPull::Added;
    }
    if (got < 0) {
        const int error = WSAGetLastError();
        if (error == WSAEWOULDBLOCK)
            return TPull::Nothing;
        peerError_ = error;
    }
    peerEnded_ = true;
    channel_->InboundEnded();
    return TPull::Ended;
}

int TTlsWSocket::Receive(void* buffer, int bufferSize) {
    switch (phase_) {
    case tlsOff:
        return TWSocket::Receive(buffer, bufferSize);
    case tlsEstablished:
        return ReadPlaintext(buffer, bufferSize);
    case tlsHandshaking:
        LastError = WSAEWOULDBLOCK;
        return -1;
    case tlsFailed:
        LastError = endError_;
        return -1;
    }
    return -1;
}

// One call fills the buffer with as many records as the channel and the
// kernel hold now, so that a large buffer is not handed back one 16 KiB
// record at a time; an end or a failure behind the plaintext waits for the
// next call.
int TTlsWSocket::ReadPlaintext(void* buffer, int size) {
    if (size <= 0)
        return 0;
    auto* bytes = static_cast<char*>(buffer);
    int total = 0;
    for (;;) {
        TTlsChannel::TRead result = TTlsChannel::TRead::NeedMore;
        const int got = channel_->Read(bytes + total, size - total, result);
        // What reading produced (an alert, a refusal) goes out at once.
        const bool open = PushCiphertext();
        switch (result) {
        case TTlsChannel::TRead::Data:
            total += got;
            if (total == size)
                return DeliveredPlaintext(total);
            continue;
        case TTlsChannel::TRead::NeedMore:
            if (!open || PullCiphertext() == TPull::Nothing) {
                if (total > 0)
                    return DeliveredPlaintext(total);
                LastError = open ? WSAEWOULDBLOCK : WSAENOTCONN;
                return -1;
            }
            continue;
        case TTlsChannel::TRead::CloseNotify:
        case TTlsChannel::TRead::Truncated:
            return total > 0 ? DeliveredPlaintext(total) : ReportEnd(false);
        case TTlsChannel::TRead::Failed:
            return total > 0 ? DeliveredPlaintext(total) : ReportEnd(true);
        }
    }
}

int TTlsWSocket::DeliveredPlaintext(int count) {
    CountRead(count);
    ++readerProgress_;
    return count;
}

// The end as Receive gives it: 0 for an end of the stream, with or without
// close_notify (OnSessionClosed tells which), -1 for a reset or a broken
// connection. The first time, the connection is made to close through its
// usual notification, also when the server sent close_notify but leaves the
// connection open.
int TTlsWSocket::ReportEnd(bool failed) {
    if (!endReported_) {
        endReported_ = true;
        ++readerProgress_;
        if (failed) {
            endError_ = tlsProtocolFailure;
            failureText_ = channel_->FailureText();
            PostNotification(FD_CLOSE, tlsProtocolFailure);
        } else if (!peerEnded_) {
            PostNotification(FD_CLOSE, 0);
        }
    }
    if (failed) {
        LastError = tlsProtocolFailure;
        return -1;
    }
    if (peerError_ != 0) {
        LastError = peerError_;
        return -1;
    }
    return 0;
}

bool TTlsWSocket::SomethingForReader() {
    if (endReported_ || phase_ != tlsEstablished)
        return false;
    bool ended = peerEnded_;
    for (;;) {
        const TTlsChannel::TRead found = channel_->Probe();
        if (!PushCiphertext())
            return false;
        if (found != TTlsChannel::TRead::NeedMore)
            return true; // plaintext, or the end to report
        if (ended)
            return false;
        const TPull pulled = PullCiphertext();
        if (pulled == TPull::Nothing)
            return false;
        ended = pulled == TPull::Ended;
    }
}

// The reader is called at least once for the notification (as the socket
// always does), and again at once while something is left for it, also when
// a call took nothing: the socket closes after a close notification, and
// what is left would be lost. A reader that keeps taking nothing, and one
// that keeps taking while a read notification brings more, is asked again
// later, from the loop, instead of here.
void TTlsWSocket::DeliverPlaintext(std::uint16_t error, bool atLeastOnce) {
    const SOCKET handle = SocketHandle;
    int idleCalls = 0;
    int calls = 0;
    bool call = atLeastOnce || SomethingForReader();
    while (call) {
        if (++calls > kMaxCallsPerNotification && !readingClose_) {
            PostNotification(FD_READ, 0);
            LastError = WSAEWOULDBLOCK; // ends the socket's own loop over the kernel's bytes
            return;
        }
        const std::uint64_t before = readerProgress_;
        try {
            if (!TWSocket::FireDataAvailable(error)) {
                LastError = WSAEWOULDBLOCK; // the plaintext stays for the reader still to be set
                return;
            }
        } catch (...) {
            if (SocketHandle == handle && SomethingForReader())
                PostNotification(FD_READ, 0);
            throw;
        }
        if (SocketHandle != handle || phase_ != tlsEstablished)
            return;
        idleCalls = readerProgress_ == before ? idleCalls + 1 : 0;
        call = SomethingForReader();
        if (call && idleCalls >= kMaxIdleCalls) {
            PostNotification(FD_READ, 0);
            LastError = WSAEWOULDBLOCK; // ends the socket's own loop over the kernel's bytes
            return;
        }
    }
}

void TTlsWSocket::DiscardCiphertext() {
    char scratch[kScratchSize];
    while (SocketHandle != INVALID_SOCKET && platform::recv(SocketHandle, scratch, sizeof scratch, 0) > 0) {
    }
}
