// The raw TCP limits a file transfer can reach on a link: plain blocking
// POSIX calls, no protocol. The server side serves connections until killed;
// the client side is one whole process per transfer, measured as the FTP
// clients are.
//
//   raw_tcp serve send|receive ADDRESS PORT_FILE FILE
//       listens on ADDRESS (port chosen by the system, written to PORT_FILE);
//       "send" sends FILE to each connection with sendfile and closes it,
//       "receive" writes what each connection brings to FILE
//   raw_tcp get ADDRESS PORT FILE   receives 1 MiB at a time into FILE
//   raw_tcp put ADDRESS PORT FILE   sends FILE with sendfile, then waits for
//                                   the server's close (everything arrived)
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <netinet/in.h>
#include <string>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::size_t kReceiveSize = 1 << 20;

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "raw_tcp: %s: %s\n", what, std::strerror(errno));
    std::exit(1);
}

sockaddr_in Address(const char* text, int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (inet_pton(AF_INET, text, &address.sin_addr) != 1) {
        errno = EINVAL;
        Fail("address");
    }
    return address;
}

void SendWhole(int socket, const char* name) {
    const int file = ::open(name, O_RDONLY | O_CLOEXEC);
    struct stat info {};
    if (file < 0 || ::fstat(file, &info) != 0)
        Fail("open");
    off_t offset = 0;
    while (offset < info.st_size) {
        const ssize_t sent =
            ::sendfile(socket, file, &offset, static_cast<std::size_t>(info.st_size - offset));
        if (sent < 0 && errno != EINTR)
            Fail("sendfile");
    }
    ::close(file);
}

void ReceiveWhole(int socket, const char* name) {
    const int file = ::open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (file < 0)
        Fail("open");
    std::unique_ptr<char[]> buffer(new char[kReceiveSize]);
    for (;;) {
        const ssize_t got = ::recv(socket, buffer.get(), kReceiveSize, 0);
        if (got == 0)
            break;
        if (got < 0) {
            if (errno == EINTR)
                continue;
            Fail("recv");
        }
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = ::write(file, buffer.get() + done, static_cast<std::size_t>(got - done));
            if (put < 0)
                Fail("write");
            done += put;
        }
    }
    ::close(file);
}

int Serve(const std::string& mode, const char* address, const char* portFile, const char* name) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in local = Address(address, 0);
    socklen_t length = sizeof local;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::listen(listener, 8) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&local), &length) != 0)
        Fail("listen");
    std::ofstream(portFile) << ntohs(local.sin_port) << "\n";
    for (;;) {
        const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0)
            continue;
        if (mode == "send")
            SendWhole(connection, name);
        else
            ReceiveWhole(connection, name);
        ::close(connection);
    }
}

int Connect(const char* address, const char* port) {
    const int connection = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in remote = Address(address, std::atoi(port));
    if (::connect(connection, reinterpret_cast<const sockaddr*>(&remote), sizeof remote) != 0)
        Fail("connect");
    return connection;
}

} // namespace

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "serve" && argc == 6)
        return Serve(argv[2], argv[3], argv[4], argv[5]);
    if ((command == "get" || command == "put") && argc == 5) {
        const int connection = Connect(argv[2], argv[3]);
        if (command == "get") {
            ReceiveWhole(connection, argv[4]);
        } else {
            SendWhole(connection, argv[4]);
            ::shutdown(connection, SHUT_WR);
            char ignored = 0;
            while (::recv(connection, &ignored, 1, 0) > 0) {
            }
        }
        ::close(connection);
        return 0;
    }
    std::fprintf(stderr, "usage: raw_tcp serve send|receive ADDRESS PORT_FILE FILE\n"
                         "       raw_tcp get|put ADDRESS PORT FILE\n");
    return 2;
}
