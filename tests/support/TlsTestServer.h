#pragma once

// A TLS server for tests: plain POSIX sockets and OpenSSL on a thread of its
// own, running a script (a function of the test's) on each connection, so
// that a test can make a server do what real ones do rarely: close in the
// middle of a handshake, answer with garbage, end without close_notify, ask
// for renegotiation. It shares no code with the TLS layer it tests.

#include <openssl/types.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace tlstest {

// OpenSSL's text for an error from its queue; "no OpenSSL error" for 0.
std::string OpenSslReasonText(unsigned long error);

struct ServerOptions {
    std::string certificate; // PEM chain, server certificate first
    std::string key;
    // Protocol bounds (TLS1_2_VERSION, ...); 0 leaves the library's.
    int minVersion = 0;
    int maxVersion = 0;
    // OpenSSL cipher string for TLS 1.2 and below; empty for the default.
    std::string cipherList;
    // Every blocking call gives up after this.
    int timeoutMs = 20000;
};

// The server's end of one connection. Calls block until done, failed or
// timed out; a failure leaves its reason in Error().
class ServerConnection {
public:
    ServerConnection(SSL_CTX* context, int fd, int index);
    ~ServerConnection();
    ServerConnection(const ServerConnection&) = delete;
    ServerConnection& operator=(const ServerConnection&) = delete;

    bool Handshake();
    // Plaintext in pieces of at most piece bytes, one SSL_write each.
    bool Write(const std::string& bytes, std::size_t piece = 16384);
    // Reads plaintext until the client's close_notify (true) or anything
    // else that ends the reading (false).
    bool ReadUntilEnd(std::string& into);
    bool ReadExactly(std::size_t count, std::string& into);
    bool SendCloseNotify();
    // Bytes below TLS: what the client sends before the handshake (its
    // ClientHello), and what the server answers instead of TLS.
    bool ReadRaw(std::size_t atLeast, std::string& into);
    bool WriteRaw(const std::string& bytes);
    // Reads and drops bytes until the client ends the connection.
    bool WaitForClientClose();
    // Ends the connection without close_notify: an orderly TCP close, or a reset.
    void CloseTcp();
    void Reset();
    // TLS 1.2 only: sends a HelloRequest.
    bool Renegotiate();

    bool SessionReused() const;
    // Application data records the client sent, counted as they arrive.
    int ApplicationRecordsReceived() const { return applicationRecords_; }
    // OpenSSL's reason code for the last failure, 0 when none.
    int FailureReason() const { return failureReason_; }
    const std::string& Error() const { return error_; }
    // Which of the connections a Serve accepted this is, from 0.
    int Index() const { return index_; }
    SSL* Ssl() const { return ssl_; }
    int Fd() const { return fd_; }

    void CountRecord(int writing, int contentType, const void* bytes, std::size_t length);

private:
    bool Failed(const std::string& what, int returned);

    SSL* ssl_ = nullptr;
    int fd_ = -1;
    int index_ = 0;
    int applicationRecords_ = 0;
    int failureReason_ = 0;
    std::string error_;
};

class TlsTestServer {
public:
    using Script = std::function<void(ServerConnection&)>;

    explicit TlsTestServer(const ServerOptions& options);
    ~TlsTestServer();
    TlsTestServer(const TlsTestServer&) = delete;
    TlsTestServer& operator=(const TlsTestServer&) = delete;

    std::uint16_t Port() const { return port_; }
    const std::string& SetupError() const { return setupError_; }

    // Accepts the next `connections` connections and runs the script on
    // each, every connection on a thread of its own.
    void Serve(Script script, int connections = 1);
    // Connects to 127.0.0.1:port instead (the client listens, as an FTP
    // client does for an active data connection) and runs the script.
    void ServeConnectingTo(std::uint16_t port, Script script);
    // Waits until the scripts have ended; false after the time-out.
    bool Wait(int timeoutMs = 30000);

private:
    void Start(std::function<void()> body);
    int AcceptOne();
    void Prepare(int fd);

    ServerOptions options_;
    SSL_CTX* context_ = nullptr;
    int listenFd_ = -1;
    std::uint16_t port_ = 0;
    std::string setupError_;
    std::thread thread_;
    std::mutex lock_;
    std::condition_variable changed_;
    bool running_ = false;
};

} // namespace tlstest
