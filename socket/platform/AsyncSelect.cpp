/*
 * Turns epoll readiness into posted window messages. WSAAsyncSelect stores the window, message and
 * mask in the socket's entry, arms the read, write and accept events and has the window's thread
 * loop watch the descriptor. OnReady then disarms an event as it posts it, so readiness that
 * persists does not flood the queue. RecheckReadable posts FD_READ again when a requested recheck
 * finds bytes still waiting.
 */
#include "AsyncSelect.h"

#include "SelectEngine.h"
#include "SocketTable.h"
#include "WindowRegistry.h"
#include "WinsockErrors.h"

#include <cerrno>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

namespace platform {

namespace detail {

namespace {

// Reading SO_ERROR also clears it, so a failure can be fetched only once.
int TakeSocketError(int fd) {
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        error = errno;
    return ErrnoToWinsock(error);
}

} // namespace

void SocketEntry::Notify(long event, int error) {
    if ((mask & event) == 0)
        return;
    loop->Post(MSG{hwnd, message, static_cast<WPARAM>(handle), MakeSelectLParam(event, error)});
}

void SocketEntry::OnReady(std::uint32_t ev) {
    if (mask == 0 || hwnd == 0)
        return;
    if (connecting) {
        if ((ev & (EPOLLOUT | EPOLLERR | EPOLLHUP)) == 0)
            return;
        connecting = false;
        const int error = TakeSocketError(fd);
        Notify(FD_CONNECT, error);
        if (error != 0) {
            closeEnabled = false; // a failed connection is reported once, by FD_CONNECT
            return;
        }
        // A connection that succeeds falls through, so FD_WRITE can follow FD_CONNECT from the
        // same report.
        connected = true;
    }
    if (listening) {
        // The mask is tested before the flag is cleared, so an event that was not selected keeps
        // its one notification.
        if ((ev & EPOLLIN) != 0 && acceptEnabled && (mask & FD_ACCEPT) != 0) {
            acceptEnabled = false;
            Notify(FD_ACCEPT, 0);
        }
        return;
    }
    if (!connected)
        return;
    const bool ended = stream && (ev & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0;
    // With the end of the stream in the same report, FD_CLOSE alone follows:
    // its handling delivers the bytes that are still waiting.
    if ((ev & EPOLLIN) != 0 && !ended && readEnabled && (mask & FD_READ) != 0) {
        readEnabled = false;
        Notify(FD_READ, 0);
    }
    if ((ev & EPOLLOUT) != 0 && writeEnabled && (mask & FD_WRITE) != 0) {
        writeEnabled = false;
        Notify(FD_WRITE, 0);
    }
    if (ended && closeEnabled) {
        closeEnabled = false;
        const int error = (ev & EPOLLERR) != 0 ? TakeSocketError(fd) : 0;
        if (error != 0)
            lostError = error;
        Notify(FD_CLOSE, error);
    }
}

// recheckWanted records the request and recheckQueued that the loop already has one, so several
// requests in a row lead to one queued recheck.
void SocketEntry::ScheduleRecheck() {
    recheckWanted = true;
    if (recheckQueued || !loop)
        return;
    recheckQueued = true;
    loop->ScheduleRecheck(handle);
}

bool RecheckReadable(SOCKET handle) {
    SocketEntry* entry = FindSocket(handle);
    if (entry == nullptr)
        return false;
    entry->recheckQueued = false;
    if (!entry->recheckWanted || !entry->readEnabled || entry->mask == 0 || !entry->connected)
        return false;
    entry->recheckWanted = false;
    // Bytes counted by ahead are enough to report; the descriptor is asked only when there are
    // none. With 0 there and 300 from FIONREAD, FD_READ is posted.
    int waiting = static_cast<int>(entry->ahead.Buffered());
    if (waiting == 0 && (ioctl(entry->fd, FIONREAD, &waiting) != 0 || waiting <= 0))
        return false;
    entry->readEnabled = false;
    entry->Notify(FD_READ, 0);
    return true;
}

} // namespace detail

int WSAAsyncSelect(SOCKET s, HWND hwnd, UINT message, long eventMask) {
    detail::SocketEntry* entry = detail::FindSocket(s);
    if (entry == nullptr) {
        WSASetLastError(WSAENOTSOCK);
        return SOCKET_ERROR;
    }
    if (hwnd == 0 || (message == 0 && eventMask == 0)) {
        if (entry->watched)
            entry->loop->Unwatch(entry->fd);
        entry->watched = false;
        entry->hwnd = 0;
        entry->message = 0;
        entry->mask = 0;
        return 0;
    }
    auto owner = detail::WindowOwner(hwnd);
    if (!owner || !owner->IsCurrent()) {
        WSASetLastError(WSAEINVAL);
        return SOCKET_ERROR;
    }
    entry->hwnd = hwnd;
    entry->message = message;
    entry->mask = eventMask;
    // Selecting again arms these events anew, so a socket that is already readable or writable can
    // be reported once more.
    entry->readEnabled = entry->writeEnabled = entry->acceptEnabled = true;
    bool ok;
    if (entry->watched && entry->loop == owner) {
        ok = owner->Rewatch(entry->fd, entry);
    } else {
        if (entry->watched)
            entry->loop->Unwatch(entry->fd);
        ok = owner->Watch(entry->fd, entry);
    }
    entry->loop = owner;
    entry->watched = ok;
    if (!ok) {
        WSASetLastError(ErrnoToWinsock(errno));
        return SOCKET_ERROR;
    }
    return 0;
}

} // namespace platform
