#include "vcl/SocketPump.h"

#include "FtpMessageLoop.h"
#include "vcl/ApplicationState.h"
#include "vcl/SocketPumpTrace.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <climits>

namespace vcl {

namespace {

// Does not own the trace, which trace_ holds; null means that pumps and Qt turns run untimed.
TPumpTrace* trace = nullptr;

void Pump(TPumpTraceKind kind) {
    if (trace == nullptr) {
        platform::PumpMessages();
        return;
    }
    const TPumpTrace::TStamp start = trace->Now();
    const unsigned handled = platform::PumpMessages();
    trace->Record(kind, start, handled);
}

void RunQtEvents(QEventLoop::ProcessEventsFlags flags, TPumpTraceKind kind) {
    if (trace == nullptr) {
        QCoreApplication::processEvents(flags);
        return;
    }
    const TPumpTrace::TStamp start = trace->Now();
    QCoreApplication::processEvents(flags);
    trace->Record(kind, start);
}

} // namespace

TSocketPump::TSocketPump() : trace_(TPumpTrace::Open()) {
    trace = trace_.get();
    notifier_ = new QSocketNotifier(platform::MessageWakeDescriptor(), QSocketNotifier::Read, this);
    QObject::connect(notifier_, &QSocketNotifier::activated, [] { Pump(TPumpTraceKind::Notified); });
    platform::SetApplicationHooks({
        [] { ProcessMessages(); },
        [](std::uint32_t timeoutMs) { return WaitForEvents(timeoutMs); },
        [] { return ApplicationTerminated(); },
    });
}

TSocketPump::~TSocketPump() {
    // Hooks and pointer are cleared before trace_ is destroyed, so nothing records into a freed
    // trace.
    platform::SetApplicationHooks({});
    trace = nullptr;
}

void ProcessMessages() {
    RunQtEvents(QEventLoop::AllEvents, TPumpTraceKind::QtTurn);
    Pump(TPumpTraceKind::Pumped);
}

bool WaitForEvents(std::uint32_t timeoutMs) {
    if (timeoutMs == 0) {
        RunQtEvents(QEventLoop::AllEvents, TPumpTraceKind::QtTurn);
        return false;
    }
    QTimer bound;
    bound.setSingleShot(true);
    bound.start(static_cast<int>(std::min<std::uint32_t>(timeoutMs, INT_MAX)));
    RunQtEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, TPumpTraceKind::Waited);
    // The timer itself ends a wait in which nothing happens; if it is still active, something else
    // woke the loop first.
    return bound.isActive();
}

} // namespace vcl
