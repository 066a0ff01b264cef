// The server side of the fuzz targets: plain non-blocking POSIX sockets on
// 127.0.0.1, with none of the socket library under test.
#pragma once

#include <cstdint>
#include <string>

namespace fuzz {

// A listening socket on 127.0.0.1 with a port the system chose. Aborts when
// none can be made.
int ListenLoopback(std::uint16_t& port);

// A connection waiting on the listening socket, made non-blocking; -1 when
// none is waiting.
int AcceptWaiting(int listenFd);

// Connects to 127.0.0.1:port, waiting at most waitMs; non-blocking
// descriptor or -1.
int ConnectLoopback(std::uint16_t port, int waitMs);

// Writes what the socket takes now; the count written, 0 when it takes
// nothing, -1 when the connection is gone.
long WriteNow(int fd, const char* data, std::size_t size);

enum class ReadResult { Data, Nothing, End, Failed };
// Appends what is waiting, without blocking.
ReadResult ReadNow(int fd, std::string& into);

// Closes after a FIN (close) or with a reset (zero linger), and sets fd to -1.
void CloseGracefully(int& fd);
void CloseWithReset(int& fd);

} // namespace fuzz
