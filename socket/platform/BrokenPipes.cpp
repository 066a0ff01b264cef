// Checked at every new connection rather than once, so that a program that
// sets SIGPIPE back to its default later still keeps its sockets quiet; the
// look is one system call per connection, not one per send.
#include "BrokenPipes.h"

#include <csignal>

namespace platform::detail {

void IgnoreBrokenPipes() {
    struct sigaction current {};
    if (::sigaction(SIGPIPE, nullptr, &current) != 0 || (current.sa_flags & SA_SIGINFO) != 0 ||
        current.sa_handler != SIG_DFL)
        return;
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, nullptr);
}

} // namespace platform::detail
