// The blocking face of the client: start one operation, then keep the
// thread's messages flowing until the client is ready again.
#include "FtpClient.h"

#include "SocketMessages.h"

#include <algorithm>
#include <climits>
#include <utility>

namespace {

// A wait never sleeps longer than this between two looks at the clock and at
// the application's terminated flag.
constexpr std::uint32_t kMaxWaitSliceMs = 1000;

// Timeout in milliseconds, kept within what a signed tick difference can
// measure.
std::uint32_t TimeoutMs(std::int32_t timeoutSeconds) {
    if (timeoutSeconds <= 0)
        return 0;
    const std::int64_t ms = static_cast<std::int64_t>(timeoutSeconds) * 1000;
    return static_cast<std::uint32_t>(std::min<std::int64_t>(ms, INT32_MAX));
}

// Milliseconds from now until the deadline; 0 or less once it has passed.
// Taken as a signed difference, so that a wrap of the tick count neither ends
// nor prolongs a wait.
std::int32_t TimeLeft(std::uint32_t deadline) {
    return static_cast<std::int32_t>(deadline - platform::GetTickCount());
}

} // namespace

TFtpClient::TFtpClient(TComponent* owner) : TCustomFtpCli(owner) {
    Timeout = 15;
}

bool TFtpClient::Login() {
    return RunBlocking(&TCustomFtpCli::RunLogin);
}
bool TFtpClient::ChangeDir() {
    return RunBlocking(&TCustomFtpCli::SendCwd);
}
bool TFtpClient::ChangeType() {
    return RunBlocking(&TCustomFtpCli::SendType);
}
bool TFtpClient::Fetch() {
    return RunBlocking(&TCustomFtpCli::RunFetch);
}
bool TFtpClient::Store() {
    return RunBlocking(&TCustomFtpCli::RunStore);
}
bool TFtpClient::Logout() {
    return RunBlocking(&TCustomFtpCli::SendQuit);
}
bool TFtpClient::Size() {
    return RunBlocking(&TCustomFtpCli::SendSize);
}
bool TFtpClient::Delete() {
    const std::string text = ErrorMessage;
    const std::int32_t socketError = SocketError;
    const bool ok = RunBlocking(&TCustomFtpCli::SendDele);
    SetFailureText(text, socketError);
    return ok;
}

bool TFtpClient::MakeDir() {
    const std::string text = ErrorMessage;
    const std::int32_t socketError = SocketError;
    const bool ok = RunBlocking(&TCustomFtpCli::SendMkd);
    SetFailureText(text, socketError);
    return ok;
}
bool TFtpClient::TryChangeDir() {
    const std::string text = ErrorMessage;
    const std::int32_t socketError = SocketError;
    const bool ok = RunBlocking(&TCustomFtpCli::SendCwd);
    SetFailureText(text, socketError);
    return ok;
}
bool TFtpClient::Rename() {
    return RunBlocking(&TCustomFtpCli::RunRename);
}
bool TFtpClient::NameList() {
    return RunBlocking(&TCustomFtpCli::RunNameList);
}
bool TFtpClient::MachineList() {
    return RunBlocking(&TCustomFtpCli::RunMachineList);
}

bool TFtpClient::RunBlocking(TFtpNextProc operation) {
    try {
        (this->*operation)();
        return PumpUntilIdle();
    } catch (...) {
        // The caller learns only that the call failed; a request that is
        // running stays as it is.
        return false;
    }
}

bool TFtpClient::PumpUntilIdle() {
    Deadline = platform::GetTickCount() + TimeoutMs(Timeout);
    ProgressSinceLook = false;
    UnacknowledgedAtLook = -1;
    AbandonTimed = false;
    for (;;) {
        // Idle ends the wait as it always has; so does a client left between
        // steps by a server that closed the connection right after the
        // request had ended: either way nothing runs any more.
        if (ClientState == ftpIdle || NoRequestRunning())
            return RequestError == 0;
        if (Abandoning() && !AbandonTimed) {
            AbandonTimed = true;
            AbandonDeadline = platform::GetTickCount() + AbandonWaitMs;
        }
        if (GiveUp())
            return false;
        WaitForEvents();
        if (MultiThreaded)
            platform::PumpMessages();
        else
            platform::ProcessMessages();
        PushDeadlineAfterProgress();
    }
}

// True when the wait ends here. A clean-up of AbandonRequest gets its few
// seconds, also when the application is ending; then the request is aborted.
bool TFtpClient::GiveUp() {
    if (Abandoning()) {
        if (TimeLeft(AbandonDeadline) > 0)
            return false;
        FireDisplay("! No answer while deleting the temporary file: aborting");
        AbortRequest();
        ReplyCode = 426;
        return true;
    }
    const bool terminated = platform::ApplicationTerminated();
    if (!terminated && !(Timeout > 0 && TimeLeft(Deadline) <= 0 && !DataStillMoving()))
        return false;
    if (terminated && StartAbandonCleanUp())
        return false;
    // A server reached from another address (multi-homed, behind a NAT)
    // would otherwise fail without a word about why.
    const std::string refused = RefusedDataPeer;
    AbortRequest();
    SetFailureText(refused.empty() ? "426 Timeout"
                                   : "426 Timeout (data connection from " + refused + " refused)");
    ReplyCode = 426;
    return true;
}

// Bytes the stack took earlier may still be on their way to a slow server,
// with no event to say so; as long as they keep leaving, the transfer has not
// stalled.
bool TFtpClient::DataStillMoving() {
    const std::int32_t unacknowledged = TransferSocket->UnacknowledgedCount();
    const bool moved = unacknowledged >= 0 && unacknowledged < UnacknowledgedAtLook;
    UnacknowledgedAtLook = unacknowledged;
    if (moved)
        Deadline = platform::GetTickCount() + TimeoutMs(Timeout);
    return moved;
}

// A transfer reports progress for every block; the clock is read once per
// round of messages instead, which moves the deadline by the same rule.
void TFtpClient::PushDeadlineAfterProgress() {
    if (!std::exchange(ProgressSinceLook, false))
        return;
    if (Timeout > 0) {
        Deadline = platform::GetTickCount() + TimeoutMs(Timeout);
        UnacknowledgedAtLook = TransferSocket->UnacknowledgedCount();
    }
}

void TFtpClient::WaitForEvents() {
    std::uint32_t slice = kMaxWaitSliceMs;
    if (Timeout > 0 || AbandonTimed) {
        const std::int32_t left = TimeLeft(AbandonTimed ? AbandonDeadline : Deadline);
        slice = left <= 0 ? 0 : std::min(slice, static_cast<std::uint32_t>(left));
    }
    if (MultiThreaded)
        platform::WaitMessage(slice);
    else
        platform::WaitForApplicationEvents(slice);
}

bool TFtpClient::FireProgress() {
    ProgressSinceLook = true;
    return TCustomFtpCli::FireProgress();
}
