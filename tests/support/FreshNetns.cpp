/*
 * Runs a test body on a helper thread that has moved into a new network namespace with lo brought
 * up. The caller blocks until that thread ends; the result tells whether the body was reached, and
 * *why is filled by the set-up step that failed.
 */
#include "support/FreshNetns.h"

#include <cerrno>
#include <cstring>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

bool LoopbackUp(std::string* why) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *why = std::string("socket: ") + std::strerror(errno);
        return false;
    }
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    // The flags just read are kept and IFF_UP is added, since SIOCSIFFLAGS replaces the whole set.
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    up = up && ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    if (!up)
        *why = std::string("bringing lo up: ") + std::strerror(errno);
    ::close(fd);
    return up;
}

} // namespace

bool RunInFreshNetns(const std::function<void()>& body, std::string* why) {
    bool entered = false;
    std::thread visitor([&] {
        if (::unshare(CLONE_NEWNET) != 0) {
            *why = std::string("unshare(CLONE_NEWNET): ") + std::strerror(errno);
            return;
        }
        if (!LoopbackUp(why))
            return;
        entered = true;
        body();
    });
    visitor.join();
    return entered;
}
