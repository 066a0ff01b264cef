// An upload's progress as the server takes it. The stack accepts far more
// than a slow link carries: a count of what was handed to the data socket
// would reach the end of the file while the server still lacks most of it.
// What counts is what the server has acknowledged, looked at on send steps
// (once a mebibyte has gone since the last look) and, since the stack says
// nothing while its queue drains, on a timer of the client's window until
// the data connection ends.
#include "FtpCli.h"

#include <algorithm>
#include <utility>

namespace {

// Often enough for a bar that moves smoothly; each look is one system call.
constexpr std::uint32_t kDeliveryPollMs = 250;
// A send step looks only after this much more was handed over: on a fast
// link a look per block cost as much as the block's sendfile.
constexpr std::int64_t kLookEveryBytes = 1 << 20;

} // namespace

std::int64_t TCustomFtpCli::GetTransferredBytes() const {
    return Transfer.Sending ? Transfer.AcknowledgedBytes : Transfer.TransferredBytes;
}

// True when the server has acknowledged more than at the last look. Without
// a connection nothing changes: the last look stands for what arrived. The
// count under TLS is a little low while records are under way (their framing
// counts as undelivered), never high.
bool TCustomFtpCli::NoteAcknowledged() {
    if (!Transfer.Sending || TransferSocket == nullptr)
        return false;
    Transfer.LookedAtBytes = Transfer.TransferredBytes;
    const std::int64_t undelivered = TransferSocket->UndeliveredCount();
    if (undelivered < 0)
        return false;
    const std::int64_t acknowledged = std::max<std::int64_t>(Transfer.TransferredBytes - undelivered, 0);
    if (acknowledged <= Transfer.AcknowledgedBytes)
        return false;
    Transfer.AcknowledgedBytes = acknowledged;
    return true;
}

bool TCustomFtpCli::NoteAcknowledgedNowAndThen() {
    if (Transfer.TransferredBytes - Transfer.LookedAtBytes < kLookEveryBytes)
        return false;
    return NoteAcknowledged();
}

void TCustomFtpCli::WatchUploadDelivery() {
    if (DeliveryTimerArmed || !Transfer.Sending)
        return;
    DeliveryTimerArmed = platform::SetTimer(NotifyWindow, kDeliveryTimerId, kDeliveryPollMs);
}

void TCustomFtpCli::StopWatchingDelivery() {
    if (std::exchange(DeliveryTimerArmed, false))
        platform::KillTimer(NotifyWindow, kDeliveryTimerId);
}

// A progress step whenever the count has moved, as a send step would give;
// the data connection may not have come yet, and once it has gone (or the
// request has ended) there is nothing more to watch.
void TCustomFtpCli::CheckUploadDelivery() {
    const bool connectionGone = Transfer.DataClosed || (Transfer.Data != TDataPhase::Awaited &&
                                                        TransferSocket->GetState() == wsClosed);
    if (!Transfer.Sending || Transfer.Ended() || connectionGone || NoRequestRunning()) {
        StopWatchingDelivery();
        return;
    }
    if (NoteAcknowledged())
        FireProgress();
}

// The server has confirmed the whole upload: the last progress step reports
// the full count, whatever the last look saw (and a look that no progress
// step reported).
void TCustomFtpCli::ReportUploadDelivered() {
    StopWatchingDelivery();
    if (!Transfer.Sending)
        return;
    Transfer.AcknowledgedBytes = Transfer.TransferredBytes;
    if (Transfer.ReportedBytes < Transfer.AcknowledgedBytes)
        FireProgress();
}

// The size check found the server's file shorter than what was sent: the
// count is what of this transfer the file holds, lower than the stack's
// acknowledgements if need be, since those only say the server's system
// took the bytes.
void TCustomFtpCli::ReportUploadHeld(std::int64_t storedBytes) {
    if (!Transfer.Sending)
        return;
    const std::int64_t before = UploadCheck.Bytes - Transfer.TransferredBytes; // resumed from there
    Transfer.AcknowledgedBytes = std::clamp<std::int64_t>(storedBytes - before, 0, Transfer.TransferredBytes);
    if (Transfer.ReportedBytes != Transfer.AcknowledgedBytes)
        FireProgress();
}
