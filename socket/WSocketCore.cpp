// The socket object as a whole: its hidden window and messages, the state
// machine, event firing, error reporting, start-up of the socket library and
// the blocking wait.
#include "WSocket.h"

#include "AsyncSelect.h"
#include "HiddenWindows.h"
#include "Messages.h"
#include "SocketApi.h"
#include "TickCount.h"
#include "WinsockErrorText.h"
#include "WinsockErrors.h"
#include "WinsockLibrary.h"

#include <cstdarg>
#include <cstdio>

using namespace platform;

namespace {

const char* const kWindowClassName = "XSocketWindowClass";
// Counts live socket objects, so that the last destructor knows to release the library.
int socketCount = 0;
// Pairs one successful WSAStartup with one WSACleanup, whichever of the two clean-up places comes
// first.
bool winsockLoaded = false;

LRESULT SocketWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// Registers the window class on first use and ties a new window to the socket. Returns 0 if either
// step fails.
HWND AllocateSocketWindow(TCustomWSocket* socket) {
    if (!GetClassInfo(kWindowClassName, nullptr)) {
        WNDCLASS windowClass;
        windowClass.className = kWindowClassName;
        windowClass.windowProc = SocketWindowProc;
        windowClass.windowExtraBytes = 4;
        if (!RegisterClass(windowClass))
            return 0;
    }
    const HWND window = CreateWindowEx(kWindowClassName);
    // SocketWindowProc reads the object back from offset 0 of the window's extra bytes. Messages
    // sent during creation come before this and find no object.
    if (window != 0)
        SetWindowLong(window, 0, reinterpret_cast<std::intptr_t>(socket));
    return window;
}

LRESULT SocketWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* object = reinterpret_cast<TObject*>(GetWindowLong(hwnd, 0));
    auto* socket = dynamic_cast<TCustomWSocket*>(object);
    if (socket == nullptr)
        return DefWindowProc(hwnd, message, wParam, lParam);
    TSocketMessage record{message, wParam, lParam, 0};
    if (socket->HandleRacingMessage(record))
        return 0;
    socket->WndProc(record);
    return record.Result;
}

// Raised from the constructor, never through OnError.
void StartWinsock(const char* libraryName) {
    if (winsockLoaded)
        return;
    WSADATA data;
    // The requested version has its major number in the low byte and its minor number in the high
    // byte: 257 = 1 * 256 + 1 asks for 1.1.
    const int result = WSAStartup(257, &data);
    if (result != 0) {
        char text[128];
        std::snprintf(text, sizeof text, "%s: WSAStartup error #%d", libraryName, result);
        throw ESocketException(text);
    }
    winsockLoaded = true;
}

// Library clean-up when the unit goes away with the library still started.
struct WinsockFinalization {
    ~WinsockFinalization() {
        if (winsockLoaded) {
            WSACleanup();
            winsockLoaded = false;
        }
    }
} finalization;

} // namespace

// Works without a socket object. The library then stays started until the last socket is destroyed
// or the program's static objects are.
void StartWinsockIfNeeded() {
    StartWinsock("wsock32.dll");
}

void PumpMessages() {
    platform::PumpMessages();
}

int TCustomWSocket::SocketCount() {
    return socketCount;
}
bool TCustomWSocket::WinsockLoaded() {
    return winsockLoaded;
}

TCustomWSocket::TCustomWSocket(TComponent* owner) : TComponent(owner) {
    WindowHandle = AllocateSocketWindow(this);
    SendBlockSize = 1514;
    ResetDefaults();
    ++socketCount;
    StartWinsock("wsock32.dll");
}

TCustomWSocket::~TCustomWSocket() {
    // The base destructor marks the component as being destroyed only when it
    // runs; ours must already count as destroying for Close and CancelLookup.
    destroyingSocket_ = true;
    CancelLookup();
    if (State != wsClosed)
        Close();
    --socketCount;
    // Must come after Close, which still needs the library for shutdown and closesocket.
    if (winsockLoaded && socketCount <= 0) {
        WSACleanup();
        winsockLoaded = false;
        socketCount = 0;
    }
    ClearSendBuffer();
    if (WindowHandle != 0) {
        // Detaches the object first, so that messages sent while the window is destroyed go to
        // DefWindowProc and not to a half-destroyed socket.
        SetWindowLong(WindowHandle, 0, 0);
        DestroyWindow(WindowHandle);
    }
}

// Disconnect asks this and then leaves out OnSessionClosed. OnChangeState still fires during
// destruction.
bool TCustomWSocket::BeingDestroyed() const {
    return destroyingSocket_ || Destroying();
}

void TCustomWSocket::Notification(TComponent* component, TOperation operation) {
    TComponent::Notification(component, operation);
    // The wait object belongs to someone else and may die first; forgetting it avoids a dangling
    // pointer.
    if (operation == TOperation::opRemove && component == WaitCtrl)
        WaitCtrl = nullptr;
}

void TCustomWSocket::SetWaitCtrl(TWait* value) {
    WaitCtrl = value;
    if (value != nullptr)
        FreeNotification(value);
}

void TCustomWSocket::WndProc(TSocketMessage& message) {
    switch (message.Msg) {
    case WM_SOCKET_EVENT:
        WMSocketEvent(message);
        break;
    case WM_DNS_LOOKUP_DONE:
        WMDnsLookupDone(message);
        break;
    case WM_REVERSE_DNS_DONE:
        WMReverseDnsDone(message);
        break;
    case WM_PENDING_EVENTS:
        WMPendingEvents();
        break;
    default:
        message.Result = DefWindowProc(WindowHandle, message.Msg, message.WParam, message.LParam);
    }
}

void TCustomWSocket::WMSocketEvent(TSocketMessage& message) {
    if (message.WParam != static_cast<WPARAM>(SocketHandle) || SelectPaused)
        return;
    const WORD events = LowWord(message.LParam);
    const WORD error = HighWord(message.LParam);
    if ((events & FD_CONNECT) != 0) {
        SetSocketState(wsConnected);
        FireSessionConnected(error);
        if (error != 0 && State != wsClosed)
            Close();
    }
    if ((events & FD_READ) != 0)
        HandleRead(message, false);
    if ((events & FD_WRITE) != 0) {
        TryToSend();
        if (SendQueueEmpty)
            FireDataSent(error);
    }
    if ((events & FD_ACCEPT) != 0)
        FireSessionAvailable(error);
    if ((events & FD_CLOSE) != 0 && State != wsConnecting) {
        const SOCKET closing = SocketHandle;
        HandleRead(message, true);
        // A handler that closed the socket while the last bytes were read has
        // already reported this connection's end; the reset after that close
        // must not make it look unreported.
        if (SocketHandle != closing)
            return;
        if (ReadLineActive) {
            ReadLineActive = false;
            StopWaitCtrl();
        }
        if (HasPending(seDataAvailable) && BytesWaiting()) {
            // Unread bytes wait for their reader; the close comes after them.
            ClosePostponed = true;
            ClosePostponedError = error;
            return;
        }
        ForgetReadiness(seDataAvailable); // nothing left to read
        EndOfConnection(error);
    }
}

void TCustomWSocket::EndOfConnection(std::uint16_t error) {
    if (!CloseReported) {
        CloseReported = true;
        FireSessionClosed(error);
    }
    if (State != wsClosed)
        Close();
}

// All state changes that handlers and waiters must notice go through here. Handlers run first and
// may change the state again.
void TCustomWSocket::SetSocketState(TSocketState newState) {
    const TSocketState oldState = State;
    State = newState;
    FireChangeState(oldState, newState);
    // A wait for wsConnected also ends on wsClosed, since a failed attempt would otherwise hold it
    // until the timeout. Multi-threaded waits poll State instead and need no stop.
    if (!MultiThreaded && WaitCtrl != nullptr &&
        (newState == AwaitedState || (AwaitedState == wsConnected && newState == wsClosed)))
        WaitCtrl->Stop();
}

void TCustomWSocket::StopWaitCtrl() {
    if (!MultiThreaded && WaitCtrl != nullptr)
        WaitCtrl->Stop();
}

// With OnError assigned, the text is dropped and the call returns, so callers must stop by
// themselves. Without it, this throws.
void TCustomWSocket::RaiseSocketException(const std::string& text) {
    if (OnError) {
        FireError();
        return;
    }
    throw ESocketException(text);
}

void TCustomWSocket::RaiseSocketExceptionFmt(const char* format, ...) {
    if (OnError) {
        FireError();
        return;
    }
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    throw ESocketException(text);
}

void TCustomWSocket::ReportWinsockError(const std::string& functionName) {
    // Read first, because closesocket and the handlers below can change the last error.
    const int error = WSAGetLastError();
    const std::string text =
        "Error " + std::to_string(error) + " in function " + functionName + "\r\n" + WinsockErrorText(error);
    // The connection is already gone in these two cases, so the handle is released here.
    // OnChangeState fires, but OnSessionClosed does not.
    if (error == WSAECONNRESET || error == WSAENOTCONN) {
        closesocket(SocketHandle);
        SocketHandle = INVALID_SOCKET;
        SetSocketState(wsClosed);
    }
    // Set before raising, because the OnError handler gets only the object and must find the code
    // there.
    LastError = error;
    RaiseSocketException(text);
}

bool TCustomWSocket::FireDataAvailable(std::uint16_t error) {
    if (!OnDataAvailable) {
        KeepPending(seDataAvailable, error);
        return false;
    }
    OnDataAvailable(this, error);
    return true;
}

void TCustomWSocket::FireSessionAvailable(std::uint16_t error) {
    if (OnSessionAvailable)
        OnSessionAvailable(this, error);
    else
        KeepPending(seSessionAvailable, error);
}

void TCustomWSocket::FireSessionConnected(std::uint16_t error) {
    if (OnSessionConnected)
        OnSessionConnected(this, error);
    else
        KeepPending(seSessionConnected, error);
}

void TCustomWSocket::FireSessionClosed(std::uint16_t error) {
    if (OnSessionClosed)
        OnSessionClosed(this, error);
    else
        KeepPending(seSessionClosed, error);
}

void TCustomWSocket::FireDataSent(std::uint16_t error) {
    if (OnDataSent)
        OnDataSent(this, error);
    else
        KeepPending(seDataSent, error);
}

void TCustomWSocket::FireChangeState(TSocketState oldState, TSocketState newState) {
    if (OnChangeState)
        OnChangeState(this, oldState, newState);
}

void TCustomWSocket::FireDnsLookupDone(std::uint16_t error) {
    if (OnDnsLookupDone)
        OnDnsLookupDone(this, error);
    else
        KeepPending(seDnsLookupDone, error);
}

void TCustomWSocket::FireError() {
    if (OnError)
        OnError(this);
}

void TCustomWSocket::ResetDefaults() {
    SockAddr = sockaddr_in{};
    SockAddr.sin_family = AF_INET;
    AddrFamily = AF_INET;
    PortValid = false;
    AddrValid = false;
    AddrConverted = false;
    AddrAlternates.clear();
    ConnectCandidates.clear();
    NextCandidate = 0;
    ProtoValid = true;
    ProtoNumber = IPPROTO_TCP;
    ProtoText = "tcp";
    SocketType = SOCK_STREAM;
    LingerOnOff = wsLingerOn;
    LingerTimeout = 0;
    SocketHandle = INVALID_SOCKET;
    State = wsClosed;
    AwaitedState = wsInvalidState;
    SendQueueEmpty = true;
    ReadLineActive = false;
    LineLength = 0;
    SelectPaused = false;
    ReadCount = 0;
    CloseReported = false;
    FlushTimeout = 60;
}

bool TCustomWSocket::CheckWaitCtrl() {
    if (WaitCtrl != nullptr)
        return true;
    RaiseSocketException("No wait object assigned");
    return false;
}

void TCustomWSocket::LetMessagesRun() {
    if (MultiThreaded)
        platform::PumpMessages();
    else
        platform::ProcessMessages();
}

namespace {

// Milliseconds left until the deadline, 0 once it has passed; wrap-safe.
std::uint32_t Remaining(std::uint32_t deadline) {
    // Signed reading of the unsigned difference survives the tick counter's wrap. With deadline
    // 500 and tick 4294967000 the difference is 796 ms; a passed deadline gives a negative number
    // and so 0. This holds for spans below 2^31 ms, about 24 days.
    const auto left = static_cast<std::int32_t>(deadline - GetTickCount());
    return left > 0 ? static_cast<std::uint32_t>(left) : 0;
}

} // namespace

// Sleeps until a message arrives or time runs out, pumps, and tests again. A timeout of 0 only
// tests the condition.
bool TCustomWSocket::WaitForCondition(const std::function<bool()>& done, int timeoutSeconds) {
    const std::uint32_t deadline = GetTickCount() + static_cast<std::uint32_t>(timeoutSeconds) * 1000u;
    while (!done()) {
        const std::uint32_t left = Remaining(deadline);
        if (left == 0)
            break;
        if (platform::WaitMessage(left))
            platform::PumpMessages();
    }
    // Tested once more, so that a condition met by the last pump still counts.
    return done();
}

bool TCustomWSocket::Wait(int timeoutSeconds, TSocketState awaited) {
    if (State == awaited)
        return false; // as the component always did: no wait, and no claim that one happened
    // Must be set before waiting, because SetSocketState compares against it to stop WaitCtrl.
    AwaitedState = awaited;
    if (MultiThreaded) {
        const bool reached = WaitForCondition([&] { return State == awaited; }, timeoutSeconds);
        AwaitedState = wsInvalidState;
        return reached;
    }
    if (WaitCtrl != nullptr) {
        WaitCtrl->SetCaption(std::to_string(timeoutSeconds));
        WaitCtrl->SetVisible(true);
        WaitCtrl->Run();
        WaitCtrl->SetVisible(false);
        // Run may also have ended by timeout or a closed connection, so only the state tells
        // success.
        const bool reached = State == awaited;
        AwaitedState = wsInvalidState;
        return reached;
    }
    WSASetLastError(WSANO_DATA);
    ReportWinsockError("TWSocket.Wait");
    return false;
}

int TCustomWSocket::Pause() {
    // Cancelling the selection does not remove messages already queued; this flag makes
    // WMSocketEvent ignore them.
    SelectPaused = true;
    return WSAAsyncSelect(SocketHandle, WindowHandle, 0, 0);
}

int TCustomWSocket::Resume() {
    SelectPaused = false;
    ForgetAnnouncedReadiness();
    PostPendingDelivery();
    return WSAAsyncSelect(SocketHandle, WindowHandle, WM_SOCKET_EVENT,
                          FD_READ | FD_WRITE | FD_CONNECT | FD_CLOSE);
}

bool TCustomWSocket::TimeValIsSet(const timeval& value) {
    return value.tv_sec != 0 || value.tv_usec != 0;
}

void TCustomWSocket::TimeValClear(timeval& value) {
    value.tv_sec = 0;
    value.tv_usec = 0;
}

// The flag chooses the question: true asks whether the values are equal, false whether they
// differ. {1, 0} and {1, 5} with false give true.
bool TCustomWSocket::TimeValCompare(const timeval& a, const timeval& b, bool equal) {
    return ((a.tv_sec == b.tv_sec) && (a.tv_usec == b.tv_usec)) == equal;
}
