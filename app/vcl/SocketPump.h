// The socket layer inside Qt's event loop: Qt watches the layer's wake
// descriptor and pumps its messages, and the FTP client's blocking waits run
// Qt's events, so windows paint and buttons answer during a transfer.
#pragma once

#include <QObject>

#include <cstdint>
#include <memory>

class QSocketNotifier;

namespace vcl {

class TPumpTrace;

class TSocketPump : public QObject {
public:
    // Watches the calling thread's wake descriptor and installs the waits'
    // hooks; the destructor removes both.
    TSocketPump();
    ~TSocketPump() override;

private:
    std::unique_ptr<TPumpTrace> trace_;
    QSocketNotifier* notifier_ = nullptr;
};

// Runs Qt's pending events and the socket layer's pending messages.
void ProcessMessages();

// Sleeps in Qt's loop until an event arrives (a socket event included) or the
// time passes, and handles what arrived. True when it woke before the time.
bool WaitForEvents(std::uint32_t timeoutMs);

} // namespace vcl
