/*
 * Plays the server's part of TLS connections on loopback. The constructor prepares an SSL_CTX and
 * a listening socket, then Serve or ServeConnectingTo starts a background thread that wraps a
 * socket in a ServerConnection and passes it to the test's script. The script has to call
 * Handshake before it exchanges plaintext; the raw calls go past OpenSSL on the same descriptor.
 * The connections share the SSL_CTX, so a later one can resume a session from an earlier one.
 * running_, guarded by lock_, tells Wait when the background thread is done, and a new start or
 * the destructor joins that thread first.
 */
#include "TlsTestServer.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace tlstest {

namespace {

// The cast relies on the constructor registering its own this pointer with
// SSL_set_msg_callback_arg.
void CountRecordCallback(int writing, int, int contentType, const void* bytes, std::size_t length, SSL*,
                         void* argument) {
    static_cast<ServerConnection*>(argument)->CountRecord(writing, contentType, bytes, length);
}

// Splits the milliseconds because tv_usec must stay below one million: 2500 becomes 2 s and 500000
// us. A value of 0 would mean no limit. The limits belong to the socket, so they bound OpenSSL's
// reads and writes as well as the raw ones.
void SetTimeouts(int fd, int timeoutMs) {
    timeval limit{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

// OpenSSL writes with plain send(): a client that has gone must give the
// server's thread an error, not end the test program. The signal goes to the
// thread that wrote, so blocking it there leaves the other threads as they are.
void BlockBrokenPipe() {
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
}

} // namespace

std::string OpenSslReasonText(unsigned long error) {
    if (error == 0)
        return "no OpenSSL error";
    char text[256];
    ERR_error_string_n(error, text, sizeof text);
    return text;
}

// Takes over fd. OpenSSL keeps this object's address for the callback, so the object must stay
// where it is while ssl_ lives.
ServerConnection::ServerConnection(SSL_CTX* context, int fd, int index) : fd_(fd), index_(index) {
    ssl_ = SSL_new(context);
    SSL_set_fd(ssl_, fd);
    SSL_set_msg_callback(ssl_, CountRecordCallback);
    SSL_set_msg_callback_arg(ssl_, this);
}

ServerConnection::~ServerConnection() {
    // SSL_set_fd gives OpenSSL no ownership of the descriptor, hence the separate close. No
    // close_notify goes out here; a script that wants one calls SendCloseNotify.
    SSL_free(ssl_);
    if (fd_ >= 0)
        ::close(fd_);
}

// Runs inside OpenSSL's own calls, so the count moves while the server reads; records still
// waiting in the socket are not in it.
void ServerConnection::CountRecord(int writing, int contentType, const void* bytes, std::size_t length) {
    if (writing != 0 || length < 1)
        return;
    const auto* first = static_cast<const unsigned char*>(bytes);
    // TLS 1.3 hides the type inside the record; before, the header shows it.
    const bool tls13 = SSL_version(ssl_) == TLS1_3_VERSION;
    // In TLS 1.3 the outer header says application data for encrypted handshake messages and
    // alerts too, so counting headers there would give too many.
    if ((tls13 && contentType == SSL3_RT_INNER_CONTENT_TYPE && first[0] == SSL3_RT_APPLICATION_DATA) ||
        (!tls13 && contentType == SSL3_RT_HEADER && first[0] == SSL3_RT_APPLICATION_DATA))
        ++applicationRecords_;
}

bool ServerConnection::Failed(const std::string& what, int returned) {
    // Saved first, because the calls below may change errno.
    const int systemError = errno;
    const int code = SSL_get_error(ssl_, returned);
    const unsigned long error = ERR_peek_error();
    // An empty queue gives 0 here, so a plain time-out leaves FailureReason() at 0 although
    // Error() is set.
    failureReason_ = ERR_GET_REASON(error);
    error_ = what + ": SSL error " + std::to_string(code) + ", " + OpenSslReasonText(error);
    if (code == SSL_ERROR_SYSCALL)
        error_ += std::string(", ") + (returned == 0 ? "end of stream" : std::strerror(systemError));
    ERR_clear_error();
    return false;
}

bool ServerConnection::Handshake() {
    // SSL_get_error consults this thread's error queue, so a stale entry would make a time-out
    // look like a protocol error. The other TLS calls empty the queue first for the same reason.
    ERR_clear_error();
    const int returned = SSL_accept(ssl_);
    return returned == 1 || Failed("handshake", returned);
}

// 40000 bytes with the default piece go out as 16384, 16384 and 7232. piece must be at least 1 and
// fit an int; empty bytes send nothing and succeed.
bool ServerConnection::Write(const std::string& bytes, std::size_t piece) {
    for (std::size_t done = 0; done < bytes.size();) {
        const std::size_t size = std::min(piece, bytes.size() - done);
        ERR_clear_error();
        const int written = SSL_write(ssl_, bytes.data() + done, static_cast<int>(size));
        if (written <= 0)
            return Failed("write", written);
        done += static_cast<std::size_t>(written);
    }
    return true;
}

bool ServerConnection::ReadUntilEnd(std::string& into) {
    char buffer[16384];
    for (;;) {
        ERR_clear_error();
        const int got = SSL_read(ssl_, buffer, sizeof buffer);
        if (got > 0) {
            into.append(buffer, static_cast<std::size_t>(got));
            continue;
        }
        // This code stands for a received close_notify. A bare TCP end gives another one, so
        // cut-off data is not taken for complete; into keeps what came before the failure.
        if (SSL_get_error(ssl_, got) == SSL_ERROR_ZERO_RETURN)
            return true;
        return Failed("read", got);
    }
}

// count is the size into shall reach, not the number of bytes to add: with 10 bytes in it and a
// count of 100, 90 are read. Plaintext beyond that stays with OpenSSL for the next read.
bool ServerConnection::ReadExactly(std::size_t count, std::string& into) {
    char buffer[16384];
    while (into.size() < count) {
        ERR_clear_error();
        const int got =
            SSL_read(ssl_, buffer, static_cast<int>(std::min(sizeof buffer, count - into.size())));
        if (got <= 0)
            return Failed("read", got);
        into.append(buffer, static_cast<std::size_t>(got));
    }
    return true;
}

bool ServerConnection::SendCloseNotify() {
    ERR_clear_error();
    const int returned = SSL_shutdown(ssl_);
    // 0 means that the close_notify is sent but the client's has not come yet, which is enough
    // here.
    return returned >= 0 || Failed("shutdown", returned);
}

// May take more than atLeast, as a recv fetches up to 4096 bytes. What it takes is lost to
// OpenSSL, so a later Handshake would miss it.
bool ServerConnection::ReadRaw(std::size_t atLeast, std::string& into) {
    char buffer[4096];
    while (into.size() < atLeast) {
        const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
        if (got <= 0) {
            error_ = "raw read ended";
            return false;
        }
        into.append(buffer, static_cast<std::size_t>(got));
    }
    return true;
}

bool ServerConnection::WriteRaw(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t sent = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (sent <= 0) {
            error_ = "raw write failed";
            return false;
        }
        done += static_cast<std::size_t>(sent);
    }
    return true;
}

bool ServerConnection::WaitForClientClose() {
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
        if (got == 0)
            return true;
        if (got < 0) {
            error_ = "no close from the client";
            return errno == ECONNRESET;
        }
    }
}

void ServerConnection::CloseTcp() {
    if (fd_ >= 0)
        ::close(fd_);
    // Keeps the destructor from closing a number that another thread may have got since. ssl_
    // still holds the old number, so no TLS call may follow.
    fd_ = -1;
}

void ServerConnection::Reset() {
    if (fd_ < 0)
        return;
    // Lingering for zero seconds makes close drop unsent data and send a reset instead of an
    // orderly end.
    linger abortive{1, 0};
    setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
    CloseTcp();
}

bool ServerConnection::Renegotiate() {
    ERR_clear_error();
    if (SSL_renegotiate(ssl_) != 1)
        return Failed("renegotiate", 0);
    // SSL_renegotiate merely schedules the request; this call sends it. The client's answer is
    // handled by later reads.
    const int returned = SSL_do_handshake(ssl_);
    return returned == 1 || Failed("renegotiation request", returned);
}

bool ServerConnection::SessionReused() const {
    return SSL_session_reused(ssl_) == 1;
}

// Failures to load the certificate or to listen do not throw; they leave a text in SetupError(),
// to be checked before Serve.
TlsTestServer::TlsTestServer(const ServerOptions& options) : options_(options) {
    context_ = SSL_CTX_new(TLS_server_method());
    if (options.minVersion != 0)
        SSL_CTX_set_min_proto_version(context_, options.minVersion);
    if (options.maxVersion != 0)
        SSL_CTX_set_max_proto_version(context_, options.maxVersion);
    if (!options.cipherList.empty())
        SSL_CTX_set_cipher_list(context_, options.cipherList.c_str());
    static const unsigned char kSessionContext[] = "cadensend-tls-test";
    // OpenSSL resumes a session only under the id context it was made in. The minus 1 leaves out
    // the terminating null.
    SSL_CTX_set_session_id_context(context_, kSessionContext, sizeof kSessionContext - 1);
    if (SSL_CTX_use_certificate_chain_file(context_, options.certificate.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(context_, options.key.c_str(), SSL_FILETYPE_PEM) != 1)
        setupError_ = "cannot load " + options.certificate + ": " + OpenSslReasonText(ERR_get_error());
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays 0, so the kernel picks a free one, and getsockname below reads it back.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listenFd_, 8) != 0 ||
        ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        setupError_ = "cannot listen on 127.0.0.1";
    port_ = ntohs(address.sin_port);
}

TlsTestServer::~TlsTestServer() {
    // The thread uses listenFd_ and context_, so it must end before they go. This blocks for as
    // long as a script still runs.
    if (thread_.joinable())
        thread_.join();
    if (listenFd_ >= 0)
        ::close(listenFd_);
    SSL_CTX_free(context_);
}

void TlsTestServer::Start(std::function<void()> body) {
    if (thread_.joinable())
        thread_.join();
    {
        // Set before the thread exists; otherwise a Wait right after Serve could find false and
        // return too early.
        std::lock_guard<std::mutex> guard(lock_);
        running_ = true;
    }
    thread_ = std::thread([this, body = std::move(body)] {
        BlockBrokenPipe();
        body();
        ERR_clear_error();
        std::lock_guard<std::mutex> guard(lock_);
        running_ = false;
        changed_.notify_all();
    });
}

int TlsTestServer::AcceptOne() {
    // The listening socket has no time-out of its own, so poll bounds the wait; a time-out and an
    // error both give -1.
    pollfd ready{listenFd_, POLLIN, 0};
    if (::poll(&ready, 1, options_.timeoutMs) != 1)
        return -1;
    return ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
}

void TlsTestServer::Prepare(int fd) {
    SetTimeouts(fd, options_.timeoutMs);
    const int on = 1;
    // Without this, small writes could be held back until the client acknowledges earlier ones.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

void TlsTestServer::Serve(Script script, int connections) {
    Start([this, script = std::move(script), connections] {
        std::vector<std::thread> workers;
        for (int i = 0; i < connections; ++i) {
            const int fd = AcceptOne();
            if (fd < 0)
                break;
            Prepare(fd);
            // The reference to script holds because the workers are joined before the enclosing
            // function object ends. Workers run at the same time, so a test must guard what its
            // script shares between connections.
            workers.emplace_back([this, &script, fd, i] {
                BlockBrokenPipe();
                ServerConnection connection(context_, fd, i);
                script(connection);
                ERR_clear_error();
            });
        }
        for (std::thread& worker : workers)
            worker.join();
    });
}

void TlsTestServer::ServeConnectingTo(std::uint16_t port, Script script) {
    Start([this, script = std::move(script), port] {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // On a failed connect the script does not run, yet Wait still gives true: it reports the
        // end of the thread, not success.
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd);
            return;
        }
        Prepare(fd);
        // The server opened the TCP connection but keeps the server's role in TLS, so Handshake
        // accepts as usual.
        ServerConnection connection(context_, fd, 0);
        script(connection);
    });
}

// Before a first Serve nothing runs, so this gives true at once.
bool TlsTestServer::Wait(int timeoutMs) {
    std::unique_lock<std::mutex> guard(lock_);
    return changed_.wait_for(guard, std::chrono::milliseconds(timeoutMs), [this] { return !running_; });
}

} // namespace tlstest
