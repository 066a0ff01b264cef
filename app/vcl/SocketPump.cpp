#include "vcl/SocketPump.h"

#include "Messages.h"
#include "vcl/Application.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <climits>

namespace vcl {

TSocketPump::TSocketPump() {
    notifier_ = new QSocketNotifier(platform::MessageWakeDescriptor(), QSocketNotifier::Read, this);
    QObject::connect(notifier_, &QSocketNotifier::activated, [] { platform::PumpMessages(); });
    platform::SetApplicationHooks({
        [] { ProcessMessages(); },
        [](std::uint32_t timeoutMs) { return WaitForEvents(timeoutMs); },
        [] { return ApplicationTerminated(); },
    });
}

TSocketPump::~TSocketPump() {
    platform::SetApplicationHooks({});
}

void ProcessMessages() {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    platform::PumpMessages();
}

bool WaitForEvents(std::uint32_t timeoutMs) {
    if (timeoutMs == 0) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        return false;
    }
    QTimer bound;
    bound.setSingleShot(true);
    bound.start(static_cast<int>(std::min<std::uint32_t>(timeoutMs, INT_MAX)));
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    return bound.isActive();
}

} // namespace vcl
