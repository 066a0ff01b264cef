// Proves the scripted FTP server with a plain blocking POSIX client, so that
// a fault in the fixture is never mistaken for a fault in the FTP client.

#include "support/FakeFtpServer.h"
#include "support/PlainSockets.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using namespace ftptest;
using namespace std::chrono_literals;
using namespace std::string_literals;

namespace {

// Bounds the client's waits for input, so that a server that does not answer fails the test
// instead of hanging it.
constexpr int kHangGuardSeconds = 15;
// Ten minutes, far above the limits given to Finish: a test that uses this and ends soon shows
// that something else ended the wait.
constexpr int kLongMs = 10 * 60 * 1000;

// Bounds receiving only. When the time is up, recv gives -1, which the readers below treat as the
// end of their input.
void GuardReads(int fd) {
    timeval guard{kHangGuardSeconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
}

// Uses ADD_FAILURE because the ASSERT macros return without a value, which a function with a
// result cannot do. After a failure the test goes on with an unconnected socket and its reads fail
// too.
plainsock::UniqueFd ConnectTo(std::uint16_t port) {
    plainsock::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address = plainsock::LoopbackAddress(port);
    if (::connect(fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        ADD_FAILURE() << "connect: " << std::strerror(errno);
    GuardReads(fd.Get());
    return fd;
}

void SendAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // The server may have closed already; the flag turns the signal that would end the test
        // program into an error.
        ssize_t sent = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (sent <= 0) {
            ADD_FAILURE() << "send: " << std::strerror(errno);
            return;
        }
        done += static_cast<std::size_t>(sent);
    }
}

// One byte at a time, so that nothing after the line end is consumed.
std::string ReadLine(int fd) {
    std::string line;
    char c;
    // An end of stream, an error or a time-out also ends the line. The caller gets what came so
    // far, perhaps nothing, and its comparison fails.
    while (::recv(fd, &c, 1, 0) == 1) {
        line += c;
        if (c == '\n')
            break;
    }
    return line;
}

// An orderly end gives 0; a reset or a time-out gives -1 and fails the test. An empty result
// without a failure therefore means that the server closed without sending more.
std::string ReadUntilClose(int fd) {
    std::string all;
    char buffer[65536];
    ssize_t got;
    while ((got = ::recv(fd, buffer, sizeof buffer, 0)) > 0)
        all.append(buffer, static_cast<std::size_t>(got));
    if (got < 0)
        ADD_FAILURE() << "recv: " << std::strerror(errno);
    return all;
}

// The client's side of active mode: it listens and the server connects back.
class DataListener {
public:
    // Binds to port 0, so the kernel picks a free port, and getsockname reads it back for
    // PortCommand.
    DataListener() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address = plainsock::LoopbackAddress(0);
        socklen_t length = sizeof address;
        if (::bind(fd_.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(fd_.Get(), 1) != 0 ||
            ::getsockname(fd_.Get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            ADD_FAILURE() << "listen: " << std::strerror(errno);
        }
        port_ = ntohs(address.sin_port);
    }

    // FTP sends the port as two decimal bytes, the high one first: 50000 becomes 195,80, as 195 *
    // 256 + 80 = 50000.
    std::string PortCommand() const {
        return "PORT 127,0,0,1," + std::to_string(port_ / 256) + "," + std::to_string(port_ % 256) + "\r\n";
    }

    plainsock::UniqueFd Accept(std::string* peerAddress = nullptr) {
        pollfd ready{fd_.Get(), POLLIN, 0};
        // accept4 on this socket would wait without a limit, as GuardReads is applied to the
        // accepted connection and not to the listener.
        if (::poll(&ready, 1, kHangGuardSeconds * 1000) != 1) {
            ADD_FAILURE() << "no data connection arrived";
            return plainsock::UniqueFd();
        }
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        plainsock::UniqueFd data(
            ::accept4(fd_.Get(), reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC));
        GuardReads(data.Get());
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
        if (peerAddress != nullptr)
            *peerAddress = text;
        return data;
    }

private:
    plainsock::UniqueFd fd_;
    std::uint16_t port_ = 0;
};

// A linear congruential generator: the same size and seed give the same bytes, so a mismatch can
// be repeated. The unsigned arithmetic wraps by definition.
std::string Pattern(std::size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        seed = seed * 1103515245u + 12345u;
        // Takes bits 16 to 23, because the lowest bits of such a generator repeat after very few
        // steps.
        bytes[i] = static_cast<char>(seed >> 16);
    }
    return bytes;
}

// The iterator holds a descriptor of its own while it counts. It is in every count alike, so
// comparing two counts is still right.
std::size_t OpenDescriptorCount() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

bool HasErrorContaining(const FakeFtpServer& srv, const std::string& part) {
    for (const std::string& error : srv.Errors()) {
        if (error.find(part) != std::string::npos)
            return true;
    }
    return false;
}

// The client acts out the other half of the script, reading each reply before it sends the next
// command. One upload and one download go over data connections that the server opens.
TEST(FakeFtpServer, PlaysATranscriptWithUploadAndDownload) {
    const std::string upload = Pattern(300 * 1024, 7);
    // 204817 bytes, more than three times the buffer of ReadUntilClose, so the download has to be
    // put together from at least four reads.
    const std::string download = Pattern(200 * 1024 + 17, 13);
    FakeFtpServer srv({
        Send("220 Fake ready\r\n"),
        Expect("USER bob"),
        Send("331 Password\r\n"),
        Expect("PASS *"),
        Send("230 ok\r\n"),
        Expect("PORT *"),
        Send("200 PORT ok\r\n"),
        Expect("STOR f.bin"),
        ConnectData(),
        Send("150 go\r\n"),
        ReceiveDataUntilClose(),
        Send("226 done\r\n"),
        Expect("PORT *"),
        Send("200 PORT ok\r\n"),
        Expect("RETR g.bin"),
        ConnectData(),
        Send("150 go\r\n"),
        SendData(download, 4000),
        CloseData(),
        Send("226 done\r\n"),
        Expect("QUIT"),
        Send("221 bye\r\n"),
        CloseControl(),
    });
    srv.Start();

    plainsock::UniqueFd control = ConnectTo(srv.Port());
    EXPECT_EQ(ReadLine(control.Get()), "220 Fake ready\r\n");
    SendAll(control.Get(), "USER bob\r\n");
    EXPECT_EQ(ReadLine(control.Get()), "331 Password\r\n");
    SendAll(control.Get(), "PASS secret\n"); // a bare LF ends a line as well
    EXPECT_EQ(ReadLine(control.Get()), "230 ok\r\n");

    DataListener up;
    SendAll(control.Get(), up.PortCommand());
    EXPECT_EQ(ReadLine(control.Get()), "200 PORT ok\r\n");
    SendAll(control.Get(), "STOR f.bin\r\n");
    {
        // The block ends the life of data, and closing it is what tells the server that the upload
        // is complete. Reading the 226 inside the block would wait for a reply that cannot come
        // yet.
        plainsock::UniqueFd data = up.Accept();
        EXPECT_EQ(ReadLine(control.Get()), "150 go\r\n");
        SendAll(data.Get(), upload);
    }
    EXPECT_EQ(ReadLine(control.Get()), "226 done\r\n");

    DataListener down;
    SendAll(control.Get(), down.PortCommand());
    EXPECT_EQ(ReadLine(control.Get()), "200 PORT ok\r\n");
    SendAll(control.Get(), "RETR g.bin\r\n");
    {
        plainsock::UniqueFd data = down.Accept();
        EXPECT_EQ(ReadLine(control.Get()), "150 go\r\n");
        // Returns once the server closes the data connection, so this checks CloseData as well as
        // the bytes.
        EXPECT_EQ(ReadUntilClose(data.Get()), download);
    }
    EXPECT_EQ(ReadLine(control.Get()), "226 done\r\n");

    SendAll(control.Get(), "QUIT\r\n");
    EXPECT_EQ(ReadUntilClose(control.Get()), "221 bye\r\n");

    ASSERT_TRUE(srv.Finish(10s)) << testing::PrintToString(srv.Errors());
    // Commands() holds the lines without their ends, so the two characters of CR LF are cut off
    // for the comparison.
    const std::string upPort = up.PortCommand().substr(0, up.PortCommand().size() - 2);
    const std::string downPort = down.PortCommand().substr(0, down.PortCommand().size() - 2);
    EXPECT_EQ(srv.Commands(), (std::vector<std::string>{"USER bob", "PASS secret", upPort, "STOR f.bin",
                                                        downPort, "RETR g.bin", "QUIT"}));
    // The raw record keeps the line ends just as they were sent, including the bare LF after PASS.
    EXPECT_EQ(srv.ControlBytesReceived(), "USER bob\r\nPASS secret\n" + up.PortCommand() + "STOR f.bin\r\n" +
                                              down.PortCommand() + "RETR g.bin\r\nQUIT\r\n");
    EXPECT_EQ(srv.DataReceived(), upload);
    // Called without a limit this time; the result must not depend on which call asks.
    EXPECT_TRUE(srv.Finish()) << "a second Finish gives the same result";
}

class SplitReply : public testing::TestWithParam<std::size_t> {};

// The reply has 21 bytes, so chunks of 7 make three pieces and chunks of 1 make 21.
TEST_P(SplitReply, ArrivesInSeveralReads) {
    const std::string reply = "220-Fake\r\n220 ready\r\n";
    FakeFtpServer srv({SendSplit(reply, GetParam(), 40)});
    srv.Start();
    plainsock::UniqueFd control = ConnectTo(srv.Port());

    std::string received;
    int reads = 0;
    char buffer[4096];
    while (received.size() < reply.size()) {
        ssize_t got = ::recv(control.Get(), buffer, sizeof buffer, 0);
        // Leaves the test when the server closes early or the guard time runs out; otherwise the
        // loop would not end.
        ASSERT_GT(got, 0) << std::strerror(errno);
        received.append(buffer, static_cast<std::size_t>(got));
        ++reads;
    }
    EXPECT_EQ(received, reply);
    // TCP may join neighbouring pieces, so the number of reads is not fixed; two are enough to
    // show that the reply did not come in one.
    EXPECT_GE(reads, 2);
    EXPECT_TRUE(srv.Finish(10s)) << testing::PrintToString(srv.Errors());
}

INSTANTIATE_TEST_SUITE_P(ChunkSizes, SplitReply, testing::Values(1, 7));

// One line from the client and what the server must make of it. error is a part of the expected
// message and is looked at only when matches is false.
struct ExpectCase {
    const char* name;
    const char* pattern;
    // A std::string, like recorded, because a const char* would end at the null byte of the
    // EmbeddedNul case.
    std::string sent;
    bool matches;
    std::string recorded;
    const char* error;
};

class ExpectLine : public testing::TestWithParam<ExpectCase> {};

TEST_P(ExpectLine, MatchesOrReportsTheMismatch) {
    const ExpectCase& c = GetParam();
    FakeFtpServer srv({Expect(c.pattern), Send("200 ok\r\n")});
    srv.Start();
    plainsock::UniqueFd control = ConnectTo(srv.Port());
    SendAll(control.Get(), c.sent);

    // A mismatch ends the script, which closes the control connection.
    EXPECT_EQ(ReadUntilClose(control.Get()), c.matches ? "200 ok\r\n" : "");
    // Finish has to report the mismatch as well; a closed connection alone would not tell the
    // test's author why.
    EXPECT_EQ(srv.Finish(10s), c.matches);
    // The line is recorded whether it matched or not, and without its line end.
    EXPECT_EQ(srv.Commands(), std::vector<std::string>{c.recorded});
    if (!c.matches) {
        EXPECT_TRUE(HasErrorContaining(srv, c.error)) << testing::PrintToString(srv.Errors());
    }
}

// A pattern that ends in * accepts any rest, even an empty one; without it the whole line must be
// equal, so bobby does not pass for bob. One CR belongs to the line end, so a doubled one leaves a
// CR in the command. Messages show such bytes escaped, and the s suffix keeps the text after a
// null byte.
INSTANTIATE_TEST_SUITE_P(
    Patterns, ExpectLine,
    testing::Values(
        ExpectCase{"Exact", "USER bob", "USER bob\r\n", true, "USER bob", ""},
        ExpectCase{"PrefixWithEmptyRest", "PASS *", "PASS \r\n", true, "PASS ", ""},
        ExpectCase{"OtherArgument", "USER bob", "USER alice\r\n", false, "USER alice",
                   "expected 'USER bob', got 'USER alice'"},
        ExpectCase{"ExactIsNoPrefix", "USER bob", "USER bobby\r\n", false, "USER bobby", "got 'USER bobby'"},
        ExpectCase{"PrefixMismatch", "PASS *", "PASX secret\r\n", false, "PASX secret", "got 'PASX secret'"},
        ExpectCase{"EmbeddedNul", "NOOP", "NO\0OP\r\n"s, false, "NO\0OP"s, "got 'NO\\x00OP'"},
        ExpectCase{"DoubledCr", "NOOP", "NOOP\r\r\n", false, "NOOP\r", "got 'NOOP\\r'"}),
    [](const testing::TestParamInfo<ExpectCase>& info) { return info.param.name; });

TEST(FakeFtpServer, ConnectDataArrivesFromTheGivenLocalAddress) {
    FakeFtpServer srv({Expect("PORT *"), ConnectData("127.0.0.2"), SendData("hello"), CloseData()});
    srv.Start();
    plainsock::UniqueFd control = ConnectTo(srv.Port());
    DataListener listener;
    SendAll(control.Get(), listener.PortCommand());

    std::string peer;
    plainsock::UniqueFd data = listener.Accept(&peer);
    EXPECT_EQ(peer, "127.0.0.2");
    EXPECT_EQ(ReadUntilClose(data.Get()), "hello");
    EXPECT_TRUE(srv.Finish(10s)) << testing::PrintToString(srv.Errors());
}

// tolerate picks TryConnectData instead of ConnectData; ok tells whether the script must get past
// that step. error is looked at only when ok is false.
struct ConnectCase {
    const char* name;
    std::string portLine; // "" sends nothing; "refused" names a port without listener
    bool tolerate;
    bool ok;
    const char* error;
};

class ConnectDataFailure : public testing::TestWithParam<ConnectCase> {};

TEST_P(ConnectDataFailure, IsReportedUnlessTolerated) {
    const ConnectCase& c = GetParam();
    std::string portLine = c.portLine;
    if (portLine == "refused") {
        // Found at run time, since a fixed port might have a listener on the machine that runs the
        // test.
        std::uint16_t port = FakeFtpServer::UnusedLoopbackPort();
        ASSERT_NE(port, 0);
        portLine = "PORT 127,0,0,1," + std::to_string(port / 256) + "," + std::to_string(port % 256) + "\r\n";
    }
    // Expect("*") takes any line, so each case gets to the connecting step, even the one that
    // sends no PORT. The last step shows whether the script went on.
    FakeFtpServer srv({Expect("*"), c.tolerate ? TryConnectData() : ConnectData(), Send("after\r\n")});
    srv.Start();
    plainsock::UniqueFd control = ConnectTo(srv.Port());
    // NOOP satisfies the first step but names no address, which leaves the server with nowhere to
    // connect.
    SendAll(control.Get(), portLine.empty() ? "NOOP\r\n" : portLine);

    EXPECT_EQ(ReadUntilClose(control.Get()), c.ok ? "after\r\n" : "");
    EXPECT_EQ(srv.Finish(10s), c.ok);
    if (!c.ok) {
        EXPECT_TRUE(HasErrorContaining(srv, c.error)) << testing::PrintToString(srv.Errors());
    }
}

// In NumberTooLarge, 300 does not fit a byte. TooFewNumbers gives five of the six numbers and
// fails although it is tolerated: tolerance covers a connection that cannot be made, not a command
// that cannot be read. NotLoopback names port 4 * 256 + 1 = 1025.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConnectDataFailure,
    testing::Values(ConnectCase{"NoPort", "", false, false, "no PORT command"},
                    ConnectCase{"Refused", "refused", false, false, "Connection refused"},
                    ConnectCase{"RefusedButTolerated", "refused", true, true, ""},
                    // 0.0.0.0 stays on this host even if the loopback check were missing.
                    ConnectCase{"NotLoopback", "PORT 0,0,0,0,4,1\r\n", false, false,
                                "not a loopback address"},
                    ConnectCase{"NumberTooLarge", "PORT 127,0,0,1,300,1\r\n", false, false, "cannot parse"},
                    ConnectCase{"TooFewNumbers", "PORT 127,0,0,1,4\r\n", true, false, "cannot parse"}),
    [](const testing::TestParamInfo<ConnectCase>& info) { return info.param.name; });

// The bye after the silence shows that the script went on by itself once the 200 ms were over.
TEST(FakeFtpServer, ExpectNothingPassesForASilentClient) {
    FakeFtpServer srv({Send("220 hi\r\n"), ExpectNothing(200), Send("bye\r\n")});
    srv.Start();
    plainsock::UniqueFd control = ConnectTo(srv.Port());
    EXPECT_EQ(ReadUntilClose(control.Get()), "220 hi\r\nbye\r\n");
    EXPECT_TRUE(srv.Finish(10s)) << testing::PrintToString(srv.Errors());
}

TEST(FakeFtpServer, ExpectNothingReportsAndRecordsAnyCommand) {
    // With a window of ten minutes, the test can end in time only if the command itself breaks off
    // the wait.
    FakeFtpServer srv({Send("220 hi\r\n"), ExpectNothing(kLongMs), Send("bye\r\n")});
    srv.Start();
    plainsock::UniqueFd control = ConnectTo(srv.Port());
    EXPECT_EQ(ReadLine(control.Get()), "220 hi\r\n");
    SendAll(control.Get(), "NOOP\r\n");
    // The empty result shows that the script stopped at the unexpected command and did not go on
    // to bye.
    EXPECT_EQ(ReadUntilClose(control.Get()), "");
    EXPECT_FALSE(srv.Finish(10s));
    // This message quotes the received bytes with their line end, while Commands() below holds the
    // line without it.
    EXPECT_TRUE(HasErrorContaining(srv, "got 'NOOP\\r\\n'")) << testing::PrintToString(srv.Errors());
    EXPECT_EQ(srv.Commands(), std::vector<std::string>{"NOOP"});
}

// Both blocks give Finish far more time than the script's 200 ms, so the failure comes from the
// script's own time-out and not from Finish stopping it. In the first block no client connects at
// all.
TEST(FakeFtpServer, TimeOutBoundsWaitingForTheClient) {
    {
        FakeFtpServer srv({Send("220 hi\r\n")});
        srv.SetTimeout(200ms);
        srv.Start();
        EXPECT_FALSE(srv.Finish(10s));
        EXPECT_TRUE(HasErrorContaining(srv, "no control connection")) << testing::PrintToString(srv.Errors());
    }
    {
        FakeFtpServer srv({Expect("USER *")});
        srv.SetTimeout(200ms);
        srv.Start();
        plainsock::UniqueFd control = ConnectTo(srv.Port());
        // Without a line end this is not a command yet. The server has to go on waiting, and the
        // message must still show the part that came.
        SendAll(control.Get(), "USER");
        EXPECT_FALSE(srv.Finish(10s));
        EXPECT_TRUE(HasErrorContaining(srv, "got 'USER' then nothing within the time-out"))
            << testing::PrintToString(srv.Errors());
    }
}

TEST(FakeFtpServer, WaitForClientCloseRecordsEverythingSent) {
    // Two whole lines, the second ended by a bare LF and holding a null byte, then a rest without
    // a line end. The rest shows up in ControlBytesReceived() but not in Commands().
    const std::string sent = "QUIT\r\nNO\0OP\nPARTIAL"s;
    FakeFtpServer srv({Send("220 hi\r\n"), WaitForClientClose()});
    srv.Start();
    {
        // Closing control at the end of this block is what lets the script finish, so Finish has
        // to come after it.
        plainsock::UniqueFd control = ConnectTo(srv.Port());
        EXPECT_EQ(ReadLine(control.Get()), "220 hi\r\n");
        SendAll(control.Get(), sent);
    }
    ASSERT_TRUE(srv.Finish(10s)) << testing::PrintToString(srv.Errors());
    EXPECT_EQ(srv.Commands(), (std::vector<std::string>{"QUIT", "NO\0OP"s}));
    EXPECT_EQ(srv.ControlBytesReceived(), sent);
}

struct CloseCase {
    const char* name;
    bool onData;
    bool reset;
};

class CloseKind : public testing::TestWithParam<CloseCase> {};

// Covers both connections and both ways to end them. The client must see 0 from recv for an
// orderly end and ECONNRESET for a reset.
TEST_P(CloseKind, ClientSeesEndOfStreamOrReset) {
    const CloseCase& c = GetParam();
    Step close =
        c.onData ? (c.reset ? ResetData() : CloseData()) : (c.reset ? ResetControl() : CloseControl());
    // GO holds the close back until the client has accepted the data connection and read ready, so
    // nothing else is left to be received. The long pause keeps the script from ending, which
    // would close the connections by itself and hide whether the step did it.
    FakeFtpServer srv(
        {Expect("PORT *"), ConnectData(), Send("ready\r\n"), Expect("GO"), close, Pause(kLongMs)});
    srv.Start();
    plainsock::UniqueFd control = ConnectTo(srv.Port());
    DataListener listener;
    SendAll(control.Get(), listener.PortCommand());
    plainsock::UniqueFd data = listener.Accept();
    EXPECT_EQ(ReadLine(control.Get()), "ready\r\n");
    SendAll(control.Get(), "GO\r\n");

    char byte;
    ssize_t got = ::recv(c.onData ? data.Get() : control.Get(), &byte, 1, 0);
    // Saved at once, as the checks below may change errno before it is used.
    int error = errno;
    if (c.reset) {
        EXPECT_EQ(got, -1);
        EXPECT_EQ(error, ECONNRESET) << std::strerror(error);
    } else {
        EXPECT_EQ(got, 0) << std::strerror(error);
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, CloseKind,
                         testing::Values(CloseCase{"CloseControl", false, false},
                                         CloseCase{"ResetControl", false, true},
                                         CloseCase{"CloseData", true, false},
                                         CloseCase{"ResetData", true, true}),
                         [](const testing::TestParamInfo<CloseCase>& info) { return info.param.name; });

// Finish has to break off a pause of ten minutes after 200 ms and report it as a failure.
TEST(FakeFtpServer, FinishStopsAnOverrunningScript) {
    FakeFtpServer srv({Send("220 hi\r\n"), Pause(kLongMs), Send("never\r\n")});
    srv.Start();
    plainsock::UniqueFd control = ConnectTo(srv.Port());
    EXPECT_EQ(ReadLine(control.Get()), "220 hi\r\n");
    EXPECT_FALSE(srv.Finish(200ms));
    // Steps count from 1: the greeting is step 1 and the pause step 2.
    EXPECT_TRUE(HasErrorContaining(srv, "stopped at step 2")) << testing::PrintToString(srv.Errors());
    // The connection is closed and the text after the pause was not sent.
    EXPECT_EQ(ReadUntilClose(control.Get()), "");
    // A later call repeats the failure instead of reporting success because nothing runs any more.
    EXPECT_FALSE(srv.Finish());
}

// Where the script is when the server object is destroyed.
enum class Stage { Accepting, Pausing, ReadingCommand, ReceivingData, SendingBlockedData };

class DestroyMidScript : public testing::TestWithParam<Stage> {};

// Each stage leaves the server's thread in a different blocking wait, and the destructor has to
// break all of them.
TEST_P(DestroyMidScript, IsPromptAndLeaksNoDescriptor) {
    // Taken before any socket of the test exists. The block below closes the client's sockets too,
    // so what remains afterwards would be the server's.
    const std::size_t before = OpenDescriptorCount();
    {
        std::vector<Step> script;
        switch (GetParam()) {
        case Stage::Accepting:
            script = {Send("220 hi\r\n")};
            break;
        case Stage::Pausing:
            script = {Pause(kLongMs)};
            break;
        case Stage::ReadingCommand:
            script = {Expect("USER *")};
            break;
        case Stage::ReceivingData:
            script = {Expect("PORT *"), ConnectData(), ReceiveDataUntilClose()};
            break;
        case Stage::SendingBlockedData:
            // 16 MiB that the client does not read: more than the socket buffers are expected to
            // take, so the server is stuck in sending.
            script = {Expect("PORT *"), ConnectData(), SendData(Pattern(16 << 20, 3))};
            break;
        }
        auto srv = std::make_unique<FakeFtpServer>(std::move(script));
        // Raised to ten minutes, so that the script's own time-out cannot end the wait in place of
        // the destructor.
        srv->SetTimeout(std::chrono::milliseconds(kLongMs));
        srv->Start();

        plainsock::UniqueFd control;
        plainsock::UniqueFd data;
        DataListener listener;
        if (GetParam() != Stage::Accepting)
            control = ConnectTo(srv->Port());
        if (GetParam() == Stage::ReceivingData || GetParam() == Stage::SendingBlockedData) {
            SendAll(control.Get(), listener.PortCommand());
            // Waiting for the connection makes sure that the script has got as far as its data
            // steps before it is destroyed.
            data = listener.Accept();
        }

        auto started = std::chrono::steady_clock::now();
        // Destroyed here while control and data are still open; a client that closed first could
        // end the server's wait and hide a destructor that blocks.
        srv.reset();
        // A hang guard against waiting out the ten-minute script, not a speed test.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    }
    EXPECT_EQ(OpenDescriptorCount(), before);
}

INSTANTIATE_TEST_SUITE_P(Stages, DestroyMidScript,
                         testing::Values(Stage::Accepting, Stage::Pausing, Stage::ReadingCommand,
                                         Stage::ReceivingData, Stage::SendingBlockedData));

} // namespace
