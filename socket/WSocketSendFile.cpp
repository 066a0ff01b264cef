// Outgoing data straight from a file: the range is handed to the system with
// sendfile behind the queued blocks, so the bytes never pass through this
// process.
#include "WSocket.h"

#include "Messages.h"
#include "SocketApi.h"
#include "WinsockErrors.h"

#include <cerrno>

using namespace platform;

int TCustomWSocket::SendFile(int file, std::int64_t offset, int count) {
    if (State != wsConnected) {
        WSASetLastError(WSAENOTCONN);
        ReportWinsockError("SendFile");
        return -1;
    }
    SendQueueEmpty = false;
    FileRange = TFileRange{file, offset, count > 0 ? count : 0, 0};
    TryToSend();
    if (FileRange.Fault != 0 && FileRange.Offset == offset) {
        // Nothing of the file went: the caller may still send it otherwise.
        LastError = WSAEDISCON;
        return -1;
    }
    // As after Send: the completion comes from the message loop.
    if (SendQueueEmpty)
        PostMessage(WindowHandle, WM_SOCKET_EVENT, static_cast<WPARAM>(SocketHandle),
                    MakeSelectLParam(FD_WRITE, 0));
    return count;
}

int TCustomWSocket::SendFileRaw(int file, std::int64_t& offset, int count) {
    const int sent = platform::sendfile(SocketHandle, file, &offset, count);
    if (sent > 0)
        SentCount += sent;
    return sent;
}

// True once the range has ended (all sent, the file at its end, or a read of
// the file failed); false while the system can take no more, or when the
// connection failed (then it is closed and reported, as TryToSend does).
bool TCustomWSocket::SendFileRange() {
    while (FileRange.Left > 0) {
        const int sent = SendFileRaw(FileRange.File, FileRange.Offset, FileRange.Left);
        if (sent > 0) {
            FileRange.Left -= sent;
            continue;
        }
        if (sent == 0)
            break; // the file is shorter than it was: its reader judges that
        const int error = WSAGetLastError();
        if (error == WSAEWOULDBLOCK)
            return false; // the stack posts FD_WRITE when it can take more
        if (error == WSAEDISCON) {
            FileRange.Fault = errno;
            break;
        }
        FileRange.Left = 0;
        CloseReported = true;
        Close();
        FireSessionClosed(static_cast<std::uint16_t>(error));
        return false;
    }
    FileRange.Left = 0;
    return true;
}
