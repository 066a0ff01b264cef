// The low-speed rule on the data connection and the bound on a reply that
// is slow to complete, both checked by the client's own timer.
#include "FtpCli.h"

#include "SocketMessages.h"

#include <algorithm>
#include <utility>

namespace {

constexpr std::uint32_t kSamplesPerWindow = 64;

std::uint32_t Age(std::uint32_t now, std::uint32_t tick) {
    const std::int32_t age = static_cast<std::int32_t>(now - tick);
    return age < 0 ? 0 : static_cast<std::uint32_t>(age);
}

} // namespace

void TLowSpeedMeter::Start(std::uint32_t now, std::int64_t count) {
    samples_.clear();
    samples_.push_back({now, count});
}

bool TLowSpeedMeter::TooSlow(std::uint32_t now, std::int64_t count, std::int64_t limit,
                             std::uint32_t windowMs, std::int64_t* moved) {
    if (samples_.empty())
        return false;
    if (Age(now, samples_.back().tick) >= std::max<std::uint32_t>(windowMs / kSamplesPerWindow, 1))
        samples_.push_back({now, count});
    // The base is the newest sample at least a window old.
    while (samples_.size() > 1 && Age(now, samples_[1].tick) >= windowMs)
        samples_.pop_front();
    if (Age(now, samples_.front().tick) < windowMs)
        return false;
    *moved = count - samples_.front().count;
    return *moved < limit;
}

bool TCustomFtpCli::SpeedRuleOn() const {
    return SpeedLimit > 0 && SpeedTime > 0;
}

std::uint32_t TCustomFtpCli::SpeedWindowMs() const {
    return static_cast<std::uint32_t>(
        std::min<std::int64_t>(static_cast<std::int64_t>(SpeedTime) * 1000, INT32_MAX));
}

// Often enough to see a window's end soon after it passes, rarely enough to
// cost nothing: a quarter of the window, between 0.1 s and 1 s.
void TCustomFtpCli::ArmSpeedTimer() {
    if (SpeedTimerArmed || !SpeedRuleOn())
        return;
    const std::uint32_t period = std::clamp<std::uint32_t>(SpeedWindowMs() / 4, 100, 1000);
    SpeedTimerArmed = platform::SetTimer(NotifyWindow, kSpeedTimerId, period);
}

void TCustomFtpCli::DisarmSpeedTimer() {
    if (std::exchange(SpeedTimerArmed, false))
        platform::KillTimer(NotifyWindow, kSpeedTimerId);
}

// From the go-ahead on, with the data connection taken over, whichever
// comes last; a server may take its time before either. Before the take-over
// the data socket listens, or waits unwatched for the transfer command.
void TCustomFtpCli::WatchTransferSpeed() {
    if (!SpeedRuleOn() || Transfer.Speed.Running() || !Transfer.Moving() ||
        DataDirection == TDataDirection::None || TransferSocket->GetState() != wsConnected)
        return;
    Transfer.Speed.Start(platform::GetTickCount(), TransferProgressCount());
    ArmSpeedTimer();
}

// A download counts what it received. An upload counts what the server has
// acknowledged: what the socket handed to the system less what the system
// still holds unacknowledged (ciphertext under TLS, so records count with
// their few bytes of framing).
std::int64_t TCustomFtpCli::TransferProgressCount() const {
    if (DataDirection != TDataDirection::Send)
        return Transfer.TransferredBytes;
    const std::int32_t unacknowledged = TransferSocket->UnacknowledgedCount();
    return TransferSocket->GetSentCount() - std::max<std::int32_t>(unacknowledged, 0);
}

// The data still has somewhere to go. Once an upload's last byte has been
// acknowledged, or a download's connection has closed, what remains is the
// server's final reply, which the blocking calls' time-out bounds.
bool TCustomFtpCli::TransferStillMoving() const {
    if (Transfer.Ended() || RequestFinished || TransferSocket->GetState() != wsConnected)
        return false;
    if (DataDirection == TDataDirection::Send)
        return !(Transfer.Data == TDataPhase::AtEof && TransferSocket->GetSendQueueEmpty() &&
                 TransferSocket->UnacknowledgedCount() == 0);
    return !Transfer.DataClosed;
}

void TCustomFtpCli::ReplyBytesArrived(int count) {
    if (!ReplyWatch.Active) {
        ReplyWatch.Active = true;
        ReplyWatch.StartTick = platform::GetTickCount();
        ReplyWatch.Bytes = 0;
    }
    ReplyWatch.Bytes += count;
}

// A reply has ended; what is left in the buffer begins the next one.
void TCustomFtpCli::ReplyCompleted() {
    ReplyWatch.Active = ReplyBufferLen > 0;
    ReplyWatch.StartTick = platform::GetTickCount();
    ReplyWatch.Bytes = ReplyBufferLen;
}

// The reply in progress must be complete within SpeedTime of its first
// byte: any link that passes the low-speed rule brings a reply of a few
// hundred bytes in a fraction of that, whether it dribbles or never ends.
void TCustomFtpCli::WatchReplyTime() {
    if (ReplyWatch.Active && SpeedRuleOn())
        ArmSpeedTimer();
}

void TCustomFtpCli::CheckSpeedRules() {
    const std::uint32_t now = platform::GetTickCount();
    const bool requestRunning = !NoRequestRunning();
    if (requestRunning && ReplyWatch.Active && SpeedRuleOn() &&
        Age(now, ReplyWatch.StartTick) >= SpeedWindowMs()) {
        FailTooSlow("426 Reply not complete within " + std::to_string(SpeedTime) + " s of its first byte (" +
                    std::to_string(ReplyWatch.Bytes) + " bytes received)");
        return;
    }
    if (Transfer.Speed.Running()) {
        std::int64_t moved = 0;
        if (!SpeedRuleOn() || !TransferStillMoving()) {
            Transfer.Speed.Stop();
        } else if (Transfer.Speed.TooSlow(now, TransferProgressCount(), SpeedLimit, SpeedWindowMs(),
                                          &moved)) {
            FailTooSlow("426 Transfer too slow: " + std::to_string(moved) + " bytes in the last " +
                        std::to_string(SpeedTime) + " s");
            return;
        }
    }
    if (!Transfer.Speed.Running() && !(ReplyWatch.Active && requestRunning))
        DisarmSpeedTimer();
}

// Ends the request as the blocking calls' time-out does: both connections
// dropped as an abort (an upload's data connection reset, a download's
// replacement file discarded), and the reason in place of any other.
void TCustomFtpCli::FailTooSlow(const std::string& reason) {
    Transfer.Speed.Stop();
    ReplyWatch.Active = false;
    DisarmSpeedTimer();
    FireDisplay("! " + reason);
    AbortRequest();
    SetFailureText(reason);
    ReplyCode = 426;
}
