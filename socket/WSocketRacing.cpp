// One stream connection to a host with several addresses (RFC 8305): the
// addresses in the resolver's order, the next attempt starting when one
// fails or 250 ms after the last began while the earlier ones still wait,
// all under the one time-out of the caller; the first to connect becomes the
// socket's handle and the others are closed. The caller sees one Connect
// with one outcome.
#include "WSocket.h"

#include "AsyncSelect.h"
#include "SocketApi.h"
#include "Timers.h"
#include "WinsockErrors.h"

#include <algorithm>
#include <cstring>

using namespace platform;

namespace {

constexpr std::uintptr_t kRacingTimer = 1;
constexpr std::uint32_t kAttemptDelayMs = 250;
constexpr long kConnectEvents = FD_READ | FD_WRITE | FD_ACCEPT | FD_CONNECT | FD_CLOSE;

} // namespace

void TCustomWSocket::SetAddrAlternates(const std::vector<std::string>& addresses) {
    if (State != wsClosed) {
        RaiseSocketException("Cannot change Addr if not closed");
        return;
    }
    AddrAlternates = addresses;
    AddrConverted = false;
}

// Datagrams go to one IPv4 address, as they always did.
void TCustomWSocket::ConvertAddr() {
    std::vector<TInetAddress> candidates = HostToAddresses(AddrText);
    for (const std::string& text : AddrAlternates) {
        TInetAddress alternate;
        if (ParseInetAddress(text, alternate) &&
            std::find(candidates.begin(), candidates.end(), alternate) == candidates.end())
            candidates.push_back(alternate);
    }
    if (SocketType == SOCK_DGRAM) {
        candidates.erase(std::remove_if(candidates.begin(), candidates.end(),
                                        [](const TInetAddress& a) { return a.family != AF_INET; }),
                         candidates.end());
        if (candidates.empty())
            throw ESocketException("SetAddr: Cannot convert host address '" + AddrText + "'");
    }
    ConnectCandidates = candidates;
    NextCandidate = 0;
    const auto v4 = std::find_if(candidates.begin(), candidates.end(),
                                 [](const TInetAddress& a) { return a.family == AF_INET; });
    if (v4 != candidates.end())
        std::memcpy(&SockAddr.sin_addr, v4->bytes, 4);
}

int TCustomWSocket::MakePeerRecord(const TInetAddress& address, sockaddr_storage& record) const {
    return MakeSockAddr(address, SockAddr.sin_port, record);
}

// A further attempt with the settings of the first; any failure on the way
// is the attempt's own, its error left in WSAGetLastError.
SOCKET TCustomWSocket::OpenAttempt(const TInetAddress& address) {
    const SOCKET handle = platform::socket(address.family, SocketType, ProtoNumber);
    if (handle == INVALID_SOCKET)
        return INVALID_SOCKET;
    const std::int32_t optionOn = -1;
    sockaddr_storage peer{};
    const int length = MakePeerRecord(address, peer);
    const bool started =
        SetLingerOption(handle) &&
        platform::setsockopt(handle, SOL_SOCKET, SO_KEEPALIVE, &optionOn, sizeof optionOn) == 0 &&
        platform::setsockopt(handle, SOL_SOCKET, SO_REUSEADDR, &optionOn, sizeof optionOn) == 0 &&
        WSAAsyncSelect(handle, WindowHandle, WM_SOCKET_EVENT, kConnectEvents) == 0 &&
        (platform::connect_any(handle, &peer, length) == 0 || WSAGetLastError() == WSAEWOULDBLOCK);
    if (started)
        return handle;
    const int error = WSAGetLastError();
    closesocket(handle);
    WSASetLastError(error);
    return INVALID_SOCKET;
}

bool TCustomWSocket::StartNextAttempt() {
    while (NextCandidate < ConnectCandidates.size()) {
        const SOCKET handle = OpenAttempt(ConnectCandidates[NextCandidate++]);
        if (handle != INVALID_SOCKET) {
            RacingHandles.push_back(handle);
            return true;
        }
        RacingError = WSAGetLastError();
    }
    return false;
}

void TCustomWSocket::StartRacingTimer() {
    if (NextCandidate < ConnectCandidates.size())
        SetTimer(WindowHandle, kRacingTimer, kAttemptDelayMs);
}

void TCustomWSocket::StopRacing() {
    for (const SOCKET handle : RacingHandles)
        closesocket(handle);
    RacingHandles.clear();
    KillTimer(WindowHandle, kRacingTimer);
    NextCandidate = ConnectCandidates.size();
    RacingError = 0;
}

bool TCustomWSocket::RacingActive() const {
    return !RacingHandles.empty() || NextCandidate < ConnectCandidates.size();
}

bool TCustomWSocket::HandleRacingMessage(TSocketMessage& message) {
    if (message.Msg == WM_TIMER && message.WParam == kRacingTimer) {
        if (State == wsConnecting)
            StartNextAttempt();
        if (State != wsConnecting || NextCandidate >= ConnectCandidates.size())
            KillTimer(WindowHandle, kRacingTimer);
        return true;
    }
    if (message.Msg != WM_SOCKET_EVENT || State != wsConnecting || !RacingActive())
        return false;
    const auto handle = static_cast<SOCKET>(message.WParam);
    const auto racing = std::find(RacingHandles.begin(), RacingHandles.end(), handle);
    const bool main = handle == SocketHandle;
    if (!main && racing == RacingHandles.end())
        return false;
    const WORD events = LowWord(message.LParam);
    if ((events & FD_CONNECT) == 0)
        return !main;
    const WORD error = HighWord(message.LParam);
    if (error == 0) {
        if (!main) {
            closesocket(SocketHandle);
            SocketHandle = handle;
            RacingHandles.erase(racing);
        }
        StopRacing();
        return false; // the winner's connect takes the usual road
    }
    RacingError = error;
    bool started = false;
    if (!main) {
        closesocket(handle);
        RacingHandles.erase(racing);
    } else if (!RacingHandles.empty() || (started = StartNextAttempt())) {
        closesocket(SocketHandle);
        SocketHandle = RacingHandles.front();
        RacingHandles.erase(RacingHandles.begin());
    } else {
        StopRacing();
        return false; // the last one failed: its failure is the connect's
    }
    // A failure starts the next attempt at once.
    if (!started)
        StartNextAttempt();
    StartRacingTimer();
    return true;
}
