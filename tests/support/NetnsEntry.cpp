#include "support/NetnsEntry.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// Debian keeps ip in /usr/sbin, which a test runner's PATH may lack.
std::string IpProgram() {
    for (const char* path : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"}) {
        if (::access(path, X_OK) == 0)
            return path;
    }
    return "ip";
}

} // namespace

std::vector<std::string> CommandInNetns(const std::string& netns, const std::vector<std::string>& argv) {
    if (netns.empty())
        return argv;
    std::vector<std::string> command = {IpProgram(), "netns", "exec", netns};
    command.insert(command.end(), argv.begin(), argv.end());
    return command;
}

// setns moves only the calling thread, so a short-lived thread of its own
// enters the namespace and the test's threads stay where they are. A socket
// keeps the namespace it was made in.
int SocketInNetns(const std::string& netns, int domain, int type, std::string* error) {
    if (netns.empty()) {
        const int fd = ::socket(domain, type | SOCK_CLOEXEC, 0);
        if (fd < 0)
            *error = std::string("socket: ") + std::strerror(errno);
        return fd;
    }
    int fd = -1;
    std::string failure;
    std::thread visitor([&] {
        const std::string path = "/run/netns/" + netns;
        const int ns = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (ns < 0) {
            failure = "open " + path + ": " + std::strerror(errno);
            return;
        }
        if (::setns(ns, CLONE_NEWNET) != 0)
            failure = "setns " + path + ": " + std::strerror(errno);
        else if ((fd = ::socket(domain, type | SOCK_CLOEXEC, 0)) < 0)
            failure = std::string("socket in ") + netns + ": " + std::strerror(errno);
        ::close(ns);
    });
    visitor.join();
    if (fd < 0)
        *error = failure;
    return fd;
}
