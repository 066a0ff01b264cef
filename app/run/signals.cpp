/*
 * Carries signals into Qt's loop through a pipe: the handler writes the signal's number as one
 * byte, and the notifier on the read end has ReadSignals pass each byte to the callback. The write
 * end and the earlier handlers are kept at file scope, which is why only one object may exist at a
 * time.
 */
#include "signals.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT};

volatile sig_atomic_t WriteEnd = -1;
struct sigaction Previous[std::size(kSignals)];

// Only async-signal-safe calls here; errno is the interrupted code's.
void OnSignal(int signalNumber) {
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    [[maybe_unused]] const ssize_t written = ::write(WriteEnd, &byte, 1);
    errno = saved;
}

} // namespace

TTerminationSignals::TTerminationSignals(std::function<void(int)> onSignal, QObject* parent)
    : QObject(parent), onSignal_(std::move(onSignal)) {
    // Non-blocking at both ends: the handler cannot hang on a full pipe, and the read loop ends
    // once the pipe is empty.
    if (::pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    WriteEnd = pipe_[1];
    notifier_ = new QSocketNotifier(pipe_[0], QSocketNotifier::Read, this);
    QObject::connect(notifier_, &QSocketNotifier::activated, this, [this] { ReadSignals(); });
    struct sigaction action {};
    action.sa_handler = &OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < std::size(kSignals); ++i)
        ::sigaction(kSignals[i], &action, &Previous[i]);
}

TTerminationSignals::~TTerminationSignals() {
    if (notifier_ == nullptr)
        return;
    // The earlier handling returns before the pipe closes; otherwise a late signal would write to
    // a closed or reused descriptor.
    for (std::size_t i = 0; i < std::size(kSignals); ++i)
        ::sigaction(kSignals[i], &Previous[i], nullptr);
    WriteEnd = -1;
    delete notifier_;
    ::close(pipe_[0]);
    ::close(pipe_[1]);
}

void TTerminationSignals::ReadSignals() {
    unsigned char received[16];
    for (;;) {
        const ssize_t got = ::read(pipe_[0], received, sizeof received);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return;
        for (ssize_t i = 0; i < got; ++i)
            onSignal_(received[i]);
    }
}
