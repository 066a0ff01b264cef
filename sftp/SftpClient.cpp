// The blocking face of the SFTP client: start one request, then keep the
// thread's messages flowing until it has ended or must be given up.
#include "SftpClient.h"

#include "SocketMessages.h"

#include <algorithm>

namespace {

// Upper bound on one wait, so RunBlocking comes back to GiveUp about once a second even when no
// event arrives; the time limits are noticed only there.
constexpr std::uint32_t kMaxWaitSliceMs = 1000;

// The unsigned subtraction survives the tick counter's wrap: from 0xFFFFFFF0 to 0x10 is 32 ms. The
// signed result is negative while `then` still lies ahead, which the abandon deadline relies on.
std::int32_t Since(std::uint32_t then, std::uint32_t now) {
    return static_cast<std::int32_t>(now - then);
}

} // namespace

TSftpClient::TSftpClient(TComponent* owner) : TCustomSftpCli(owner) {}

bool TSftpClient::Login() {
    // The poll on the agent's descriptor blocks this thread, so GiveUp cannot run meanwhile. Even
    // a client without a time limit therefore gets a bound here, 60 s.
    AgentTimeoutMs = Timeout > 0 ? Timeout * 1000L : 60000L;
    return RunBlocking(&TCustomSftpCli::StartLogin);
}
bool TSftpClient::ChangeDir() {
    return RunBlocking(&TCustomSftpCli::StartChangeDir);
}
bool TSftpClient::Size() {
    return RunBlocking(&TCustomSftpCli::StartSize);
}
bool TSftpClient::Store() {
    return RunBlocking(&TCustomSftpCli::StartStore);
}
bool TSftpClient::Fetch() {
    return RunBlocking(&TCustomSftpCli::StartFetch);
}
bool TSftpClient::MakeDir() {
    return RunBlocking(&TCustomSftpCli::StartMakeDir);
}
bool TSftpClient::List() {
    return RunBlocking(&TCustomSftpCli::StartList);
}
bool TSftpClient::Remove() {
    return RunBlocking(&TCustomSftpCli::StartRemove);
}
bool TSftpClient::Rename() {
    return RunBlocking(&TCustomSftpCli::StartRename);
}
bool TSftpClient::Logout() {
    if (!Connected())
        return true;
    return RunBlocking(&TCustomSftpCli::StartLogout);
}

// The clocks and samples are reset before the start call, so nothing from the previous request
// counts against this one. A request that already ended inside its start call skips the loop, and
// its error number alone decides the result.
bool TSftpClient::RunBlocking(TStart start) {
    started_ = platform::GetTickCount();
    lastMove_ = started_;
    abandoning_ = false;
    unacknowledgedAtLook_ = -1;
    samples_.clear();
    (this->*start)();
    while (Busy()) {
        if (GiveUp())
            break;
        WaitForEvents();
        if (MultiThreaded)
            platform::PumpMessages();
        else
            platform::ProcessMessages();
    }
    return GetRequestError() == 0;
}

// True once the wait is over for a reason of its own.
bool TSftpClient::GiveUp() {
    const std::uint32_t now = platform::GetTickCount();
    if (abandoning_) {
        if (Since(abandonDeadline_, now) < 0)
            return false;
        Abort(sftpErrorAborted, "Stopped (the temporary file may be left on the server)");
        return true;
    }
    if (platform::ApplicationTerminated()) {
        abandoning_ = true;
        abandonDeadline_ = now + AbandonWaitMs;
        Abandon();
        // Abandon may end the request at once. If it is still busy, the loop keeps pumping
        // messages until it ends or the deadline passes.
        return !Busy();
    }
    // Bytes still leaving the socket, or arriving, are movement.
    const std::int32_t unacknowledged = Unacknowledged();
    // Only a fall between two known counts is movement: 5000 then 3000 bytes means the peer took
    // some. A rise merely means more was queued, and -1 marks an unknown count.
    if (unacknowledged >= 0 && unacknowledgedAtLook_ >= 0 && unacknowledged < unacknowledgedAtLook_)
        lastMove_ = now;
    unacknowledgedAtLook_ = unacknowledged;
    // Ages are compared instead of raw ticks, so that the later of the two moments is found across
    // a wrap too.
    if (Since(LastActivity(), now) < Since(lastMove_, now))
        lastMove_ = LastActivity();
    if (Timeout > 0 && Since(lastMove_, now) >= Timeout * 1000) {
        Abort(sftpErrorTimeout,
              "Timeout: nothing moved for " + std::to_string(Timeout) + " s" + StallContext());
        return true;
    }
    return TooSlow(now);
}

// The low-speed rule: a login that has not ended, or a transfer that moved
// fewer than SpeedLimit bytes, in SpeedTime seconds.
bool TSftpClient::TooSlow(std::uint32_t now) {
    if (SpeedLimit <= 0 || SpeedTime <= 0)
        return false;
    const std::int32_t window = SpeedTime * 1000;
    const TSftpState state = GetState();
    // Counted from the start of the request, not from the last movement: a server that trickles
    // bytes through the login still runs out of time.
    if (state < sftpReady) {
        if (Since(started_, now) < window)
            return false;
        Abort(sftpErrorTooSlow, "The server did not complete the SSH login within " +
                                    std::to_string(SpeedTime) + " s" + StallContext());
        return true;
    }
    // Opening, checking and renaming move no file bytes; dropping the samples makes the window
    // begin afresh with the next transfer.
    if (state != sftpWriting && state != sftpReading) {
        samples_.clear();
        return false;
    }
    const std::int64_t count = GetByteCount();
    // Spacing the samples keeps the queue near 64 entries: with SpeedTime 60 one is taken at most
    // every 937 ms.
    if (samples_.empty() || Since(samples_.back().tick, now) >= window / 64)
        samples_.push_back(TSample{now, count});
    // Leaves in front the newest sample that is at least a window old. With samples at 0, 1000 and
    // 2000 ms, a 60000 ms window and now at 61500, the first goes and the one at 1000 becomes the
    // base.
    while (samples_.size() > 1 && Since(samples_[1].tick, now) >= window)
        samples_.pop_front();
    if (Since(samples_.front().tick, now) < window)
        return false;
    const std::int64_t moved = count - samples_.front().count;
    if (moved >= SpeedLimit)
        return false;
    Abort(sftpErrorTooSlow, "The transfer stalled: " + std::to_string(moved) + " bytes in the last " +
                                std::to_string(SpeedTime) + " s, fewer than " + std::to_string(SpeedLimit));
    return true;
}

void TSftpClient::WaitForEvents() {
    if (MultiThreaded)
        platform::WaitMessage(kMaxWaitSliceMs);
    else
        platform::WaitForApplicationEvents(kMaxWaitSliceMs);
}
