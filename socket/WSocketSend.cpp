// Outgoing data: an unbounded chain of fixed-size blocks that Send appends to
// and TryToSend drains into the stack whenever it can take more.
#include "WSocket.h"

#include "Messages.h"
#include "SocketApi.h"
#include "WinsockErrors.h"

using namespace platform;

// Returns the length accepted into the queue, not the bytes that left: 5000 is returned even if
// the stack took only 2000 and the rest waits. A length of zero or less queues nothing and returns
// 0, but still gives the older data a push.
int TCustomWSocket::Send(const void* data, int length) {
    if (State != wsConnected) {
        WSASetLastError(WSAENOTCONN);
        ReportWinsockError("Send");
        return -1;
    }
    // Cleared before TryToSend, which only ever sets it; a true left from an earlier Send would
    // announce completion with data still queued.
    SendQueueEmpty = false;
    int result = 0;
    if (length > 0) {
        AppendToSendBuffer(data, length);
        result = length;
    }
    TryToSend();
    // Everything left at once: the completion is still announced later, from
    // the message loop, never from inside Send.
    if (SendQueueEmpty)
        PostMessage(WindowHandle, WM_SOCKET_EVENT, static_cast<WPARAM>(SocketHandle),
                    MakeSelectLParam(FD_WRITE, 0));
    return result;
}

// SIOCOUTQ counts the bytes in the system's send queue, which for a stream includes those sent but
// not yet acknowledged by the peer. -1 means no socket or a failed query.
std::int32_t TCustomWSocket::UnacknowledgedCount() {
    unsigned long unsent = 0;
    if (SocketHandle == INVALID_SOCKET || ioctlsocket(SocketHandle, SIOCOUTQ, &unsent) != 0)
        return -1;
    return static_cast<std::int32_t>(unsent);
}

// Adds up the three places where outgoing bytes can wait: 1000 left of the file range, 300 in the
// blocks and 200 in the stack give 1500. The sum is 64 bits wide because the chain of blocks has
// no limit.
std::int64_t TCustomWSocket::UndeliveredCount() {
    const std::int32_t unacknowledged = UnacknowledgedCount();
    if (unacknowledged < 0)
        return -1;
    std::int64_t queued = FileRange.Left;
    for (const auto& block : SendBuffers) {
        std::int32_t waiting = 0;
        block->PendingData(waiting);
        queued += waiting;
    }
    return queued + unacknowledged;
}

int TCustomWSocket::SendText(const std::string& text) {
    return Send(text.data(), static_cast<int>(text.size()));
}

// An unknown value leaves the flags in force unchanged.
void TCustomWSocket::SetSendFlags(int value) {
    switch (value) {
    case wsSendNormal:
        SendFlagsValue = 0;
        break;
    case wsSendUrgent:
        SendFlagsValue = MSG_OOB;
        break;
    default:
        RaiseSocketException("Invalid SendFlags");
    }
}

TSocketSendFlags TCustomWSocket::GetSendFlags() {
    if (SendFlagsValue == 0)
        return wsSendNormal;
    if (SendFlagsValue == MSG_OOB)
        return wsSendUrgent;
    RaiseSocketException("Invalid internal SendFlags");
    return wsSendNormal;
}

// Datagrams name their destination on each call, while a stream relies on its connection. Only
// bytes the stack really took are counted.
int TCustomWSocket::SendRaw(const void* data, int length) {
    const int sent = SocketType == SOCK_DGRAM ? platform::sendto(SocketHandle, data, length, SendFlagsValue,
                                                                 &SockAddr, sizeof SockAddr)
                                              : platform::send(SocketHandle, data, length, SendFlagsValue);
    if (sent > 0)
        SentCount += sent;
    return sent;
}

// Drops the unsent rest of a file range along with the blocks, but leaves SendQueueEmpty alone.
void TCustomWSocket::ClearSendBuffer() {
    SendBuffers.clear();
    FileRange = TFileRange{};
}

// Fills the last block before adding new ones, which keeps the bytes in order. If a block holds
// 1000 bytes, 2500 bytes on an empty chain end up as 1000, 1000 and 500.
void TCustomWSocket::AppendToSendBuffer(const void* data, int length) {
    if (length <= 0)
        return;
    if (SendBuffers.empty())
        SendBuffers.push_back(std::make_unique<TBuffer>(SendBlockSize));
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    TBuffer* block = SendBuffers.back().get();
    for (;;) {
        const std::int32_t stored = block->Append(bytes, length);
        if (stored >= length)
            return;
        bytes += stored;
        length -= stored;
        SendBuffers.push_back(std::make_unique<TBuffer>(SendBlockSize));
        block = SendBuffers.back().get();
    }
}

// Sends the blocks from the front and starts on the file range only when they are drained.
// Returning with SendQueueEmpty still false means that something is left, that nothing was there
// to send, or that the connection failed.
void TCustomWSocket::TryToSend() {
    if (SocketHandle == INVALID_SOCKET)
        return;
    if (SendBuffers.empty()) {
        if (FileRange.Left > 0 && SendFileRange())
            SendQueueEmpty = true;
        return;
    }
    for (;;) {
        TBuffer* block = SendBuffers.front().get();
        std::int32_t waiting = 0;
        const std::uint8_t* pending = block->PendingData(waiting);
        if (waiting <= 0) {
            // SendFileRange returns false while the stack is full or after the connection failed,
            // and the queue must not count as empty then.
            if (SendBuffers.size() == 1) {
                // the empty block stays for the next Send
                if (FileRange.Left == 0 || SendFileRange())
                    SendQueueEmpty = true;
                return;
            }
            SendBuffers.pop_front();
            continue;
        }
        const int sent = SendRaw(pending, waiting);
        if (sent == 0)
            return;
        if (sent < 0) {
            const int error = WSAGetLastError();
            // These errors mean the connection is gone, so retrying the block would be pointless.
            if (error == WSAECONNRESET || error == WSAENOTSOCK || error == WSAENOTCONN ||
                error == WSAEINVAL) {
                // Set ahead of Close; the session's end is then announced with the send's own
                // error, after the handle is closed. The loop returns at once because block may no
                // longer exist once the close and the handler have run.
                CloseReported = true;
                Close();
                FireSessionClosed(static_cast<std::uint16_t>(error));
                return;
            }
            if (error == WSAEWOULDBLOCK)
                return; // the stack posts FD_WRITE when it can take more
            // The block keeps its bytes, so a later call tries them again.
            ReportWinsockError("TryToSend failed");
            return;
        }
        // If 400 of 1000 bytes went, the other 600 stay at the front and the loop ends, as the
        // stack is full for now. After a complete send the next turn finds the block empty and
        // moves on.
        block->MarkSent(sent);
        if (sent < waiting)
            return;
    }
}

void TCustomWSocket::Flush() {
    if (MultiThreaded) {
        // A Send of nothing on a fresh connection leaves the queue flag clear
        // with no block to drain; there is nothing to wait for then.
        while (SocketHandle != INVALID_SOCKET && !SendQueueEmpty && !SendBuffers.empty()) {
            TryToSend();
            if (SendQueueEmpty)
                break;
            platform::WaitMessage(1000); // sleep until the stack can take more
            platform::PumpMessages();
        }
        return;
    }
    // Without a usable wait control nothing is sent here; the queue is left to the notifications.
    if (!CheckWaitCtrl())
        return;
    WaitCtrl->SetCaption(std::to_string(FlushTimeout));
    WaitCtrl->SetVisible(true);
    WaitCtrl->Start();
    try {
        // Every condition is tested again each turn, since the messages processed below can run
        // handlers that close the socket or take the wait control away. The control's count
        // running out also ends the loop, with the queue perhaps not empty.
        while (WaitCtrl != nullptr && WaitCtrl->Running() && SocketHandle != INVALID_SOCKET &&
               !SendQueueEmpty) {
            TryToSend();
            platform::ProcessMessages();
        }
    } catch (...) {
        // The count is stopped and hidden before a handler's exception passes on to the caller.
        if (WaitCtrl != nullptr) {
            WaitCtrl->Stop();
            WaitCtrl->SetVisible(false);
        }
        throw;
    }
    if (WaitCtrl != nullptr) {
        WaitCtrl->Stop();
        WaitCtrl->SetVisible(false);
    }
}
