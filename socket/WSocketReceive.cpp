// Incoming data: announced through OnDataAvailable while bytes remain, or
// collected a line at a time by the blocking ReadLine.
#include "WSocket.h"

#include "Messages.h"
#include "SocketApi.h"
#include "WinsockErrors.h"

#include <sys/ioctl.h>

using namespace platform;

namespace {

constexpr std::int32_t kMaxLineLength = 254;
constexpr std::uint32_t kDrainPollMs = 1000;
// A read notification calls the reader at most this often while bytes keep
// arriving; the rest is announced again through the loop (a receive that
// filled its buffer is looked at again, new bytes bring a new notification),
// so that a fast download cannot hold the thread and its windows for as long
// as the sender keeps up. A close is read to the end at once.
constexpr int kReadsPerNotification = 16;

} // namespace

// The count is 32 bits wide and wraps past 2 GiB, as it always has; the
// arithmetic is done unsigned so that wrapping is defined.
void TCustomWSocket::CountRead(int bytes) {
    ReadCount =
        static_cast<std::int32_t>(static_cast<std::uint32_t>(ReadCount) + static_cast<std::uint32_t>(bytes));
}

int TCustomWSocket::Receive(void* buffer, int bufferSize) {
    const int got = platform::recv(SocketHandle, buffer, bufferSize, 0);
    if (got < 0)
        LastError = WSAGetLastError();
    else
        CountRead(got);
    return got;
}

int TCustomWSocket::ReceiveFrom(void* buffer, int bufferSize, sockaddr_in& from, int& fromLength) {
    const int got = platform::recvfrom(SocketHandle, buffer, bufferSize, 0, &from, &fromLength);
    if (got < 0)
        LastError = WSAGetLastError();
    else
        CountRead(got);
    return got;
}

std::int32_t TCustomWSocket::RcvdCount() {
    unsigned long waiting = 0;
    if (ioctlsocket(SocketHandle, FIONREAD, &waiting) != 0) {
        ReportWinsockError("ioctlSocket");
        return -1;
    }
    return static_cast<std::int32_t>(waiting);
}

void TCustomWSocket::HandleRead(const TSocketMessage& message, bool toTheEnd) {
    const WORD error = HighWord(message.LParam);
    bool again = true;
    for (int reads = 1; again; ++reads) {
        LastError = 0;
        try {
            if (ReadLineActive) {
                CollectLineBytes();
            } else if (!FireDataAvailable(error)) {
                return; // the bytes stay for the reader still to be set
            }
            if (LastError != 0) {
                again = false;
            } else {
                unsigned long waiting = 0;
                if (ioctlsocket(SocketHandle, FIONREAD, &waiting) != 0) {
                    LastError = WSAGetLastError();
                    again = false;
                } else if (waiting == 0 || (!toTheEnd && reads >= kReadsPerNotification)) {
                    again = false;
                }
            }
        } catch (...) {
            // A handler's failure must not escape into the message loop; the
            // next notification calls it again.
            return;
        }
    }
}

void TCustomWSocket::CollectLineBytes() {
    for (;;) {
        if (SocketHandle == INVALID_SOCKET) {
            ReadLineActive = false;
            StopWaitCtrl();
            return;
        }
        if (State != wsConnected)
            return;
        unsigned long waiting = 0;
        if (ioctlsocket(SocketHandle, FIONREAD, &waiting) != 0) {
            ReadLineActive = false;
            ReportWinsockError("ioctlSocket");
            return;
        }
        if (waiting == 0)
            return;
        char c = 0;
        const int got = platform::recv(SocketHandle, &c, 1, 0);
        if (got == 1) {
            CountRead(1);
            if (c != '\n' && c != '\r') {
                ++LineLength;
                LineBuffer.resize(static_cast<std::size_t>(LineLength));
                LineBuffer[static_cast<std::size_t>(LineLength - 1)] = c;
                if (LineLength >= kMaxLineLength) {
                    c = '\n';
                    if (OnLineTooLong)
                        OnLineTooLong(this);
                }
            }
            if (c == '\n') {
                ReadLineActive = false;
                StopWaitCtrl();
                return;
            }
            continue;
        }
        const int failure = got == 0 ? 0 : WSAGetLastError();
        if (got == 0 || failure == WSAECONNRESET) {
            ReadLineActive = false;
            StopWaitCtrl();
            Close();
            return;
        }
        if (failure == WSAEWOULDBLOCK)
            continue;
        ReportWinsockError("ReadLine");
        return;
    }
}

void TCustomWSocket::ReadLine(int timeoutSeconds, std::string& line) {
    if (!MultiThreaded && !CheckWaitCtrl())
        return;
    if (!ReadLineActive) {
        LineBuffer.clear();
        LineLength = 0;
        ReadLineActive = true;
    }
    CollectLineBytes();
    if (ReadLineActive) {
        if (MultiThreaded) {
            WaitForCondition([this] { return !ReadLineActive; }, timeoutSeconds);
        } else {
            WaitCtrl->SetCaption(std::to_string(timeoutSeconds));
            WaitCtrl->SetVisible(true);
            WaitCtrl->Run();
            WaitCtrl->SetVisible(false);
        }
    }
    line = LineBuffer;
}

void TCustomWSocket::DrainUntilClosed() {
    while (SocketHandle != INVALID_SOCKET && State != wsClosed) {
        platform::WaitMessage(kDrainPollMs); // sleep until something happens
        platform::ProcessMessages();
        if (SocketHandle == INVALID_SOCKET)
            break;
        unsigned long waiting = 0;
        if (ioctlsocket(SocketHandle, FIONREAD, &waiting) != 0)
            break;
        if (waiting > 0) {
            if (ReadLineActive)
                CollectLineBytes();
            else
                FireDataAvailable(0);
        }
        // A peek tells an idle connection (would block) from a closed one.
        char probe = 0;
        const int got = platform::recv(SocketHandle, &probe, 1, MSG_PEEK);
        if (got <= 0) {
            LastError = got == 0 ? 0 : WSAGetLastError();
            if (LastError != WSAEWOULDBLOCK)
                break;
        }
        platform::ProcessMessages();
    }
}
