// The sockets the platform layer has handed out: each handle maps to its
// descriptor and to the state that turns readiness into socket notifications
// with the re-enabling rules callers expect. Internal.
#pragma once

#include "PlatformTypes.h"
#include "ReceiveAhead.h"
#include "ThreadLoop.h"

#include <memory>

namespace platform::detail {

struct SocketEntry final : ReadyHandler {
    SOCKET handle = INVALID_SOCKET;
    int fd = -1;
    bool stream = true;

    std::shared_ptr<ThreadLoop> loop; // where the descriptor is watched
    bool watched = false;
    HWND hwnd = 0;
    UINT message = 0;
    long mask = 0;

    bool listening = false;
    bool connecting = false;
    bool connected = false; // a stream that completed its connection or was accepted

    // One notification of each kind until the matching call re-enables it.
    bool readEnabled = true;
    bool writeEnabled = true;
    bool acceptEnabled = true;
    bool closeEnabled = true;

    // A receive filled the caller's buffer: bytes may remain that no new edge
    // will announce, so look again before the thread sleeps.
    bool recheckWanted = false;
    bool recheckQueued = false;

    // The error that ended the connection, learnt when it was reported; later
    // receives return it instead of a clean end of stream.
    int lostError = 0;

    // closesocket leaves the connection open behind the handle this long,
    // reading what the peer still sends; 0 closes at once.
    int drainOnCloseMs = 0;

    ReceiveAhead ahead;

    void OnReady(std::uint32_t epollEvents) override;
    void Notify(long event, int error);
    void ScheduleRecheck();
};

SOCKET AddSocket(int fd, bool stream);
SocketEntry* FindSocket(SOCKET handle);
std::unique_ptr<SocketEntry> RemoveSocket(SOCKET handle);

} // namespace platform::detail
