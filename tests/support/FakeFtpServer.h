#pragma once

// A scripted FTP server for tests: it plays one control connection from a
// table of steps so that a test can produce protocol corners that a real
// server never would. Plain POSIX sockets, std::thread and OpenSSL (for the
// server's side of explicit TLS) only; it must not share code with the socket
// or TLS library it is used to test.

#include <openssl/types.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace ftptest {

struct Step {
    enum class Kind {
        Send,
        Expect,
        ExpectNothing,
        ConnectData,
        ListenData,
        ListenDataNeverAnswering,
        AcceptData,
        SendData,
        ReceiveDataUntilClose,
        ReceiveDataUntilEnd,
        ReceiveDataUntilReset,
        CloseData,
        ResetData,
        Pause,
        CloseControl,
        ResetControl,
        WaitForClientClose,
        StartControlTls,
        StartDataTls,
        StartDataTlsWithoutResumption,
        ExpectDataTlsRefused,
        ExpectClientHello,
        ExpectDataClientHello,
        CloseDataWithoutNotify,
        ReceiveDataBytes,
        SendUntilClientLeaves,
        SendDataUntilClientLeaves,
        ReceiveDataSlowly,
        ReceiveDataSlowlyUntilReset,
        AnswerCommands,
    };

    Kind kind;
    std::string text;     // bytes to send, line pattern, local address or certificate file
    std::string key = {}; // the certificate's key file
    std::size_t chunkSize = 0;
    int ms = 0; // pause between chunks, or the length of a pause or silence
    bool tolerateFailure = false;
    // AnswerCommands: a command's pattern (as for Expect) and the reply it gets.
    std::vector<std::pair<std::string, std::string>> replies = {};
};

// Control connection. Bytes go out exactly as given, so a test supplies its
// own line ends (and may supply bare LF, NUL or garbage). Use std::string
// with an explicit length, or the ""s literal, for bytes containing NUL.
Step Send(std::string bytes);
// Writes the bytes in pieces of chunkSize with a pause after each piece, so
// that the client sees them in separate reads.
Step SendSplit(std::string bytes, std::size_t chunkSize, int pauseMs);
// Reads one line (CR LF or bare LF), records it and compares it with the
// pattern: exact, or a prefix match when the pattern ends in '*'.
Step Expect(std::string pattern);
// Fails if the client sends anything (or closes) within ms.
Step ExpectNothing(int ms);

// Data connection. ConnectData connects to the address of the most recent
// PORT command, from localAddress (any 127/8 address stands for another host).
Step ConnectData(std::string localAddress = "127.0.0.1");
// As ConnectData, but a refused or failed connect is not an error: for a
// client that is expected to have stopped listening.
Step TryConnectData(std::string localAddress = "127.0.0.1");
// Passive mode: opens a listener for the data connection on 127.0.0.1 with a
// port the system chooses. Later Send steps may name it: "{port}" is the port,
// "{p1}" and "{p2}" its high and low byte; "{unused}" is always a loopback
// port nobody listens on.
Step ListenData();
// A listener whose backlog is already full: a client's connect to it is
// never answered.
Step ListenDataNeverAnswering();
// Waits for the client's connection to the data listener.
Step AcceptData();
Step SendData(std::string bytes, std::size_t chunkSize = 64 * 1024, int pauseMs = 0);
// As SendData, but a client that resets the connection on the way is not an
// error: for a client expected to stop the transfer.
Step TrySendData(std::string bytes, std::size_t chunkSize = 64 * 1024);
// Reads until at least `count` bytes have arrived in this step (or the
// client ends the stream) and leaves the connection open, reading no more:
// a server that stores part of an upload.
Step ReceiveDataBytes(std::size_t count);
// Reads until the client closes the data connection, then closes it too.
// Under TLS the client must end with close_notify; an end without it is an
// error (a server would take a cut upload for a complete one).
Step ReceiveDataUntilClose();
// A server that dribbles: pieces of chunkSize with a pause after each, until
// the client leaves (closes or resets the connection). An error when the
// client stays for every byte.
Step SendUntilClientLeaves(std::string bytes, std::size_t chunkSize, int pauseMs);
Step SendDataUntilClientLeaves(std::string bytes, std::size_t chunkSize, int pauseMs);
// A server that takes an upload slowly: at most pieceSize bytes per read, a
// pause after each. The first reads until the client's orderly end and then
// closes (a reset is an error); the second until the client resets the
// connection (an orderly end, which a server takes for a complete upload, is
// an error). Plain data connections only.
Step ReceiveDataSlowly(std::size_t pieceSize, int pauseMs);
Step ReceiveDataSlowlyUntilReset(std::size_t pieceSize, int pauseMs);
// Reads until the client's end of the stream, a pause after every read, and
// leaves the connection open: a slow server that answers before it closes.
Step ReceiveDataUntilEnd(int pauseMs);
// Reads until the client resets the data connection; an orderly end of the
// stream (which a server takes for a complete upload) is an error.
Step ReceiveDataUntilReset();
// Closes the data connection in order; under TLS close_notify goes first.
Step CloseData();
// Under TLS: closes the data connection in order but without close_notify,
// as a server does that cuts the stream (or never learnt to end it). Without
// TLS the same as CloseData.
Step CloseDataWithoutNotify();
// Closes with a zero linger time, so the client gets a reset.
Step ResetData();

// A server that answers whatever the client asks in whatever order: each
// command gets the reply of the first pattern it matches, or "502", until a
// command matches until (recorded, not answered; the script goes on). With an
// empty until the step answers until QUIT ("221") or the client's close.
// Replies may name {port}, {p1}, {p2} as Send does, and {received}: the
// number of data bytes received so far.
Step AnswerCommands(std::string until, std::vector<std::pair<std::string, std::string>> replies);

Step Pause(int ms);
// Under TLS close_notify goes first.
Step CloseControl();
Step ResetControl();
// Reads until the client closes the control connection; complete lines are
// still recorded as commands.
Step WaitForClientClose();

// Explicit TLS, the server's side (RFC 4217); the server needs
// UseTlsCertificate. From StartControlTls on, Send, Expect and the other
// control steps go through TLS; from StartDataTls on, so do SendData,
// ReceiveDataUntilClose and CloseData, until the data connection closes.
//
// The handshake on the control connection, after the script's 234.
Step StartControlTls();
// The handshake on the data connection (made by ConnectData or AcceptData)
// with the control connection's context, so that the client can resume the
// control connection's session. DataTlsResumed() records whether it did.
Step StartDataTls();
// A full handshake on the data connection: the server resumes no session
// (another context, the same certificate).
Step StartDataTlsWithoutResumption();
// A data handshake with another certificate, which the client must refuse:
// the step fails when the handshake succeeds.
Step ExpectDataTlsRefused(std::string certificate, std::string key);
// Reads the client's first TLS record (its ClientHello) below TLS and does
// not answer it: for a server that then closes, or answers with something
// else (Send or SendData then write plain bytes).
Step ExpectClientHello();
Step ExpectDataClientHello();

// Runs one script on a helper thread against one client.
//
// Any error ends the script. When the script ends, for whatever reason, the
// connections it left open are closed.
//
// Threading: Port() and the setters may be used at any time before Start().
// Commands(), ControlBytesReceived(), DataReceived() and Errors() belong to
// the helper thread while the script runs; read them only after Finish()
// has returned.
// Where the server listens: 127.0.0.1, or ::1 (its data listener too; PORT
// and EPRT name where ConnectData goes, from ::1 by default).
enum class FakeFamily { Ipv4, Ipv6 };

class FakeFtpServer {
public:
    explicit FakeFtpServer(std::vector<Step> script, FakeFamily family = FakeFamily::Ipv4);
    ~FakeFtpServer();

    FakeFtpServer(const FakeFtpServer&) = delete;
    FakeFtpServer& operator=(const FakeFtpServer&) = delete;

    std::uint16_t Port() const { return port_; }
    // "127.0.0.1" or "::1".
    const std::string& Host() const { return loopback_; }

    // Bounds every step that waits for the client (accept, read, write,
    // connect). Default 20 s.
    void SetTimeout(std::chrono::milliseconds timeout) { timeout_ = timeout; }

    // The receive buffer (SO_RCVBUF) of the data connections, set before they
    // are made so that the window the client sees is small from the start.
    // 0 (the default) leaves the system's. Before Start().
    void SetDataReceiveBuffer(int bytes) { dataReceiveBuffer_ = bytes; }

    // The server certificate (PEM chain, the server's first) and key for
    // the TLS steps. maxVersion (TLS1_2_VERSION, ...) caps the protocol; 0
    // leaves the library's. Before Start().
    void UseTlsCertificate(const std::string& certificate, const std::string& key, int maxVersion = 0);

    void Start();

    // Waits up to limit for the script to end and joins the helper thread; a
    // script still running then is stopped and reported as an error. Returns
    // true when the whole script ran without error. Idempotent.
    bool Finish(std::chrono::milliseconds limit = std::chrono::seconds(30));

    const std::vector<std::string>& Commands() const { return commands_; }
    const std::string& ControlBytesReceived() const { return controlBytes_; }
    const std::string& DataReceived() const { return dataReceived_; }
    const std::vector<std::string>& Errors() const { return errors_; }
    // For each data handshake of StartDataTls, in order: whether the client
    // resumed a session.
    const std::vector<bool>& DataTlsResumed() const { return dataTlsResumed_; }

    // A loopback port on which nothing listens (bound, read, released), for
    // a connection that must be refused.
    static std::uint16_t UnusedLoopbackPort();

private:
    // EofWithoutNotify: under TLS, the end of the connection without
    // close_notify. TlsFailed: a TLS error, described in tlsFailure_.
    enum class Io { Ok, Eof, EofWithoutNotify, Failed, TlsFailed, TimedOut, Stopped };
    using Clock = std::chrono::steady_clock;

    void Run();
    bool RunStep(const Step& step);
    bool AcceptControl();

    bool DoSend(int fd, const Step& step, const char* what);
    bool DoExpect(const Step& step);
    bool DoExpectNothing(const Step& step);
    bool DoConnectData(const Step& step);
    bool DoListenData(bool fillBacklog);
    bool DoAcceptData();
    std::string Expand(const std::string& text) const;
    bool DoReceiveDataUntilClose();
    bool DoReceiveDataUntilEnd(int pauseMs);
    bool DoReceiveDataUntilReset();
    bool DoReceiveDataBytes(std::size_t count);
    bool DoSendUntilClientLeaves(int fd, const Step& step, const char* what);
    bool DoReceiveDataSlowly(const Step& step, bool untilReset);
    bool DoWaitForClientClose();
    bool DoAnswerCommands(const Step& step);
    bool DoPause(int ms);

    Io WaitFor(int fd, short events, Clock::time_point deadline);
    Io ReadSome(int fd, std::string& into, Clock::time_point deadline);
    Io WriteAll(int fd, const std::string& bytes, Clock::time_point deadline);
    Io ReadControl(Clock::time_point deadline);
    void TakeLines();
    bool TakeLine(std::string& line);
    bool FindPortCommand(std::string& command) const;

    Clock::time_point Deadline() const { return Clock::now() + timeout_; }
    std::string IoText(Io result) const;
    void Fail(const std::string& message);
    void Wake();
    void Drain(int fd, bool control);
    void CloseGracefully(int& fd, bool control);
    void CloseWithoutNotify(int& fd, bool control);
    void CloseAbruptly(int& fd); // no close_notify, a reset
    void CloseQuietly(int& fd);  // no close_notify, whatever the system does
    void CloseAll();

    // TLS (FakeFtpServerTls.cpp)
    SSL* TlsOn(int fd) const;
    void DropTls(int fd);
    void FreeTls();
    bool DoStartTls(int fd, SSL_CTX* context, bool expectRefusal);
    bool DoStartDataTls(const Step& step);
    bool DoExpectClientHello(int fd, const char* what);
    Io TlsHandshake(SSL* ssl, int fd, Clock::time_point deadline);
    Io TlsRetry(SSL* ssl, int fd, int returned, Clock::time_point deadline);
    Io TlsReadSome(SSL* ssl, int fd, std::string& into, Clock::time_point deadline);
    Io TlsWriteAll(SSL* ssl, int fd, const std::string& bytes, Clock::time_point deadline);
    void TlsDrain(SSL* ssl, bool control);
    void TlsSendCloseNotify(SSL* ssl, int fd);
    SSL_CTX* MakeTlsContext(const std::string& certificate, const std::string& key,
                            const char* sessionContext);

    std::vector<Step> script_;
    std::chrono::milliseconds timeout_{std::chrono::seconds(20)};
    int dataReceiveBuffer_ = 0;
    std::uint16_t port_ = 0;
    std::string loopback_;
    std::size_t currentStep_ = 0;

    int listenFd_ = -1;
    int controlFd_ = -1;
    int dataFd_ = -1;
    int dataListenFd_ = -1;
    int backlogFillerFd_ = -1;
    std::uint16_t dataPort_ = 0;
    int wakeRead_ = -1; // self-pipe: readable once the thread must stop
    int wakeWrite_ = -1;
    int ioErrno_ = 0;             // errno of the last failed read, write or connect
    bool dataResetEarly_ = false; // the client reset the data connection while it was being made

    // TLS: the context the control connection and resumable data connections
    // share, one that resumes nothing, and each connection's TLS once started.
    SSL_CTX* tlsContext_ = nullptr;
    SSL_CTX* freshTlsContext_ = nullptr;
    int tlsMaxVersion_ = 0;
    std::string tlsCertificate_;
    std::string tlsKey_;
    SSL* controlTls_ = nullptr;
    SSL* dataTls_ = nullptr;
    std::string tlsFailure_; // the last TLS error, for IoText
    std::vector<bool> dataTlsResumed_;

    std::string pendingControl_; // received bytes not yet taken as a line
    std::vector<std::string> commands_;
    std::string controlBytes_;
    std::string dataReceived_;
    std::vector<std::string> errors_;

    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable doneChanged_;
    bool done_ = false;
    bool started_ = false;
    bool finished_ = false;
};

} // namespace ftptest
