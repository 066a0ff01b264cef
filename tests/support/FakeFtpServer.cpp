/*
 * Plays a scripted FTP server for one client on a loopback port, so that a test fixes replies,
 * delays and broken connections in advance. The free functions build Step values; the constructor
 * binds the listener, Start runs the script on its own thread and Finish waits for the verdict.
 * Run accepts the control connection and passes the steps to RunStep until one fails. Waits on
 * plain sockets go through WaitFor, which also watches a wake-up pipe so that the thread can be
 * stopped. Control bytes gather in pendingControl_, and TakeLine moves whole lines to commands_,
 * where ConnectData finds the client's address.
 */
#include "support/FakeFtpServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

namespace ftptest {

namespace {

constexpr std::size_t kReadSize = 64 * 1024;
// Caps a single poll so that the millisecond count fits its int argument. WaitFor loops, so a
// later deadline is reached over several polls.
constexpr int kLongestPollMs = 60 * 60 * 1000;

// The fields change meaning with the kind: text holds bytes to send, a pattern or a local address,
// chunkSize a piece size or a byte count, and ms a pause or a waiting time.
Step MakeStep(Step::Kind kind, std::string text = {}, std::size_t chunkSize = 0, int ms = 0) {
    Step step{kind, std::move(text)};
    step.chunkSize = chunkSize;
    step.ms = ms;
    return step;
}

// Shows control characters so that an error message stays on one line and
// a smuggled CR, LF or NUL is visible.
std::string Printable(const std::string& bytes) {
    std::string out;
    // Taken as unsigned char, bytes from 0x80 up stay positive and print as two hex digits; a
    // signed value would be widened to eight.
    for (unsigned char c : bytes) {
        if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c < 0x20 || c >= 0x7f) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// A trailing star stands for any rest, even an empty one: 'RETR *' accepts 'RETR a' and 'RETR '
// but not 'RETR'. Without a star the whole line must be equal, including its case.
bool Matches(const std::string& pattern, const std::string& line) {
    if (!pattern.empty() && pattern.back() == '*') {
        std::size_t prefix = pattern.size() - 1;
        return line.size() >= prefix && line.compare(0, prefix, pattern, 0, prefix) == 0;
    }
    return line == pattern;
}

// Only the line is raised to upper case, so verb must be given in upper case. The blank at the end
// of 'PORT ' and 'EPRT ' guarantees five characters, which the substr(5) calls in the parsers rely
// on.
bool StartsWithVerb(const std::string& line, const char* verb) {
    const std::size_t size = std::strlen(verb);
    if (line.size() < size)
        return false;
    for (std::size_t i = 0; i < size; ++i) {
        if (std::toupper(static_cast<unsigned char>(line[i])) != verb[i])
            return false;
    }
    return true;
}

bool IsPortCommand(const std::string& line) {
    return StartsWithVerb(line, "PORT ") || StartsWithVerb(line, "EPRT ");
}

// "EPRT |2|::1|port|" (RFC 2428) -> host and port; the reason when it is not
// one for ::1.
std::string ParseEprtCommand(const std::string& command, std::string& host, std::uint16_t& port) {
    const std::string arg = command.substr(5);
    const std::string bad = "cannot parse '" + Printable(command) + "'";
    if (arg.size() < 7)
        return bad;
    // The first character is the delimiter, whatever it is. A missing delimiter carries npos
    // through to fourth, so one check covers them all, and the fourth must also end the argument.
    // In |2|::1|50000| they stand at 0, 2, 6 and 12.
    const char d = arg[0];
    const std::size_t second = arg.find(d, 1);
    const std::size_t third = second == std::string::npos ? second : arg.find(d, second + 1);
    const std::size_t fourth = third == std::string::npos ? third : arg.find(d, third + 1);
    if (fourth == std::string::npos || fourth + 1 != arg.size())
        return bad;
    const std::string family = arg.substr(1, second - 1);
    host = arg.substr(second + 1, third - second - 1);
    const std::string digits = arg.substr(third + 1, fourth - third - 1);
    // Five digits at most keep stol within range. The cast to 16 bits can still wrap, 65536
    // becoming 0, which is why the range is checked on value and not on port.
    if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos)
        return bad;
    const long value = std::stol(digits);
    port = static_cast<std::uint16_t>(value);
    if (family != "2" || host != "::1")
        return "'" + Printable(command) + "' is not for ::1; not connecting";
    if (value == 0 || value > 65535)
        return "'" + Printable(command) + "' names no port";
    return {};
}

// "PORT h1,h2,h3,h4,p1,p2" -> dotted host and port; an empty result on success,
// otherwise the reason.
std::string ParsePortCommand(const std::string& command, std::string& host, std::uint16_t& port) {
    if (StartsWithVerb(command, "EPRT "))
        return ParseEprtCommand(command, host, port);
    std::string arg = command.substr(5);
    while (!arg.empty() && arg.front() == ' ')
        arg.erase(0, 1);
    int values[6];
    std::size_t pos = 0;
    for (int i = 0; i < 6; ++i) {
        std::size_t digits = 0;
        int value = 0;
        // Reading stops after four digits, enough for a number that is too long to be seen and
        // refused below, while value stays under 10000 and cannot overflow.
        while (pos < arg.size() && std::isdigit(static_cast<unsigned char>(arg[pos])) && digits < 4) {
            value = value * 10 + (arg[pos] - '0');
            ++pos;
            ++digits;
        }
        // The first five numbers must be followed by a comma and the sixth by the end of the
        // argument, so trailing text is refused.
        bool separatorOk = i < 5 ? (pos < arg.size() && arg[pos] == ',') : pos == arg.size();
        if (digits == 0 || digits > 3 || value > 255 || !separatorOk)
            return "cannot parse '" + Printable(command) + "'";
        values[i] = value;
        ++pos;
    }
    host = std::to_string(values[0]) + "." + std::to_string(values[1]) + "." + std::to_string(values[2]) +
           "." + std::to_string(values[3]);
    // The port comes as its high and low byte: 195,80 gives 195 * 256 + 80 = 50000. Both are at
    // most 255 here, so the sum fits 16 bits.
    port = static_cast<std::uint16_t>(values[4] * 256 + values[5]);
    if (values[0] != 127)
        return "'" + Printable(command) + "' is not a loopback address; not connecting";
    if (port == 0)
        return "'" + Printable(command) + "' names port 0";
    return {};
}

// An address of either family: IPv6 when the text has a colon.
bool FillAddress(const std::string& host, std::uint16_t port, sockaddr_storage& address, socklen_t& length) {
    // Clears the fields not set below, such as the IPv6 scope. length becomes the size of the
    // family's own structure, as bind and connect expect, and a port of 0 lets bind pick a free
    // one. Text that is no address gives false.
    std::memset(&address, 0, sizeof address);
    if (host.find(':') != std::string::npos) {
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        length = sizeof *v6;
        return inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1;
    }
    auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    length = sizeof *v4;
    return inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1;
}

std::uint16_t PortOf(const sockaddr_storage& address) {
    return address.ss_family == AF_INET6 ? ntohs(reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port)
                                         : ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
}

// Leaves fd at -1, which stands for no connection throughout the class. A second close then does
// nothing and cannot hit a descriptor number that has been given out again.
void CloseFd(int& fd) {
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

void CloseWithReset(int& fd) {
    if (fd < 0)
        return;
    // Lingering for zero seconds makes close discard unsent data and send a RST in place of the
    // normal FIN.
    linger abortive{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
    CloseFd(fd);
}

// Turns off Nagle's algorithm, which would hold back small writes and join them, undoing the
// pieces and pauses a step asks for.
void SetNoDelay(int fd) {
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// Non-blocking, so that waiting is left to WaitFor with its deadline and wake-up pipe.
// Close-on-exec keeps the socket out of programs the test starts; a copy held there would keep the
// connection open after this side closed it.
int NewTcpSocket(int family = AF_INET) {
    return ::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
}

// OpenSSL writes with plain write(): a client that has gone must give this
// thread an error, not end the test program. The signal goes to the thread
// that wrote, so blocking it here leaves the test's threads as they are.
void BlockBrokenPipe() {
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
}

} // namespace

Step Send(std::string bytes) {
    return MakeStep(Step::Kind::Send, std::move(bytes));
}

// The pause falls between pieces and not after the last: 10 bytes in pieces of 4 go out as 4, 4
// and 2 with two pauses.
Step SendSplit(std::string bytes, std::size_t chunkSize, int pauseMs) {
    return MakeStep(Step::Kind::Send, std::move(bytes), chunkSize, pauseMs);
}

Step Expect(std::string pattern) {
    return MakeStep(Step::Kind::Expect, std::move(pattern));
}

Step ExpectNothing(int ms) {
    return MakeStep(Step::Kind::ExpectNothing, {}, 0, ms);
}

Step ConnectData(std::string localAddress) {
    return MakeStep(Step::Kind::ConnectData, std::move(localAddress));
}

// A connect that fails leaves no data connection and lets the script go on. A missing or unusable
// PORT command still fails the step.
Step TryConnectData(std::string localAddress) {
    Step step = MakeStep(Step::Kind::ConnectData, std::move(localAddress));
    step.tolerateFailure = true;
    return step;
}

Step ListenData() {
    return MakeStep(Step::Kind::ListenData);
}

Step ListenDataNeverAnswering() {
    return MakeStep(Step::Kind::ListenDataNeverAnswering);
}

Step AcceptData() {
    return MakeStep(Step::Kind::AcceptData);
}

Step SendData(std::string bytes, std::size_t chunkSize, int pauseMs) {
    return MakeStep(Step::Kind::SendData, std::move(bytes), chunkSize, pauseMs);
}

// A failed write closes the connection and counts as success, for a client that may leave in the
// middle of a transfer. A time-out is still an error.
Step TrySendData(std::string bytes, std::size_t chunkSize) {
    Step step = SendData(std::move(bytes), chunkSize, 0);
    step.tolerateFailure = true;
    return step;
}

Step ReceiveDataBytes(std::size_t count) {
    Step step = MakeStep(Step::Kind::ReceiveDataBytes);
    step.chunkSize = count;
    return step;
}

Step ReceiveDataUntilClose() {
    return MakeStep(Step::Kind::ReceiveDataUntilClose);
}

Step ReceiveDataUntilEnd(int pauseMs) {
    Step step = MakeStep(Step::Kind::ReceiveDataUntilEnd);
    step.ms = pauseMs;
    return step;
}

Step SendUntilClientLeaves(std::string bytes, std::size_t chunkSize, int pauseMs) {
    return MakeStep(Step::Kind::SendUntilClientLeaves, std::move(bytes), chunkSize, pauseMs);
}

Step SendDataUntilClientLeaves(std::string bytes, std::size_t chunkSize, int pauseMs) {
    return MakeStep(Step::Kind::SendDataUntilClientLeaves, std::move(bytes), chunkSize, pauseMs);
}

Step ReceiveDataSlowly(std::size_t pieceSize, int pauseMs) {
    return MakeStep(Step::Kind::ReceiveDataSlowly, {}, pieceSize, pauseMs);
}

Step ReceiveDataSlowlyUntilReset(std::size_t pieceSize, int pauseMs) {
    return MakeStep(Step::Kind::ReceiveDataSlowlyUntilReset, {}, pieceSize, pauseMs);
}

Step ReceiveDataUntilReset() {
    return MakeStep(Step::Kind::ReceiveDataUntilReset);
}

Step CloseData() {
    return MakeStep(Step::Kind::CloseData);
}

Step ResetData() {
    return MakeStep(Step::Kind::ResetData);
}

// until is the pattern that ends the step; when it is empty, the step answers until QUIT or until
// the client leaves. The replies are tried in order and the first match wins, so narrow patterns
// belong before wide ones.
Step AnswerCommands(std::string until, std::vector<std::pair<std::string, std::string>> replies) {
    Step step = MakeStep(Step::Kind::AnswerCommands, std::move(until));
    step.replies = std::move(replies);
    return step;
}

Step CloseDataWithoutNotify() {
    return MakeStep(Step::Kind::CloseDataWithoutNotify);
}

Step Pause(int ms) {
    return MakeStep(Step::Kind::Pause, {}, 0, ms);
}

Step CloseControl() {
    return MakeStep(Step::Kind::CloseControl);
}

Step ResetControl() {
    return MakeStep(Step::Kind::ResetControl);
}

Step WaitForClientClose() {
    return MakeStep(Step::Kind::WaitForClientClose);
}

Step StartControlTls() {
    return MakeStep(Step::Kind::StartControlTls);
}

Step StartDataTls() {
    return MakeStep(Step::Kind::StartDataTls);
}

Step StartDataTlsWithoutResumption() {
    return MakeStep(Step::Kind::StartDataTlsWithoutResumption);
}

Step ExpectDataTlsRefused(std::string certificate, std::string key) {
    Step step = MakeStep(Step::Kind::ExpectDataTlsRefused, std::move(certificate));
    step.key = std::move(key);
    return step;
}

Step ExpectClientHello() {
    return MakeStep(Step::Kind::ExpectClientHello);
}

Step ExpectDataClientHello() {
    return MakeStep(Step::Kind::ExpectDataClientHello);
}

// The listener is bound before any thread exists, so the port is known at once and the system
// queues a client that connects before the script runs. A failure here goes to errors_ and makes
// Finish return false.
FakeFtpServer::FakeFtpServer(std::vector<Step> script, FakeFamily family)
    : script_(std::move(script)), loopback_(family == FakeFamily::Ipv6 ? "::1" : "127.0.0.1") {
    int wake[2];
    if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        errors_.push_back(std::string("pipe: ") + std::strerror(errno));
        return;
    }
    wakeRead_ = wake[0];
    wakeWrite_ = wake[1];

    sockaddr_storage address;
    socklen_t length = 0;
    FillAddress(loopback_, 0, address, length);
    listenFd_ = NewTcpSocket(address.ss_family);
    // Port 0 was asked for, so getsockname must overwrite address with the port the system chose
    // before PortOf reads it.
    if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listenFd_, 1) != 0 ||
        ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        errors_.push_back(std::string("listen: ") + std::strerror(errno));
        CloseFd(listenFd_);
        return;
    }
    port_ = PortOf(address);
}

// The thread is woken and joined first because it uses the sockets and the TLS state released
// afterwards. The pipe has to outlive the thread, which polls it in each wait.
FakeFtpServer::~FakeFtpServer() {
    if (thread_.joinable()) {
        Wake();
        thread_.join();
    }
    CloseAll();
    FreeTls();
    CloseFd(wakeRead_);
    CloseFd(wakeWrite_);
}

void FakeFtpServer::Start() {
    // A second call must not reach the assignment below: assigning to a std::thread that is still
    // joinable ends the program.
    if (started_)
        return;
    started_ = true;
    thread_ = std::thread(&FakeFtpServer::Run, this);
}

// Only the first call waits; later ones repeat the verdict. Once the thread is joined, errors_ and
// currentStep_ can be read here without a lock.
bool FakeFtpServer::Finish(std::chrono::milliseconds limit) {
    if (finished_)
        return errors_.empty();
    finished_ = true;
    if (!started_) {
        errors_.push_back("the script was never started");
        return false;
    }
    bool ended;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // The predicate covers a script that ended before this wait began as well as spurious
        // wake-ups.
        ended = doneChanged_.wait_for(lock, limit, [this] { return done_; });
    }
    // The byte in the pipe makes the thread's wait return Io::Stopped, which ends the script so
    // that join can return. The time-out is reported after the join, when currentStep_ no longer
    // changes.
    if (!ended)
        Wake();
    thread_.join();
    if (!ended) {
        errors_.push_back("the script did not finish within " + std::to_string(limit.count()) +
                          " ms; stopped at step " + std::to_string(currentStep_ + 1));
    }
    return errors_.empty();
}

// Binds to port 0 and closes again without listening, so that a connection to the port is normally
// refused. Nothing reserves the port after the return. The result is 0 when no socket could be
// bound.
std::uint16_t FakeFtpServer::UnusedLoopbackPort() {
    sockaddr_storage address;
    socklen_t length = 0;
    FillAddress("127.0.0.1", 0, address, length);
    int fd = NewTcpSocket();
    std::uint16_t port = 0;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = PortOf(address);
    }
    CloseFd(fd);
    return port;
}

void FakeFtpServer::Run() {
    BlockBrokenPipe();
    if (AcceptControl()) {
        // The counter is a member so that Fail and Finish can name the step, counted from 1. After
        // a break it still points at the step that ended the script.
        for (currentStep_ = 0; currentStep_ < script_.size(); ++currentStep_) {
            if (!RunStep(script_[currentStep_]))
                break;
        }
    }
    // The connections are closed before done_ is set, so a client still waiting for the server
    // sees them end, and Finish does not return earlier than that on a finished script.
    CloseAll();
    std::lock_guard<std::mutex> lock(mutex_);
    done_ = true;
    doneChanged_.notify_all();
}

bool FakeFtpServer::AcceptControl() {
    if (listenFd_ < 0)
        return false;
    // Taken once before the loop, so that repeated accepts do not extend the time allowed.
    Clock::time_point deadline = Deadline();
    for (;;) {
        Io waited = WaitFor(listenFd_, POLLIN, deadline);
        if (waited != Io::Ok) {
            if (waited != Io::Stopped)
                errors_.push_back("no control connection: " + IoText(waited));
            return false;
        }
        controlFd_ = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (controlFd_ >= 0)
            break;
        // The client can be gone again between poll and accept; these errors mean waiting for the
        // next connection, not a broken listener.
        if (errno != EAGAIN && errno != EINTR && errno != ECONNABORTED) {
            errors_.push_back(std::string("accept: ") + std::strerror(errno));
            return false;
        }
    }
    // One client per script; a second one is refused.
    CloseFd(listenFd_);
    SetNoDelay(controlFd_);
    return true;
}

// False ends the script and true moves on to the next step. The closing steps return true even
// when no connection is open.
bool FakeFtpServer::RunStep(const Step& step) {
    switch (step.kind) {
    case Step::Kind::Send: {
        // Placeholders are filled in on a copy and only now, because the data port is unknown
        // until a ListenData step has run. Bytes for the data connection are sent as they stand.
        Step expanded = step;
        expanded.text = Expand(step.text);
        return DoSend(controlFd_, expanded, "control");
    }
    case Step::Kind::ListenData:
        return DoListenData(false);
    case Step::Kind::ListenDataNeverAnswering:
        return DoListenData(true);
    case Step::Kind::AcceptData:
        return DoAcceptData();
    case Step::Kind::Expect:
        return DoExpect(step);
    case Step::Kind::ExpectNothing:
        return DoExpectNothing(step);
    case Step::Kind::ConnectData:
        return DoConnectData(step);
    case Step::Kind::SendData:
        return DoSend(dataFd_, step, "data");
    case Step::Kind::ReceiveDataUntilClose:
        return DoReceiveDataUntilClose();
    case Step::Kind::ReceiveDataUntilEnd:
        return DoReceiveDataUntilEnd(step.ms);
    case Step::Kind::ReceiveDataUntilReset:
        return DoReceiveDataUntilReset();
    case Step::Kind::ReceiveDataBytes:
        return DoReceiveDataBytes(step.chunkSize);
    case Step::Kind::SendUntilClientLeaves:
        return DoSendUntilClientLeaves(controlFd_, step, "control");
    case Step::Kind::SendDataUntilClientLeaves:
        return DoSendUntilClientLeaves(dataFd_, step, "data");
    case Step::Kind::ReceiveDataSlowly:
        return DoReceiveDataSlowly(step, false);
    case Step::Kind::ReceiveDataSlowlyUntilReset:
        return DoReceiveDataSlowly(step, true);
    case Step::Kind::CloseData:
        CloseGracefully(dataFd_, false);
        return true;
    case Step::Kind::ResetData:
        CloseAbruptly(dataFd_);
        return true;
    case Step::Kind::CloseDataWithoutNotify:
        CloseWithoutNotify(dataFd_, false);
        return true;
    case Step::Kind::Pause:
        return DoPause(step.ms);
    case Step::Kind::CloseControl:
        CloseGracefully(controlFd_, true);
        return true;
    case Step::Kind::ResetControl:
        CloseAbruptly(controlFd_);
        return true;
    case Step::Kind::WaitForClientClose:
        return DoWaitForClientClose();
    case Step::Kind::AnswerCommands:
        return DoAnswerCommands(step);
    case Step::Kind::StartControlTls:
        // Bytes already read from the socket are out of the handshake's reach. Any left here mean
        // that the client went on in plain text where TLS should have begun.
        if (!pendingControl_.empty()) {
            Fail("plain bytes before the TLS handshake: '" + Printable(pendingControl_) + "'");
            return false;
        }
        return DoStartTls(controlFd_, tlsContext_, false);
    case Step::Kind::StartDataTls:
    case Step::Kind::StartDataTlsWithoutResumption:
    case Step::Kind::ExpectDataTlsRefused:
        return DoStartDataTls(step);
    case Step::Kind::ExpectClientHello:
        if (!pendingControl_.empty()) {
            Fail("plain bytes before the ClientHello: '" + Printable(pendingControl_) + "'");
            return false;
        }
        return DoExpectClientHello(controlFd_, "control");
    case Step::Kind::ExpectDataClientHello:
        return DoExpectClientHello(dataFd_, "data");
    }
    Fail("unknown step");
    return false;
}

bool FakeFtpServer::DoSend(int fd, const Step& step, const char* what) {
    if (fd < 0) {
        Fail(std::string("cannot send: no ") + what + " connection");
        return false;
    }
    const std::string& bytes = step.text;
    // Without a chunk size everything goes out in one piece. Empty text makes chunk 0 too, but
    // then the loop below does not run at all.
    std::size_t chunk = step.chunkSize == 0 ? bytes.size() : step.chunkSize;
    for (std::size_t offset = 0; offset < bytes.size(); offset += chunk) {
        // Each piece gets a new deadline, so a long transfer in many pieces is limited by its
        // slowest piece and not by its total time.
        Io written = WriteAll(fd, bytes.substr(offset, chunk), Deadline());
        if (written == Io::Failed && step.tolerateFailure) {
            // Passes the member and not the local copy fd, so that closing also sets the member to
            // -1 and later steps see that the connection is gone.
            CloseQuietly(fd == dataFd_ ? dataFd_ : controlFd_);
            return true;
        }
        if (written != Io::Ok) {
            if (written != Io::Stopped)
                Fail(std::string("sending on the ") + what + " connection: " + IoText(written));
            return false;
        }
        bool more = offset + chunk < bytes.size();
        if (more && step.ms > 0 && !DoPause(step.ms))
            return false;
    }
    return true;
}

bool FakeFtpServer::DoExpect(const Step& step) {
    const std::string expected = "expected '" + Printable(step.text) + "', got ";
    // A whole line that was read earlier can still be matched after the connection has closed;
    // only without one is the closed connection an error.
    if (controlFd_ < 0 && pendingControl_.find('\n') == std::string::npos) {
        Fail(expected + "nothing: the control connection is closed");
        return false;
    }
    Clock::time_point deadline = Deadline();
    std::string line;
    // One read can bring several lines or part of one. TakeLine is asked first, so the socket is
    // not waited on while a complete line is pending.
    while (!TakeLine(line)) {
        Io read = ReadControl(deadline);
        if (read == Io::Ok)
            continue;
        if (read == Io::Stopped)
            return false;
        std::string partial;
        if (!pendingControl_.empty())
            partial = "'" + Printable(pendingControl_) + "' then ";
        Fail(expected + partial + IoText(read));
        return false;
    }
    if (!Matches(step.text, line)) {
        Fail(expected + "'" + Printable(line) + "'");
        return false;
    }
    return true;
}

bool FakeFtpServer::DoExpectNothing(const Step& step) {
    const std::string expected = "expected nothing for " + std::to_string(step.ms) + " ms, got ";
    // Part of a line counts as something too. The step fails, but TakeLines still records the
    // whole lines in commands_.
    if (!pendingControl_.empty()) {
        Fail(expected + "'" + Printable(pendingControl_) + "'");
        TakeLines();
        return false;
    }
    if (controlFd_ < 0)
        return DoPause(step.ms);
    // The waiting time comes from the step and not from the general time-out, and running into it
    // is the success case here.
    Io read = ReadControl(Clock::now() + std::chrono::milliseconds(step.ms));
    if (read == Io::TimedOut)
        return true;
    if (read == Io::Ok) {
        Fail(expected + "'" + Printable(pendingControl_) + "'");
        TakeLines();
    } else if (read != Io::Stopped) {
        Fail(expected + IoText(read));
    }
    return false;
}

bool FakeFtpServer::DoConnectData(const Step& step) {
    std::string command;
    if (!FindPortCommand(command)) {
        Fail("cannot connect the data connection: no PORT command received");
        return false;
    }
    std::string host;
    std::uint16_t port = 0;
    std::string problem = ParsePortCommand(command, host, port);
    // Over IPv6 the default source is ::1; another one must be given.
    const std::string from = loopback_ == "::1" && step.text == "127.0.0.1" ? loopback_ : step.text;
    sockaddr_storage local;
    sockaddr_storage remote;
    socklen_t localLength = 0;
    socklen_t remoteLength = 0;
    if (problem.empty() && !FillAddress(from, 0, local, localLength))
        problem = "bad local address '" + from + "'";
    if (!problem.empty()) {
        Fail("cannot connect the data connection: " + problem);
        return false;
    }
    FillAddress(host, port, remote, remoteLength);

    // Ends a connection left over from an earlier transfer before dataFd_ is overwritten, which
    // would otherwise leak the descriptor.
    CloseGracefully(dataFd_, false);
    dataFd_ = NewTcpSocket(local.ss_family);
    // Set before connecting, because the window scale that follows from the buffer size is agreed
    // in the TCP handshake.
    if (dataFd_ >= 0 && dataReceiveBuffer_ > 0)
        ::setsockopt(dataFd_, SOL_SOCKET, SO_RCVBUF, &dataReceiveBuffer_, sizeof dataReceiveBuffer_);
    Io result = Io::Failed;
    // Keeps the reason of a failed socket call. result stays Failed unless the connect below
    // succeeds or its wait ends in another way.
    ioErrno_ = errno;
    if (dataFd_ >= 0 && ::bind(dataFd_, reinterpret_cast<sockaddr*>(&local), localLength) != 0) {
        ioErrno_ = errno;
    } else if (dataFd_ >= 0) {
        bool immediate = ::connect(dataFd_, reinterpret_cast<sockaddr*>(&remote), remoteLength) == 0;
        ioErrno_ = errno;
        if (immediate) {
            result = Io::Ok;
        } else if (ioErrno_ == EINPROGRESS) {
            // A non-blocking connect reports its outcome later: the socket turns writable after
            // success and failure alike, and SO_ERROR then tells them apart, 0 meaning connected.
            result = WaitFor(dataFd_, POLLOUT, Deadline());
            socklen_t length = sizeof ioErrno_;
            if (result == Io::Ok && ::getsockopt(dataFd_, SOL_SOCKET, SO_ERROR, &ioErrno_, &length) == 0 &&
                ioErrno_ != 0) {
                result = Io::Failed;
            }
        }
    }
    // A client that takes the connection over and resets it at once can do
    // so before this thread has looked at the outcome of its connect: the
    // connection was made, and the reset is for the next step to see.
    dataResetEarly_ = result == Io::Failed && ioErrno_ == ECONNRESET;
    if (result == Io::Ok || dataResetEarly_) {
        SetNoDelay(dataFd_);
        return true;
    }
    // Also runs for a tolerated failure, so the next step finds dataFd_ at -1 and not a socket
    // that never connected.
    CloseQuietly(dataFd_);
    if (result == Io::Stopped)
        return false;
    if (step.tolerateFailure)
        return true;
    Fail("data connection to " + host + ":" + std::to_string(port) + " from " + from + ": " + IoText(result));
    return false;
}

std::string FakeFtpServer::Expand(const std::string& text) const {
    std::string out = text;
    const auto replace = [&out](const std::string& name, const std::string& value) {
        // The search goes on behind the inserted value, so replaced text is not searched again.
        for (std::size_t at = out.find(name); at != std::string::npos; at = out.find(name, at + value.size()))
            out.replace(at, name.size(), value);
    };
    // With data port 50000, {port} becomes 50000, {p1} 195 and {p2} 80, the forms that EPSV and
    // PASV replies need.
    replace("{port}", std::to_string(dataPort_));
    replace("{p1}", std::to_string(dataPort_ / 256));
    replace("{p2}", std::to_string(dataPort_ % 256));
    // A port is looked for only when the text asks for one, and all places in the same text get
    // the same number.
    if (out.find("{unused}") != std::string::npos)
        replace("{unused}", std::to_string(UnusedLoopbackPort()));
    return out;
}

bool FakeFtpServer::DoListenData(bool fillBacklog) {
    // A repeated step replaces the previous listener and its filler; an accepted data connection
    // is not touched.
    CloseFd(dataListenFd_);
    CloseFd(backlogFillerFd_);
    sockaddr_storage address;
    socklen_t length = 0;
    FillAddress(loopback_, 0, address, length);
    // getsockname uses length for its result, so the size needed by the filler's connect is kept
    // apart.
    const socklen_t bound = length;
    dataListenFd_ = NewTcpSocket(address.ss_family);
    // Accepted connections take the listener's buffer sizes.
    if (dataListenFd_ >= 0 && dataReceiveBuffer_ > 0)
        ::setsockopt(dataListenFd_, SOL_SOCKET, SO_RCVBUF, &dataReceiveBuffer_, sizeof dataReceiveBuffer_);
    // A backlog of 0 admits one waiting connection; the filler takes it, so
    // the system drops the client's SYN without an answer.
    if (dataListenFd_ < 0 || ::bind(dataListenFd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(dataListenFd_, fillBacklog ? 0 : 4) != 0 ||
        ::getsockname(dataListenFd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        Fail(std::string("data listener: ") + std::strerror(errno));
        return false;
    }
    // Expand reads this for later replies, so a listening step must come before the Send that
    // announces the port.
    dataPort_ = PortOf(address);
    if (fillBacklog) {
        backlogFillerFd_ = NewTcpSocket(address.ss_family);
        ::connect(backlogFillerFd_, reinterpret_cast<sockaddr*>(&address), bound);
        // The filler must hold the only waiting place before a later step tells the client the
        // port; otherwise the client's own connect could take it.
        if (WaitFor(backlogFillerFd_, POLLOUT, Deadline()) != Io::Ok) {
            Fail("data listener: the backlog filler did not connect");
            return false;
        }
    }
    return true;
}

bool FakeFtpServer::DoAcceptData() {
    if (dataListenFd_ < 0) {
        Fail("cannot accept: no data listener");
        return false;
    }
    // The old data connection ends first. The listener stays open after the accept, so another
    // AcceptData can take a further connection from it.
    CloseGracefully(dataFd_, false);
    Clock::time_point deadline = Deadline();
    for (;;) {
        Io waited = WaitFor(dataListenFd_, POLLIN, deadline);
        if (waited != Io::Ok) {
            if (waited != Io::Stopped)
                Fail("no data connection from the client: " + IoText(waited));
            return false;
        }
        dataFd_ = ::accept4(dataListenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (dataFd_ >= 0)
            break;
        if (errno != EAGAIN && errno != EINTR && errno != ECONNABORTED) {
            Fail(std::string("accept on the data listener: ") + std::strerror(errno));
            return false;
        }
    }
    // Clears a mark left by an earlier ConnectData, which would make ReceiveDataUntilReset succeed
    // at once on this new connection.
    dataResetEarly_ = false;
    SetNoDelay(dataFd_);
    return true;
}

bool FakeFtpServer::DoReceiveDataUntilClose() {
    if (dataFd_ < 0) {
        Fail("cannot receive: no data connection");
        return false;
    }
    // One deadline covers the whole transfer, not each read, so a client that trickles bytes
    // cannot keep the step alive.
    Clock::time_point deadline = Deadline();
    for (;;) {
        Io read = ReadSome(dataFd_, dataReceived_, deadline);
        if (read == Io::Ok)
            continue;
        if (read == Io::Eof) {
            // A TLS client's close_notify is answered with the server's own.
            if (SSL* tls = TlsOn(dataFd_))
                TlsSendCloseNotify(tls, dataFd_);
            CloseQuietly(dataFd_);
            return true;
        }
        if (read == Io::EofWithoutNotify)
            Fail("the client ended the data connection without close_notify");
        else if (read != Io::Stopped)
            Fail("receiving on the data connection: " + IoText(read));
        return false;
    }
}

bool FakeFtpServer::DoReceiveDataUntilEnd(int pauseMs) {
    if (dataFd_ < 0) {
        Fail("cannot receive: no data connection");
        return false;
    }
    // A small receive buffer read slowly keeps the client's last bytes
    // unacknowledged when it reaches the end of its file.
    const int small = 4096;
    ::setsockopt(dataFd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    Clock::time_point deadline = Deadline();
    for (;;) {
        Io read = ReadSome(dataFd_, dataReceived_, deadline);
        // The connection stays open on this side after the client's end, unlike in
        // DoReceiveDataUntilClose, so a later step decides how it is closed.
        if (read == Io::Eof)
            return true;
        if (read != Io::Ok) {
            if (read != Io::Stopped)
                Fail("receiving on the data connection: " + IoText(read));
            return false;
        }
        if (!DoPause(pauseMs))
            return false;
    }
}

bool FakeFtpServer::DoReceiveDataBytes(std::size_t count) {
    if (dataFd_ < 0) {
        Fail("cannot receive: no data connection");
        return false;
    }
    // dataReceived_ keeps the bytes of earlier steps as well, so only what arrives from here on is
    // counted. One read may take up to kReadSize bytes, so more than count can be taken.
    const std::size_t start = dataReceived_.size();
    Clock::time_point deadline = Deadline();
    while (dataReceived_.size() - start < count) {
        Io read = ReadSome(dataFd_, dataReceived_, deadline);
        // A client that ends early is accepted, and the step succeeds with fewer bytes than asked
        // for.
        if (read == Io::Eof || read == Io::EofWithoutNotify)
            return true;
        if (read != Io::Ok) {
            if (read != Io::Stopped)
                Fail("receiving on the data connection: " + IoText(read));
            return false;
        }
    }
    return true;
}

bool FakeFtpServer::DoReceiveDataUntilReset() {
    if (dataFd_ < 0) {
        Fail("cannot receive: no data connection");
        return false;
    }
    // The reset was already seen while connecting. Fetching it through SO_ERROR cleared it, so a
    // read could no longer report it.
    if (dataResetEarly_) {
        CloseQuietly(dataFd_);
        return true;
    }
    Clock::time_point deadline = Deadline();
    for (;;) {
        Io read = ReadSome(dataFd_, dataReceived_, deadline);
        if (read == Io::Ok)
            continue;
        // Only ECONNRESET passes. An orderly end fails the step, because the script expects the
        // client to abort the transfer.
        if (read == Io::Failed && ioErrno_ == ECONNRESET) {
            CloseQuietly(dataFd_);
            return true;
        }
        if (read == Io::Eof || read == Io::EofWithoutNotify)
            Fail("the client ended the data connection in order instead of resetting it");
        else if (read != Io::Stopped)
            Fail("receiving on the data connection: " + IoText(read));
        return false;
    }
}

bool FakeFtpServer::DoSendUntilClientLeaves(int fd, const Step& step, const char* what) {
    if (fd < 0) {
        Fail(std::string("cannot send: no ") + what + " connection");
        return false;
    }
    const std::string& bytes = step.text;
    // Without a chunk size one byte is sent at a time, unlike in DoSend: the text has to last
    // until the client gives up.
    const std::size_t chunk = step.chunkSize == 0 ? 1 : step.chunkSize;
    for (std::size_t offset = 0; offset < bytes.size(); offset += chunk) {
        const Io written = WriteAll(fd, bytes.substr(offset, chunk), Deadline());
        // Writing to a client that has gone gives one of these two errors, which is the outcome
        // this step waits for.
        if (written == Io::Failed && (ioErrno_ == EPIPE || ioErrno_ == ECONNRESET))
            return true;
        if (written != Io::Ok) {
            if (written != Io::Stopped)
                Fail(std::string("sending on the ") + what + " connection: " + IoText(written));
            return false;
        }
        // Hang-up, error or the client's end of the stream: it has left.
        const Io left = WaitFor(fd, POLLRDHUP, Clock::now() + std::chrono::milliseconds(step.ms));
        // The wait above also serves as the pause between pieces. A time-out means that the client
        // is still there and the next piece follows; running out of pieces fails the step.
        if (left == Io::Ok)
            return true;
        if (left != Io::TimedOut)
            return false;
    }
    Fail(std::string("the client stayed on the ") + what + " connection for all " +
         std::to_string(bytes.size()) + " bytes");
    return false;
}

bool FakeFtpServer::DoReceiveDataSlowly(const Step& step, bool untilReset) {
    // The pieces are taken with recv straight from the socket, which would bring encrypted records
    // on a TLS connection.
    if (dataFd_ < 0 || TlsOn(dataFd_) != nullptr) {
        Fail("cannot receive slowly: no plain data connection");
        return false;
    }
    std::string piece(step.chunkSize == 0 ? 1 : step.chunkSize, '\0');
    for (;;) {
        // Each piece has its own deadline, so a transfer that is slow on purpose can last longer
        // than one time-out.
        const Io waited = WaitFor(dataFd_, POLLIN, Deadline());
        if (waited != Io::Ok) {
            if (waited != Io::Stopped)
                Fail("receiving slowly on the data connection: " + IoText(waited));
            return false;
        }
        ssize_t got = ::recv(dataFd_, piece.data(), piece.size(), 0);
        if (got > 0) {
            dataReceived_.append(piece.data(), static_cast<std::size_t>(got));
            // A reset throws away what still waits to be read: it is looked
            // for during the pause, not after the last byte.
            const Io pause = WaitFor(dataFd_, POLLRDHUP, Clock::now() + std::chrono::milliseconds(step.ms));
            if (pause == Io::Stopped)
                return false;
            // An orderly end finishes the pause as well, so SO_ERROR decides whether it was a
            // reset. Without one the loop goes on and reads the rest down to the end of the
            // stream.
            int error = 0;
            socklen_t length = sizeof error;
            if (pause != Io::Ok || ::getsockopt(dataFd_, SOL_SOCKET, SO_ERROR, &error, &length) != 0 ||
                error != ECONNRESET)
                continue;
            // Asking for SO_ERROR cleared the error, so the result is set as if recv had returned
            // it, and the code below treats both ways of seeing a reset alike.
            got = -1;
            errno = ECONNRESET;
        }
        if (got < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        const bool reset = got < 0 && errno == ECONNRESET;
        if (got < 0 && !reset) {
            ioErrno_ = errno;
            Fail("receiving slowly on the data connection: " + IoText(Io::Failed));
            return false;
        }
        // At this point the stream has ended either in order or by a reset, and the step succeeds
        // only when that is the ending it was told to expect.
        if (reset != untilReset) {
            Fail(reset ? "the client reset the data connection"
                       : "the client ended the data connection in order instead of resetting it");
            return false;
        }
        CloseQuietly(dataFd_);
        return true;
    }
}

bool FakeFtpServer::DoWaitForClientClose() {
    if (controlFd_ < 0) {
        Fail("cannot wait for the client to close: the control connection is closed");
        return false;
    }
    Clock::time_point deadline = Deadline();
    for (;;) {
        Io read = ReadControl(deadline);
        // Commands that arrive while waiting, such as a last QUIT, are recorded in commands_ but
        // get no reply.
        TakeLines();
        if (read == Io::Ok)
            continue;
        // A reset counts as closing too: a system sends one when a program closes a socket that
        // still holds unread replies.
        if (read == Io::Eof || read == Io::EofWithoutNotify ||
            (read == Io::Failed && ioErrno_ == ECONNRESET)) {
            CloseQuietly(controlFd_);
            return true;
        }
        if (read != Io::Stopped)
            Fail("waiting for the client to close: " + IoText(read));
        return false;
    }
}

bool FakeFtpServer::DoAnswerCommands(const Step& step) {
    Clock::time_point deadline = Deadline();
    for (;;) {
        std::string line;
        while (!TakeLine(line)) {
            if (controlFd_ < 0)
                return step.text.empty();
            Io read = ReadControl(deadline);
            if (read == Io::Ok)
                continue;
            // Without an ending pattern the client's leaving is a proper end. With one it falls
            // through to the error, because the awaited command has not come.
            if (step.text.empty() && (read == Io::Eof || read == Io::EofWithoutNotify ||
                                      (read == Io::Failed && ioErrno_ == ECONNRESET)))
                return true;
            if (read != Io::Stopped)
                Fail("answering commands: " + IoText(read));
            return false;
        }
        // The command that ends the step gets no reply here; the steps after it have to answer it.
        if (!step.text.empty() && Matches(step.text, line))
            return true;
        // QUIT ends the step only when there is no ending pattern. An entry in replies can change
        // the farewell text, but the step still ends after sending it.
        const bool quit = step.text.empty() && Matches("QUIT", line);
        std::string reply = quit ? "221 Goodbye.\r\n" : "502 Command not implemented.\r\n";
        for (const auto& [pattern, answer] : step.replies) {
            if (Matches(pattern, line)) {
                reply = answer;
                break;
            }
        }
        std::string expanded = Expand(reply);
        // Stands for the number of data bytes received by the script so far, worked out when the
        // answer is sent. The 10 is the length of the placeholder.
        for (std::size_t at = expanded.find("{received}"); at != std::string::npos;
             at = expanded.find("{received}"))
            expanded.replace(at, 10, std::to_string(dataReceived_.size()));
        Step send = MakeStep(Step::Kind::Send, expanded);
        if (!DoSend(controlFd_, send, "control"))
            return false;
        if (quit)
            return true;
        // Each answered command starts a new deadline, so it limits the client's silence and not
        // the length of the whole exchange.
        deadline = Deadline();
    }
}

bool FakeFtpServer::DoPause(int ms) {
    // Running into the deadline is the success case. False means that the sleep was cut short, so
    // callers end their step.
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(ms);
    return WaitFor(-1, 0, deadline) == Io::TimedOut;
}

// Waits until fd is ready for events, the deadline passes or the thread is
// told to stop. A negative fd is ignored by poll(), which makes this a sleep.
FakeFtpServer::Io FakeFtpServer::WaitFor(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        // Rounded up: with 0.4 ms left poll waits 1 ms, where rounding down to 0 would spin until
        // the deadline.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        int waitMs = left <= 0 ? 0 : left > kLongestPollMs ? kLongestPollMs : static_cast<int>(left);
        pollfd fds[2] = {{wakeRead_, POLLIN, 0}, {fd, events, 0}};
        int ready = ::poll(fds, 2, waitMs);
        if (ready < 0 && errno != EINTR) {
            ioErrno_ = errno;
            return Io::Failed;
        }
        // The pipe is looked at before fd, so a stop wins over waiting data. Its byte is not read
        // here and stays in the pipe, which makes later waits return Stopped as well.
        if (ready > 0 && fds[0].revents != 0)
            return Io::Stopped;
        if (ready > 0 && fds[1].revents != 0)
            return Io::Ok;
        // Tested only after the poll, so a deadline that has already passed still gets one look,
        // and a ready socket wins over the time-out. An interrupted poll comes round again with
        // the remaining time worked out anew.
        if (left <= 0)
            return Io::TimedOut;
    }
}

// Returns after the first bytes, which are appended to what into already holds; a caller that
// needs more calls again. On any other result into is unchanged for a plain socket.
FakeFtpServer::Io FakeFtpServer::ReadSome(int fd, std::string& into, Clock::time_point deadline) {
    if (SSL* tls = TlsOn(fd))
        return TlsReadSome(tls, fd, into, deadline);
    for (;;) {
        Io waited = WaitFor(fd, POLLIN, deadline);
        if (waited != Io::Ok)
            return waited;
        char buffer[kReadSize];
        ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got > 0) {
            into.append(buffer, static_cast<std::size_t>(got));
            return Io::Ok;
        }
        if (got == 0)
            return Io::Eof;
        // Readiness reported by poll may be gone by the time of recv; the loop then waits again up
        // to the same deadline.
        if (errno != EAGAIN && errno != EINTR) {
            ioErrno_ = errno;
            return Io::Failed;
        }
    }
}

FakeFtpServer::Io FakeFtpServer::WriteAll(int fd, const std::string& bytes, Clock::time_point deadline) {
    if (SSL* tls = TlsOn(fd))
        return TlsWriteAll(tls, fd, bytes, deadline);
    std::size_t done = 0;
    while (done < bytes.size()) {
        Io waited = WaitFor(fd, POLLOUT, deadline);
        if (waited != Io::Ok)
            return waited;
        // The send buffer may take only part of the bytes, so done moves on by what was accepted.
        // Ok means that the system has the bytes, not that the client has read them.
        ssize_t sent = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (sent >= 0) {
            done += static_cast<std::size_t>(sent);
        } else if (errno != EAGAIN && errno != EINTR) {
            ioErrno_ = errno;
            return Io::Failed;
        }
    }
    return Io::Ok;
}

FakeFtpServer::Io FakeFtpServer::ReadControl(Clock::time_point deadline) {
    if (controlFd_ < 0) {
        ioErrno_ = ENOTCONN;
        return Io::Failed;
    }
    std::string received;
    Io read = ReadSome(controlFd_, received, deadline);
    // controlBytes_ keeps what was received, line ends included, while pendingControl_ is used up
    // line by line by TakeLine.
    controlBytes_ += received;
    pendingControl_ += received;
    return read;
}

void FakeFtpServer::TakeLines() {
    std::string line;
    // An unfinished last line stays in pendingControl_ until the rest of it arrives.
    while (TakeLine(line)) {
    }
}

// A line ends at LF, and one CR before it is removed: from 'NOOP\r\nQU' it takes 'NOOP' and leaves
// 'QU' pending. A CR elsewhere stays in the line, where a pattern or an error message can show it.
bool FakeFtpServer::TakeLine(std::string& line) {
    std::size_t end = pendingControl_.find('\n');
    if (end == std::string::npos)
        return false;
    line = pendingControl_.substr(0, end);
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    pendingControl_.erase(0, end + 1);
    commands_.push_back(line);
    return true;
}

bool FakeFtpServer::FindPortCommand(std::string& command) const {
    // Searched from the end so that the latest transfer's command is used. It is not removed, so a
    // second ConnectData without a new command goes to the same address.
    for (auto it = commands_.rbegin(); it != commands_.rend(); ++it) {
        if (IsPortCommand(*it)) {
            command = *it;
            return true;
        }
    }
    return false;
}

// For Failed and TlsFailed the text comes from ioErrno_ and tlsFailure_, so it must be built
// before another operation overwrites them.
std::string FakeFtpServer::IoText(Io result) const {
    switch (result) {
    case Io::Ok:
        return "ok";
    case Io::Eof:
        return "end of connection";
    case Io::EofWithoutNotify:
        return "end of connection without close_notify";
    case Io::TlsFailed:
        return "TLS: " + tlsFailure_;
    case Io::TimedOut:
        return "nothing within the time-out of " + std::to_string(timeout_.count()) + " ms";
    case Io::Stopped:
        return "stopped";
    case Io::Failed:
        break;
    }
    return std::strerror(ioErrno_);
}

// Meant for use while a step runs, since it names currentStep_. The constructor and AcceptControl
// add to errors_ directly because no step has begun.
void FakeFtpServer::Fail(const std::string& message) {
    errors_.push_back("step " + std::to_string(currentStep_ + 1) + ": " + message);
}

void FakeFtpServer::Wake() {
    if (wakeWrite_ >= 0 && ::write(wakeWrite_, "x", 1) < 0) {
        // The pipe is non-blocking and only ever needs one byte; a full pipe
        // has already woken the thread.
    }
}

// Takes what has already arrived, so that closing sends a FIN and not a
// reset for unread bytes.
void FakeFtpServer::Drain(int fd, bool control) {
    char buffer[kReadSize];
    ssize_t got;
    while ((got = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT)) > 0) {
        // The drained bytes are kept like any others: data joins dataReceived_, and control lines
        // end up in commands_ even though no step waited for them.
        std::string& into = control ? pendingControl_ : dataReceived_;
        into.append(buffer, static_cast<std::size_t>(got));
        if (control)
            controlBytes_.append(buffer, static_cast<std::size_t>(got));
    }
    if (control)
        TakeLines();
}

void FakeFtpServer::CloseGracefully(int& fd, bool control) {
    if (fd < 0)
        return;
    // The order matters under TLS: pending records are taken first, then close_notify is sent, and
    // the FIN follows last. A FIN ahead of close_notify would look like a cut-off stream to the
    // client.
    if (SSL* tls = TlsOn(fd)) {
        TlsDrain(tls, control);
        TlsSendCloseNotify(tls, fd);
    } else {
        Drain(fd, control);
    }
    ::shutdown(fd, SHUT_WR);
    CloseQuietly(fd);
}

// Differs from CloseGracefully only under TLS, where the client gets a FIN with no close_notify
// before it and so cannot tell a complete stream from a truncated one.
void FakeFtpServer::CloseWithoutNotify(int& fd, bool control) {
    if (fd < 0)
        return;
    if (SSL* tls = TlsOn(fd))
        TlsDrain(tls, control);
    else
        Drain(fd, control);
    ::shutdown(fd, SHUT_WR);
    CloseQuietly(fd);
}

// Neither drains nor shuts down first: the client is meant to see a RST, and data still on its way
// may be lost.
void FakeFtpServer::CloseAbruptly(int& fd) {
    DropTls(fd);
    CloseWithReset(fd);
}

void FakeFtpServer::CloseQuietly(int& fd) {
    // DropTls is given the descriptor, so it has to run before CloseFd replaces it with -1.
    DropTls(fd);
    CloseFd(fd);
}

// Runs at the end of the script and again in the destructor. Closed descriptors are -1, so the
// second run finds nothing left; if Start was never called, it closes the listener.
void FakeFtpServer::CloseAll() {
    CloseGracefully(dataFd_, false);
    CloseGracefully(controlFd_, true);
    CloseFd(listenFd_);
    CloseFd(dataListenFd_);
    CloseFd(backlogFillerFd_);
}

} // namespace ftptest
