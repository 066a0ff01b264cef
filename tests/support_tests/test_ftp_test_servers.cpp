// Proves the real-server harnesses (vsftpd, pyftpdlib) with a plain blocking
// POSIX client: login, an active-mode upload that lands in Root(), a refused
// password, a clean stop, and two servers running at once; for pyftpdlib also
// its early data connection, a password kept off its command line, and its end
// with the process that started it.

#include "support/PyftpdlibServer.h"
#include "support/TestFtpServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>

namespace {

// In seconds; it bounds each blocking socket call, the wait for a data connection and the wait for
// an orphaned server to end.
constexpr int kHangGuardSeconds = 30;

// Owns one descriptor, with -1 for none. It cannot be copied, since two owners would close the
// same number twice, possibly after it had been given to another file.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0)
            close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// Port 0 is meaningful for bind: the kernel then picks a free port.
sockaddr_in LoopbackAddress(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// After the time-out recv and send return -1, which the callers treat like a lost connection, so a
// silent server fails a test instead of hanging it.
void SetHangGuard(int fd) {
    timeval guard{kHangGuardSeconds, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &guard, sizeof guard);
}

// Returns 0 on success, else the errno of the failed connect.
int ConnectLoopback(const Fd& fd, int port) {
    // Set before connecting because on Linux the send time-out limits connect as well.
    SetHangGuard(fd.get());
    sockaddr_in address = LoopbackAddress(port);
    if (connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return errno;
    return 0;
}

// A code of -1 stands for a closed connection, a time-out, a failed send or a malformed line; text
// then still holds what there is to show in the failure message.
struct Reply {
    int code = -1;
    std::string text;
};

// One control connection; replies are read whole, multi-line ones included.
class Control {
public:
    explicit Control(int port) : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        connectError_ = ConnectLoopback(fd_, port);
    }

    bool Connected() const { return connectError_ == 0; }

    // A multi-line reply opens with the code and '-' and ends at the line with the same code and a
    // space: "220-Hello", "news", "220 Ready" give code 220 and the three lines joined by
    // newlines.
    Reply Read() {
        Reply reply;
        std::string line = ReadLine();
        reply.text = line;
        // Four characters are required because line[3] decides between a single line and a
        // multi-line reply.
        if (line.size() < 4 || !std::isdigit(static_cast<unsigned char>(line[0])) ||
            !std::isdigit(static_cast<unsigned char>(line[1])) ||
            !std::isdigit(static_cast<unsigned char>(line[2])))
            return reply;
        std::string code = line.substr(0, 3);
        if (line[3] == '-') {
            // An empty line ends the loop too: ReadLine returns one when the connection is gone,
            // and would go on doing so.
            do {
                line = ReadLine();
                reply.text += "\n" + line;
            } while (!line.empty() && line.compare(0, 4, code + " ") != 0);
        }
        reply.code = std::stoi(code);
        return reply;
    }

    // Sends one line and reads exactly one reply. A command answered twice, such as STOR, needs a
    // further Read for the reply that ends the transfer.
    Reply Command(const std::string& line) {
        std::string wire = line + "\r\n";
        // MSG_NOSIGNAL turns a write to a closed connection into an error; the default SIGPIPE
        // would kill the whole test program.
        if (send(fd_.get(), wire.data(), wire.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(wire.size()))
            return Reply{-1, "send failed: " + line};
        return Read();
    }

    // Runs USER and PASS; returns the reply to PASS (or to USER if that failed).
    Reply Login(const std::string& user, const std::string& password) {
        Reply reply = Command("USER " + user);
        // 331 asks for the password; any other answer ends the login here, so that the caller sees
        // the reply that stopped it.
        if (reply.code != 331)
            return reply;
        return Command("PASS " + password);
    }

private:
    // Empty when the connection closed or the hang guard ran out.
    std::string ReadLine() {
        // One recv may bring half a line or several lines, so whatever follows the first line end
        // stays in buffered_ for the next call. From "150 Ok\r\n226 Do" it returns "150 Ok" and
        // keeps "226 Do".
        for (;;) {
            std::size_t end = buffered_.find("\r\n");
            if (end != std::string::npos) {
                std::string line = buffered_.substr(0, end);
                buffered_.erase(0, end + 2);
                return line;
            }
            char chunk[512];
            ssize_t got = recv(fd_.get(), chunk, sizeof chunk, 0);
            if (got <= 0)
                return {};
            buffered_.append(chunk, static_cast<std::size_t>(got));
        }
    }

    Fd fd_;
    int connectError_ = 0;
    std::string buffered_;
};

// A listening data socket on 127.0.0.1 with a kernel-chosen port.
class DataListener {
public:
    // getsockname writes the chosen port back into address. port_ stays 0 if any of the three
    // steps fails, and the test checks for that.
    DataListener() : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address = LoopbackAddress(0);
        socklen_t length = sizeof address;
        if (bind(fd_.get(), reinterpret_cast<sockaddr*>(&address), length) == 0 &&
            listen(fd_.get(), 1) == 0 &&
            getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&address), &length) == 0)
            port_ = ntohs(address.sin_port);
    }

    int Port() const { return port_; }

    std::string PortCommand() const {
        // The port travels as its high and low byte: 50000 is 195 * 256 + 80, which gives "PORT
        // 127,0,0,1,195,80".
        return "PORT 127,0,0,1," + std::to_string(port_ / 256) + "," + std::to_string(port_ % 256);
    }

    // Returns -1 when nobody connects within the hang guard.
    int Accept() {
        pollfd entry{fd_.get(), POLLIN, 0};
        // The listening socket has no time-out set on it, so poll bounds the wait for a
        // connection.
        if (poll(&entry, 1, kHangGuardSeconds * 1000) != 1)
            return -1;
        // The caller owns the returned descriptor and has to close it; the tests wrap it in an Fd.
        int fd = accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0)
            SetHangGuard(fd);
        return fd;
    }

private:
    Fd fd_;
    int port_ = 0;
};

bool SendAll(int fd, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // send may take only part of the bytes, so each round goes on from where the last one
        // stopped.
        ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// A file that cannot be opened gives an empty string, so a missing upload shows up as a failed
// comparison.
std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::unique_ptr<TestFtpServer> Started(const std::string& kind) {
    std::unique_ptr<TestFtpServer> server = MakeTestFtpServer(kind);
    std::string error;
    if (server == nullptr || !server->Start(&error)) {
        // ADD_FAILURE records the failure without returning; the ASSERT macros cannot be used in a
        // function that returns a value.
        ADD_FAILURE() << kind << ": " << error;
        return nullptr;
    }
    return server;
}

// Each test gets a freshly started server of the kind named by its parameter, and the fixture's
// end destroys it.
class ServerHarness : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        server_ = Started(GetParam());
        // A fatal failure in SetUp keeps the test body from running, so the bodies may use server_
        // without checking it.
        ASSERT_NE(server_, nullptr);
    }

    std::unique_ptr<TestFtpServer> server_;
};

TEST_P(ServerHarness, LogsInAndStoresAnActiveModeUploadUnderRoot) {
    EXPECT_EQ(server_->Host(), "127.0.0.1");
    ASSERT_TRUE(std::filesystem::is_directory(server_->Root()));

    Control control(server_->Port());
    ASSERT_TRUE(control.Connected());
    Reply greeting = control.Read();
    ASSERT_EQ(greeting.code, 220) << greeting.text;
    Reply login = control.Login(server_->User(), server_->Password());
    ASSERT_EQ(login.code, 230) << login.text;
    Reply type = control.Command("TYPE I");
    ASSERT_EQ(type.code, 200) << type.text;

    // The listener must be ready before PORT is sent, because a server may connect as soon as it
    // accepts that command.
    DataListener listener;
    ASSERT_NE(listener.Port(), 0);
    Reply port = control.Command(listener.PortCommand());
    ASSERT_EQ(port.code, 200) << port.text;
    Reply stor = control.Command("STOR upload.bin");
    // 125 from a server that connected at PORT already.
    ASSERT_TRUE(stor.code == 150 || stor.code == 125) << stor.text;

    // Line ends and a NUL must arrive unchanged in a binary upload.
    const std::string payload("first line\r\nsecond\n\0third\r", 26);
    {
        // The block's end closes the data connection. In stream mode that close is what marks the
        // end of the file, so the server cannot confirm the upload before it.
        Fd data(listener.Accept());
        ASSERT_GE(data.get(), 0) << "the server never connected to the PORT address";
        ASSERT_TRUE(SendAll(data.get(), payload));
    }
    // Command has already consumed the first reply to STOR; this is the second one, sent when the
    // transfer is complete.
    Reply done = control.Read();
    ASSERT_EQ(done.code, 226) << done.text;

    // Both sides are std::string, so all 26 bytes are compared, including those after the NUL.
    EXPECT_EQ(ReadFile(server_->Root() / "upload.bin"), payload);
    Reply quit = control.Command("QUIT");
    EXPECT_EQ(quit.code, 221) << quit.text;
}

TEST_P(ServerHarness, RefusesAWrongPassword) {
    Control control(server_->Port());
    ASSERT_TRUE(control.Connected());
    ASSERT_EQ(control.Read().code, 220);
    Reply login = control.Login(server_->User(), server_->Password() + "x");
    EXPECT_EQ(login.code, 530) << login.text;
}

TEST_P(ServerHarness, StopEndsTheServerAndRemovesItsDirectory) {
    // Both values are taken beforehand, because Stop clears the data that Port and Root are read
    // from.
    int port = server_->Port();
    std::filesystem::path dir = server_->Root().parent_path();
    {
        // An open session must not keep the server alive.
        Control idle(port);
        ASSERT_TRUE(idle.Connected());
        ASSERT_EQ(idle.Read().code, 220);
        server_->Stop();
    }

    EXPECT_FALSE(std::filesystem::exists(dir));
    Fd probe(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // A refused connection shows that nothing listens on the port any more; a time-out or a
    // success would give another value.
    EXPECT_EQ(ConnectLoopback(probe, port), ECONNREFUSED);
    // Stopping a second time must do no harm, and a stopped server reports port 0.
    server_->Stop();
    EXPECT_EQ(server_->Port(), 0);
}

// Each server must keep its own account and password: a later start must not
// lock out the sessions of one that is still running.
TEST_P(ServerHarness, TwoServersRunSideBySide) {
    std::unique_ptr<TestFtpServer> second = Started(GetParam());
    ASSERT_NE(second, nullptr);
    EXPECT_NE(server_->Port(), second->Port());
    EXPECT_NE(server_->Password(), second->Password());
    EXPECT_NE(server_->Root(), second->Root());
    if (GetParam() == "vsftpd") {
        EXPECT_NE(server_->User(), second->User()) << "one system account per running vsftpd";
    }

    // Both logins come after the second start, so they also show that it left the first server's
    // account usable.
    for (TestFtpServer* server : {server_.get(), second.get()}) {
        Control control(server->Port());
        ASSERT_TRUE(control.Connected());
        ASSERT_EQ(control.Read().code, 220);
        Reply login = control.Login(server->User(), server->Password());
        EXPECT_EQ(login.code, 230) << server->User() << ": " << login.text;
    }
}

// The kind itself serves as the test's name here, so it may hold only characters that GoogleTest
// accepts in a name.
INSTANTIATE_TEST_SUITE_P(Servers, ServerHarness, ::testing::ValuesIn(TestFtpServerKinds()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

// GoogleTest does not accept a '-' in a test name, so "pure-ftpd" becomes "pureftpd".
std::string TestName(const ::testing::TestParamInfo<std::string>& info) {
    std::string name;
    for (char c : info.param)
        if (std::isalnum(static_cast<unsigned char>(c)))
            name += c;
    return name;
}

// The servers unpacked beside vsftpd (tools/setup-test-servers.sh).
INSTANTIATE_TEST_SUITE_P(Unpacked, ServerHarness, ::testing::Values("proftpd", "pure-ftpd"), TestName);

// A server whose starter dies without stopping it goes too, sessions and all.
class UnpackedHarness : public ::testing::TestWithParam<std::string> {};

TEST_P(UnpackedHarness, ServerEndsWithTheProcessThatStartedIt) {
    int report[2];
    // The child inherits the pipe through fork, but close-on-exec keeps it from the server
    // program, so the parent sees the end of file although the server may still be running.
    ASSERT_EQ(pipe2(report, O_CLOEXEC), 0);
    const pid_t child = fork();
    if (child == 0) {
        close(report[0]);
        std::unique_ptr<TestFtpServer> server = MakeTestFtpServer(GetParam());
        std::string error;
        std::string line;
        if (server->Start(&error))
            line = std::to_string(server->Port()) + " " + server->Root().parent_path().string();
        (void)!write(report[1], line.data(), line.size());
        // Letting go of the pointer keeps the destructor from stopping the server, which would
        // defeat the test.
        server.release(); // never stopped
        // _exit skips static destructors and the rest of the test run, which belong to the parent
        // process.
        _exit(0);
    }
    // As long as the parent held its own write end, read would never report the end of file.
    close(report[1]);
    std::string text;
    char buffer[512];
    ssize_t got;
    while ((got = read(report[0], buffer, sizeof buffer)) > 0 || (got < 0 && errno == EINTR))
        if (got > 0)
            text.append(buffer, static_cast<std::size_t>(got));
    close(report[0]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    int port = 0;
    std::string dir;
    // If the child reported nothing, port keeps its 0 and the assertion below fails.
    std::istringstream(text) >> port >> dir;
    ASSERT_GT(port, 0) << "the child could not start a server";
    int refused = 0;
    // The server's end need not coincide with its starter's, so the port is tried up to 300 times,
    // 100 ms apart, for about 30 seconds.
    for (int tenths = 0; tenths < kHangGuardSeconds * 10 && refused != ECONNREFUSED; ++tenths) {
        // Every try needs a new socket, since one that has connected cannot be used to connect
        // again.
        Fd probe(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        refused = ConnectLoopback(probe, port);
        if (refused != ECONNREFUSED)
            usleep(100000);
    }
    EXPECT_EQ(refused, ECONNREFUSED) << "the server outlived its starter";
    std::error_code ignored;
    // The server was never stopped, so its directory is left for the test to remove.
    std::filesystem::remove_all(dir, ignored);
}

INSTANTIATE_TEST_SUITE_P(Unpacked, UnpackedHarness, ::testing::Values("proftpd", "pure-ftpd"), TestName);

// The reason pyftpdlib is in the suite: it connects to the PORT address as
// soon as it accepts PORT, before any transfer command.
TEST(PyftpdlibHarness, ConnectsToThePortAddressBeforeTheTransferCommand) {
    PyftpdlibServer server;
    std::string error;
    ASSERT_TRUE(server.Start(&error)) << error;
    Control control(server.Port());
    ASSERT_EQ(control.Read().code, 220);
    ASSERT_EQ(control.Login(server.User(), server.Password()).code, 230);
    DataListener listener;
    ASSERT_EQ(control.Command(listener.PortCommand()).code, 200);
    // No transfer command has been sent yet, so a connection here can only come from the server's
    // handling of PORT.
    Fd early(listener.Accept());
    EXPECT_GE(early.get(), 0) << server.Log();

    // Active mode reaches only the control connection's own peer.
    Reply foreign = control.Command("PORT 127,0,0,2,200,10");
    EXPECT_EQ(foreign.code, 501) << foreign.text;
}

TEST(PyftpdlibHarness, PasswordNeverAppearsOnTheServersCommandLine) {
    PyftpdlibServer server;
    std::string error;
    ASSERT_TRUE(server.Start(&error)) << error;
    // The arguments in cmdline are separated by NUL bytes; the std::string holds them all, so both
    // searches cover the whole command line.
    const std::string commandLine = ReadFile("/proc/" + std::to_string(server.Pid()) + "/cmdline");
    // Shows that the right process was read; with an empty string the check for the password would
    // pass without proving anything.
    ASSERT_NE(commandLine.find("pyftpd-test-server.py"), std::string::npos) << commandLine;
    EXPECT_EQ(commandLine.find(server.Password()), std::string::npos);
    std::filesystem::path env = server.Root().parent_path() / "server.env";
    // The comparison is exact: any permission for group or others, or an execute bit, fails it.
    EXPECT_EQ(std::filesystem::status(env).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// A pid of 0 means that no server was started.
struct Orphan {
    pid_t pid = 0;
    int port = 0;
    std::filesystem::path dir;
};

// Starts a server in a child process that then dies without stopping it.
Orphan StartServerInADyingChild() {
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0)
        return {};
    const pid_t child = fork();
    if (child == 0) {
        close(report[0]);
        auto* server = new PyftpdlibServer; // never stopped, never freed
        std::string error;
        std::string line;
        if (server->Start(&error))
            line = std::to_string(server->Pid()) + " " + std::to_string(server->Port()) + " " +
                   server->Root().parent_path().string();
        (void)!write(report[1], line.data(), line.size());
        _exit(0);
    }
    close(report[1]);
    std::string text;
    char buffer[512];
    ssize_t got;
    while ((got = read(report[0], buffer, sizeof buffer)) > 0 || (got < 0 && errno == EINTR))
        if (got > 0)
            text.append(buffer, static_cast<std::size_t>(got));
    close(report[0]);
    int status = 0;
    // The test for child > 0 matters when fork has failed: waitpid(-1) would wait for any child of
    // the test process.
    while (child > 0 && waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    Orphan orphan;
    std::string dir;
    // The fields are split at white space, in the order the child wrote them, so the directory's
    // path must not contain a space.
    std::istringstream(text) >> orphan.pid >> orphan.port >> dir;
    orphan.dir = dir;
    return orphan;
}

// True once the process has ended (or was already gone).
bool EndsWithin(pid_t pid, int milliseconds) {
    // The server is not a child of this process, so waitpid cannot watch it; a pidfd can, as it
    // becomes readable when the process ends.
    const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    // ESRCH means that the process had gone before it could be opened, which counts as ended; any
    // other error does not.
    if (fd < 0)
        return errno == ESRCH;
    pollfd entry{fd, POLLIN, 0};
    const int ready = poll(&entry, 1, milliseconds);
    close(fd);
    return ready == 1;
}

TEST(PyftpdlibHarness, ServerEndsWithTheProcessThatStartedIt) {
    const Orphan orphan = StartServerInADyingChild();
    ASSERT_GT(orphan.pid, 0) << "the child could not start a server";
    EXPECT_TRUE(EndsWithin(orphan.pid, kHangGuardSeconds * 1000)) << "the server outlived its starter";
    Fd probe(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // The process is known to have ended by now, so a single try is enough.
    EXPECT_EQ(ConnectLoopback(probe, orphan.port), ECONNREFUSED);
    std::error_code ignored;
    std::filesystem::remove_all(orphan.dir, ignored);
}

} // namespace
