// Creating, connecting, binding, listening on, taking over and closing the
// one handle a socket object owns.
#include "WSocket.h"

#include "AsyncSelect.h"
#include "SocketApi.h"
#include "WinsockErrors.h"

#include <cstring>

using namespace platform;

namespace {

constexpr long kConnectEvents = FD_READ | FD_WRITE | FD_ACCEPT | FD_CONNECT | FD_CLOSE; // 59
// Leaves out FD_CONNECT, since a listening socket accepts connections and makes none: 59 - 16 =
// 43.
constexpr long kListenEvents = FD_READ | FD_WRITE | FD_ACCEPT | FD_CLOSE;               // 43
// Leaves out FD_ACCEPT, since an adopted handle is already a connection: 59 - 8 = 51.
constexpr long kTakeOverEvents = FD_READ | FD_WRITE | FD_CONNECT | FD_CLOSE;            // 51

} // namespace

void TCustomWSocket::Connect() {
    if (SocketHandle != INVALID_SOCKET && State != wsClosed) {
        RaiseSocketException("Connect: Socket already in use");
        return;
    }
    ForgetPending();
    if (!PortValid) {
        RaiseSocketException("Connect: No Port Specified");
        return;
    }
    if (!AddrValid) {
        RaiseSocketException("Connect: No IP Address Specified");
        return;
    }
    if (!ProtoValid) {
        RaiseSocketException("Connect: No Protocol Specified");
        return;
    }
    if (!AddrConverted) {
        ConvertAddr();
        AddrConverted = true;
    }
    ClearSendBuffer();
    StopRacing();
    AddrFamily = ConnectCandidates.front().family;
    SocketHandle = platform::socket(AddrFamily, SocketType, ProtoNumber);
    if (SocketHandle == INVALID_SOCKET) {
        ReportWinsockError("Connect (socket)");
        return;
    }
    SetSocketState(wsOpened);
    const std::int32_t optionOn = -1;
    if (SocketType == SOCK_DGRAM) {
        BindAnyLocal();
        if (SocketHandle == INVALID_SOCKET)
            return;
        if (SockAddr.sin_addr.s_addr == INADDR_BROADCAST &&
            platform::setsockopt(SocketHandle, SOL_SOCKET, SO_BROADCAST, &optionOn, sizeof optionOn) != 0) {
            DropFailedHandle("setsockopt(SO_BROADCAST)");
            return;
        }
    } else {
        if (!SetLingerOption(SocketHandle)) {
            DropFailedHandle("setsockopt(SO_LINGER)");
            return;
        }
        if (platform::setsockopt(SocketHandle, SOL_SOCKET, SO_KEEPALIVE, &optionOn, sizeof optionOn) != 0) {
            DropFailedHandle("setsockopt(SO_KEEPALIVE)");
            return;
        }
        if (platform::setsockopt(SocketHandle, SOL_SOCKET, SO_REUSEADDR, &optionOn, sizeof optionOn) != 0) {
            DropFailedHandle("setsockopt(SO_REUSEADDR)");
            return;
        }
    }
    if (WSAAsyncSelect(SocketHandle, WindowHandle, WM_SOCKET_EVENT, kConnectEvents) != 0) {
        DropFailedHandle("WSAAsyncSelect");
        return;
    }
    if (SocketType == SOCK_DGRAM) {
        SetSocketState(wsConnected);
        FireSessionConnected(0);
        return;
    }
    sockaddr_storage peer{};
    const int length = MakePeerRecord(ConnectCandidates.front(), peer);
    NextCandidate = 1;
    if (platform::connect_any(SocketHandle, &peer, length) == 0 || WSAGetLastError() == WSAEWOULDBLOCK) {
        SetSocketState(wsConnecting);
        StartRacingTimer();
        return;
    }
    // Refused at once: the host's other addresses in turn, and the first
    // that gets under way carries on in its place.
    LastError = WSAGetLastError();
    if (StartNextAttempt()) {
        closesocket(SocketHandle);
        SocketHandle = RacingHandles.back();
        RacingHandles.pop_back();
        SetSocketState(wsConnecting);
        StartRacingTimer();
        return;
    }
    LastError = RacingError != 0 ? RacingError : LastError;
    WSASetLastError(LastError);
    DropFailedHandle("Connect");
}

// A call that failed before the socket was of any use (no route, no free
// descriptor or port, no such local address): the handle goes before the
// report, so that the object is closed and the next Connect or Listen starts
// afresh instead of meeting a socket "already in use". The settings written
// for it stay, for a retry.
void TCustomWSocket::DropFailedHandle(const std::string& functionName) {
    const int error = WSAGetLastError();
    ReleaseFailedHandle();
    WSASetLastError(error);
    ReportWinsockError(functionName);
}

void TCustomWSocket::BindAnyLocal() {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = 0;
    local.sin_addr.s_addr = INADDR_ANY;
    if (platform::bind(SocketHandle, &local, sizeof local) != 0) {
        const int error = WSAGetLastError();
        ReleaseFailedHandle();
        RaiseSocketExceptionFmt("winsock.bind failed, error #%d", error);
        return;
    }
    int length = sizeof local;
    if (platform::getsockname(SocketHandle, &local, &length) != 0) {
        const int error = WSAGetLastError();
        ReleaseFailedHandle();
        RaiseSocketExceptionFmt("winsock.getsockname failed, error #%d", error);
        return;
    }
    LocalPortNumber = ntohs(local.sin_port);
}

int TCustomWSocket::Listen() {
    ForgetPending();
    if (!PortValid) {
        WSASetLastError(WSAEINVAL);
        ReportWinsockError("listen: port not assigned");
        return -1;
    }
    if (!ProtoValid) {
        WSASetLastError(WSAEINVAL);
        ReportWinsockError("listen: protocol not assigned");
        return -1;
    }
    if (!AddrValid) {
        WSASetLastError(WSAEINVAL);
        ReportWinsockError("listen: address not assigned");
        return -1;
    }
    if (!AddrConverted) {
        ConvertAddr();
        AddrConverted = true;
    }
    ClearSendBuffer();
    AddrFamily = ConnectCandidates.front().family;
    SocketHandle = platform::socket(AddrFamily, SocketType, ProtoNumber);
    if (SocketHandle == INVALID_SOCKET) {
        ReportWinsockError("socket");
        return -1;
    }
    // An IPv6 listener hears IPv6 only: a peer of the other family is no
    // peer it was meant for.
    const std::int32_t optionOn = 1;
    if (AddrFamily == AF_INET6 &&
        platform::setsockopt(SocketHandle, IPPROTO_IPV6, IPV6_V6ONLY, &optionOn, sizeof optionOn) != 0) {
        DropFailedHandle("setsockopt(IPV6_V6ONLY)");
        return -1;
    }
    sockaddr_storage local{};
    const int localLength = MakePeerRecord(ConnectCandidates.front(), local);
    const bool bound = AddrFamily == AF_INET ? platform::bind(SocketHandle, &SockAddr, sizeof SockAddr) == 0
                                             : platform::bind_any(SocketHandle, &local, localLength) == 0;
    if (!bound) {
        DropFailedHandle("Bind");
        return -1;
    }
    SetSocketState(wsBound);
    if (SocketType == SOCK_DGRAM) {
        SetSocketState(wsListening);
        SetSocketState(wsConnected);
        FireSessionConnected(0);
    } else if (platform::listen(SocketHandle, 5) == 0) {
        SetSocketState(wsListening);
    } else {
        DropFailedHandle("Listen");
        return -1;
    }
    if (WSAAsyncSelect(SocketHandle, WindowHandle, WM_SOCKET_EVENT, kListenEvents) != 0) {
        DropFailedHandle("WSAASyncSelect");
        return -1;
    }
    return 0;
}

SOCKET TCustomWSocket::Accept() {
    if (State != wsListening) {
        WSASetLastError(WSAEINVAL);
        ReportWinsockError("not a listening socket");
        return INVALID_SOCKET;
    }
    int length = sizeof AcceptedPeer;
    AcceptedPeer = sockaddr_storage{};
    AcceptedSocket = platform::accept_any(SocketHandle, &AcceptedPeer, &length);
    if (AcceptedSocket == INVALID_SOCKET) {
        ReportWinsockError("Accept");
        return INVALID_SOCKET;
    }
    if (AcceptedPeer.ss_family == AF_INET)
        std::memcpy(&SockAddr, &AcceptedPeer, sizeof SockAddr);
    return AcceptedSocket;
}

void TCustomWSocket::Dup(SOCKET newHandle) {
    if (newHandle == 0 || newHandle == INVALID_SOCKET) {
        WSASetLastError(WSAEINVAL);
        ReportWinsockError("Dup");
        return;
    }
    ForgetPending();
    if (State != wsClosed) {
        const int result = closesocket(SocketHandle);
        SocketHandle = INVALID_SOCKET;
        if (result != 0) {
            ReportWinsockError("Dup (closesocket)");
            return;
        }
        SetSocketState(wsClosed);
    }
    SocketHandle = newHandle;
    if (!SetLingerOption(SocketHandle)) {
        DropFailedHandle("setsockopt(SO_LINGER)");
        return;
    }
    if (WSAAsyncSelect(SocketHandle, WindowHandle, WM_SOCKET_EVENT, kTakeOverEvents) != 0) {
        DropFailedHandle("WSAAsyncSelect");
        return;
    }
    SetSocketState(wsConnected);
}

void TCustomWSocket::Disconnect(bool shutdownFirst) {
    StopRacing();
    ClosePostponed = false;
    if (SocketHandle == INVALID_SOCKET) {
        if (State != wsClosed) {
            SetSocketState(wsClosed);
            ResetDefaults();
        }
        return;
    }
    if (State == wsClosed)
        return;
    if (shutdownFirst)
        Shutdown(2);
    while (closesocket(SocketHandle) != 0) {
        LastError = WSAGetLastError();
        if (LastError != WSAEWOULDBLOCK) {
            SocketHandle = INVALID_SOCKET;
            ReportWinsockError("Disconnect (closesocket)");
            return;
        }
        LetMessagesRun(); // a lingering close still running: let it finish
    }
    SocketHandle = INVALID_SOCKET;
    SetSocketState(wsClosed);
    if (!BeingDestroyed() && !CloseReported) {
        CloseReported = true;
        FireSessionClosed(0);
    }
    ResetDefaults();
}

void TCustomWSocket::Close() {
    Disconnect(true);
}

// Drops unsent data and closes without a shutdown. With linger off, closesocket returns at once
// and the system finishes the connection in the background, whereas CloseAbortively resets it.
void TCustomWSocket::AbortConnection() {
    CancelLookup();
    ClearSendBuffer();
    if (State == wsConnected) {
        LingerOnOff = wsLingerOff;
        ApplyLinger();
    }
    Disconnect(false);
}

void TCustomWSocket::CloseAbortively() {
    ClearSendBuffer();
    // Linger on with no time makes the close reset the connection; without
    // the usual shutdown first, the peer never reads an orderly end of the
    // stream and cannot take what it received for the whole.
    if (SocketHandle != INVALID_SOCKET && State != wsClosed) {
        LingerOnOff = wsLingerOn;
        LingerTimeout = 0;
        ApplyLinger();
    }
    Disconnect(false);
}

// The result is ignored, so closing a socket that never got connected raises no error here.
void TCustomWSocket::Shutdown(int how) {
    if (SocketHandle != INVALID_SOCKET)
        platform::shutdown(SocketHandle, how);
}

void TCustomWSocket::ApplyLinger() {
    if (LingerOnOff == wsLingerNoSet)
        return;
    if (SocketHandle == INVALID_SOCKET) {
        RaiseSocketException("Cannot set linger option at this time");
        return;
    }
    if (!SetLingerOption(SocketHandle))
        ReportWinsockError("setsockopt(SO_LINGER)");
}

bool TCustomWSocket::SetLingerOption(SOCKET handle) {
    if (LingerOnOff == wsLingerNoSet)
        return true;
    LINGER16 value;
    value.l_onoff = LingerOnOff;
    value.l_linger = static_cast<std::uint16_t>(LingerTimeout & 0xFFFF);
    return platform::setsockopt(handle, SOL_SOCKET, SO_LINGER, &value, sizeof value) == 0;
}

void TCustomWSocket::ReleaseFailedHandle() {
    StopRacing();
    if (SocketHandle != INVALID_SOCKET)
        closesocket(SocketHandle);
    SocketHandle = INVALID_SOCKET;
    if (State != wsClosed)
        SetSocketState(wsClosed);
}
