#pragma once

// A scripted FTP server for tests: it plays one control connection from a
// table of steps so that a test can produce protocol corners that a real
// server never would. Plain POSIX sockets and std::thread only; it must not
// share code with the socket library it is used to test.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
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
    };

    Kind kind;
    std::string text; // bytes to send, line pattern or local address
    std::size_t chunkSize = 0;
    int ms = 0; // pause between chunks, or the length of a pause or silence
    bool tolerateFailure = false;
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
// Reads until the client closes the data connection, then closes it too.
Step ReceiveDataUntilClose();
// Reads until the client's end of the stream, a pause after every read, and
// leaves the connection open: a slow server that answers before it closes.
Step ReceiveDataUntilEnd(int pauseMs);
// Reads until the client resets the data connection; an orderly end of the
// stream (which a server takes for a complete upload) is an error.
Step ReceiveDataUntilReset();
Step CloseData();
// Closes with a zero linger time, so the client gets a reset.
Step ResetData();

Step Pause(int ms);
Step CloseControl();
Step ResetControl();
// Reads until the client closes the control connection; complete lines are
// still recorded as commands.
Step WaitForClientClose();

// Runs one script on a helper thread against one client.
//
// Any error ends the script. When the script ends, for whatever reason, the
// connections it left open are closed.
//
// Threading: Port() and the setters may be used at any time before Start().
// Commands(), ControlBytesReceived(), DataReceived() and Errors() belong to
// the helper thread while the script runs; read them only after Finish()
// has returned.
class FakeFtpServer {
public:
    explicit FakeFtpServer(std::vector<Step> script);
    ~FakeFtpServer();

    FakeFtpServer(const FakeFtpServer&) = delete;
    FakeFtpServer& operator=(const FakeFtpServer&) = delete;

    std::uint16_t Port() const { return port_; }

    // Bounds every step that waits for the client (accept, read, write,
    // connect). Default 20 s.
    void SetTimeout(std::chrono::milliseconds timeout) { timeout_ = timeout; }

    void Start();

    // Waits up to limit for the script to end and joins the helper thread; a
    // script still running then is stopped and reported as an error. Returns
    // true when the whole script ran without error. Idempotent.
    bool Finish(std::chrono::milliseconds limit = std::chrono::seconds(30));

    const std::vector<std::string>& Commands() const { return commands_; }
    const std::string& ControlBytesReceived() const { return controlBytes_; }
    const std::string& DataReceived() const { return dataReceived_; }
    const std::vector<std::string>& Errors() const { return errors_; }

    // A loopback port on which nothing listens (bound, read, released), for
    // a connection that must be refused.
    static std::uint16_t UnusedLoopbackPort();

private:
    enum class Io { Ok, Eof, Failed, TimedOut, Stopped };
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
    bool DoWaitForClientClose();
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
    void CloseAll();

    std::vector<Step> script_;
    std::chrono::milliseconds timeout_{std::chrono::seconds(20)};
    std::uint16_t port_ = 0;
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
