// Notifications that found no handler: kept, and handed over from the loop
// once a handler is assigned.
#include "WSocket.h"

#include "platform/Messages.h"
#include "platform/SocketApi.h"

using namespace platform;

// Empty handler slots test false; seEventKinds marks the number of kinds and has no handler.
bool TCustomWSocket::HandlerIsSet(TSocketEventKind kind) const {
    switch (kind) {
    case seSessionConnected:
        return static_cast<bool>(OnSessionConnected);
    case seDataAvailable:
        return static_cast<bool>(OnDataAvailable);
    case seDataSent:
        return static_cast<bool>(OnDataSent);
    case seSessionAvailable:
        return static_cast<bool>(OnSessionAvailable);
    case seSessionClosed:
        return static_cast<bool>(OnSessionClosed);
    case seDnsLookupDone:
        return static_cast<bool>(OnDnsLookupDone);
    case seEventKinds:
        break;
    }
    return false;
}

void TCustomWSocket::KeepPending(TSocketEventKind kind, std::uint16_t error) {
    // While paused, only a look-up's answer is kept: it does not come from the socket's select, so
    // no new select would announce it again.
    if (BeingDestroyed() || (SelectPaused && kind != seDnsLookupDone))
        return;
    // One slot per kind: a second notification of the same kind replaces the first one's error and
    // does not queue behind it.
    Pending[kind] = true;
    PendingError[kind] = error;
}

// Clears the mark before the caller runs the handler, so a notification kept during that call is
// not lost. Without a handler the mark stays and error is left as it was.
bool TCustomWSocket::TakePending(TSocketEventKind kind, std::uint16_t& error) {
    if (!Pending[kind] || !HandlerIsSet(kind))
        return false;
    Pending[kind] = false;
    error = PendingError[kind];
    return true;
}

// A failed query counts as no bytes.
bool TCustomWSocket::BytesWaiting() {
    unsigned long waiting = 0;
    return ioctlsocket(SocketHandle, FIONREAD, &waiting) == 0 && waiting > 0;
}

// seDnsLookupDone is left out, since a look-up's answer does not belong to the connection being
// forgotten.
void TCustomWSocket::ForgetPending() {
    for (TSocketEventKind kind :
         {seSessionConnected, seDataAvailable, seDataSent, seSessionAvailable, seSessionClosed})
        Pending[kind] = false;
    ClosePostponed = false;
}

// A new select announces what is true now: bytes waiting, room to send.
void TCustomWSocket::ForgetAnnouncedReadiness() {
    // With a close postponed the read mark must stay: WMPendingEvents reads the remaining bytes on
    // it before it ends the connection.
    if (!ClosePostponed)
        Pending[seDataAvailable] = false;
    Pending[seDataSent] = false;
}

// Posts instead of calling, so the new handler never runs inside its own assignment.
void TCustomWSocket::HandlerSet(TSocketEventKind kind) {
    if (Pending[kind])
        PostPendingDelivery();
}

void TCustomWSocket::PostPendingDelivery() {
    if (PendingPosted || WindowHandle == 0)
        return;
    // At most one such message is under way; if the post fails the flag stays false and a later
    // call can try again.
    PendingPosted = PostMessage(WindowHandle, WM_PENDING_EVENTS, 0, 0);
}

// In the order the socket's own notifications are handled. A paused socket
// gets them after Resume, which posts this again.
void TCustomWSocket::WMPendingEvents() {
    // Cleared first, so a handler assigned during the deliveries below can post a further round.
    PendingPosted = false;
    if (SelectPaused)
        return;
    std::uint16_t error = 0;
    if (TakePending(seSessionConnected, error))
        OnSessionConnected(this, error);
    // The error goes back into the high word, where HandleRead looks for it: 10054 becomes 10054
    // << 16. A postponed close makes it read to the end instead of stopping after its usual number
    // of reads.
    if (TakePending(seDataAvailable, error))
        HandleRead(TSocketMessage{WM_SOCKET_EVENT, 0, static_cast<LPARAM>(error) << 16, 0}, ClosePostponed);
    // A read still pending, for want of a handler, holds the close back so that the last bytes are
    // not lost.
    if (ClosePostponed && !Pending[seDataAvailable]) {
        ClosePostponed = false;
        EndOfConnection(ClosePostponedError);
    }
    if (TakePending(seDataSent, error))
        OnDataSent(this, error);
    if (TakePending(seSessionAvailable, error))
        OnSessionAvailable(this, error);
    if (TakePending(seSessionClosed, error))
        OnSessionClosed(this, error);
    if (TakePending(seDnsLookupDone, error))
        OnDnsLookupDone(this, error);
}
