// Proves the network lab (tools/netns-lab.sh through NetnsLab) with plain
// sockets made in its namespaces: the NAT's masquerade and its missing way
// back, forwarding only in the router, a shaped link whose partition is
// silence that heals, and that nothing of a lab outlives it: not on Down, not
// after its owner was killed, not after the script itself was stopped.

#include "support/ChildProcess.h"
#include "support/NetnsEntry.h"
#include "support/NetnsLab.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Limits the waits that should end far sooner, so that a stuck step fails its test instead of
// stalling the whole run.
constexpr std::chrono::seconds kHangGuard{60};
// The same limit as an int of milliseconds, 60 * 1000 = 60000, which is the form poll takes.
constexpr int kHangGuardMs = 60 * 1000;

// Owns one descriptor and closes it when the scope ends, also when a failed ASSERT returns early
// from a test. A negative value means there is nothing to close, so the -1 of a failed Listen can
// be stored as it is.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    // A copy would close the same number twice, and the second close could hit a descriptor opened
    // in between.
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// Takes the port in host order. Port 0 makes a later bind pick a free one.
sockaddr_in Address(const std::string& ip, int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, ip.c_str(), &address.sin_addr);
    return address;
}

std::string IpOf(const sockaddr_in& address) {
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
    return text;
}

// Returns 0 or the errno of the failed connect.
int Connect(int fd, const std::string& ip, int port) {
    // On Linux the send timeout also limits a blocking connect, which then fails with EINPROGRESS.
    // It stays set on the socket for later sends.
    timeval guard{60, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &guard, sizeof guard);
    sockaddr_in address = Address(ip, port);
    // errno is read straight after the call, before anything else can overwrite it.
    return ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 ? 0 : errno;
}

// A listener in the server's namespace on its address; *port gets the port.
int Listen(const NetnsLab& lab, int* port) {
    std::string error;
    // A socket stays in the network namespace it was created in, so bind, listen and connect act
    // there whatever namespace the calling thread is in.
    const int fd = lab.Socket(LabRole::Server, SOCK_STREAM, &error);
    // ASSERT macros work only in functions returning void, so the failure is recorded here and the
    // caller gets -1.
    EXPECT_GE(fd, 0) << error;
    if (fd < 0)
        return -1;
    // Port 0 lets the kernel choose, which avoids clashes; getsockname below reads the choice back
    // into the same structure.
    sockaddr_in address = Address(lab.Address(LabRole::Server), 0);
    socklen_t length = sizeof address;
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), length), 0) << std::strerror(errno);
    // The kernel completes connections into this backlog by itself, so a test can connect first
    // and accept afterwards on one thread.
    EXPECT_EQ(::listen(fd, 4), 0) << std::strerror(errno);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    *port = ntohs(address.sin_port);
    return fd;
}

bool Readable(int fd, int milliseconds) {
    pollfd entry{fd, POLLIN, 0};
    // poll also reports hang-ups and errors that were not asked for, so true can mean end of
    // stream or a reset as well as data. A timeout gives false.
    return ::poll(&entry, 1, milliseconds) == 1;
}

int SocketError(int fd) {
    int error = 0;
    // Reading SO_ERROR also clears it, so a second call would not see the same error again.
    socklen_t length = sizeof error;
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
    return error;
}

bool NamespaceExists(const std::string& name) {
    // Named namespaces appear as files in this directory, so no command has to be run to look for
    // one.
    return fs::exists("/run/netns/" + name);
}

std::string ScriptPath() {
    return (fs::path(CADENSEND_SOURCE_DIR) / "tools" / "netns-lab.sh").string();
}

// Starts a program without waiting; the caller must reap the PID. The first word has to be a path,
// since execv does not search PATH. The words are taken by value because execv wants writable char
// pointers, which point into this copy.
pid_t Spawn(std::vector<std::string> argv) {
    std::vector<char*> pointers;
    for (std::string& word : argv)
        pointers.push_back(word.data());
    pointers.push_back(nullptr);
    // The pointer array is complete before the fork, so the child only has to call execv, or _exit
    // with 127, the shell's code for a command that could not be run.
    const pid_t child = ::fork();
    if (child == 0) {
        ::execv(pointers[0], pointers.data());
        ::_exit(127);
    }
    return child;
}

int WaitStatus(pid_t pid) {
    int status = 0;
    // A signal arriving in this process can interrupt the wait; only that case is retried.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

// Polls for a condition no event announces (a namespace file appearing).
template <typename Condition> bool WaitFor(Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + kHangGuard;
    // The condition is tested before the deadline and never again once it holds. That matters for
    // conditions with a side effect, such as a waitpid that reaps the child.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

class LabTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        // A skip in SetUp keeps the test body from running, so the tests need no check of their
        // own.
        if (!NetnsLab::NamespacesAvailable(&why))
            GTEST_SKIP() << "network namespaces cannot be made here: " << why;
    }
};

using NatLab = LabTest;
using LinkLab = LabTest;
using LabCleanUp = LabTest;

TEST_F(NatLab, ClientReachesTheServerAsTheRouterAndTheServerCannotReachBack) {
    NetnsLab lab;
    std::string error;
    ASSERT_TRUE(lab.Up(LabTopology::Nat, &error)) << error;

    int port = 0;
    Fd listener(Listen(lab, &port));
    Fd client(lab.Socket(LabRole::Client, SOCK_STREAM, &error));
    ASSERT_GE(client.get(), 0) << error;
    ASSERT_EQ(Connect(client.get(), lab.Address(LabRole::Server), port), 0);
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    Fd accepted(::accept(listener.get(), reinterpret_cast<sockaddr*>(&peer), &length));
    ASSERT_GE(accepted.get(), 0) << std::strerror(errno);
    EXPECT_EQ(IpOf(peer), lab.Address(LabRole::Router)) << "masqueraded as the router";
    // Without this the masquerade check would prove nothing: with equal addresses an untranslated
    // connection would pass too.
    EXPECT_NE(lab.Address(LabRole::Router), lab.Address(LabRole::Client));

    Fd outbound(lab.Socket(LabRole::Server, SOCK_STREAM, &error));
    ASSERT_GE(outbound.get(), 0) << error;
    // The error comes from the server's own routing, before a packet leaves, so nothing needs to
    // listen on port 21. A refusal or a timeout would mean that a route exists.
    EXPECT_EQ(Connect(outbound.get(), lab.Address(LabRole::Client), 21), ENETUNREACH);
}

TEST_F(NatLab, OnlyTheRouterForwards) {
    NetnsLab lab;
    std::string error;
    ASSERT_TRUE(lab.Up(LabTopology::Nat, &error)) << error;
    const std::pair<LabRole, std::string> expected[] = {
        {LabRole::Client, "0"}, {LabRole::Router, "1"}, {LabRole::Server, "0"}};
    for (const auto& [role, forwarding] : expected) {
        // ip_forward is kept per network namespace and /proc/sys/net shows the reader's own, so
        // cat has to run inside each one.
        ChildResult run = lab.Run(role, {"/bin/cat", "/proc/sys/net/ipv4/ip_forward"}, {}, kHangGuard);
        EXPECT_EQ(run.exitCode, 0) << run.errorOutput;
        EXPECT_EQ(LastLine(run.output), forwarding) << lab.Namespace(role);
    }
}

TEST_F(LinkLab, BothEndsAreShapedToTheRate) {
    NetnsLab lab;
    std::string error;
    ASSERT_TRUE(lab.Up(LabTopology::Link, &error, "100mbit")) << error;
    for (LabRole role : {LabRole::Client, LabRole::Server}) {
        // tbf is the token bucket filter that limits the rate. tc prints units its own way: a rate
        // given as 100mbit is listed as 100Mbit.
        ChildResult run = lab.Run(role, {"/sbin/tc", "qdisc", "show", "dev", "link0"}, {}, kHangGuard);
        EXPECT_EQ(run.exitCode, 0) << run.errorOutput;
        EXPECT_NE(run.output.find("tbf"), std::string::npos) << run.output;
        EXPECT_NE(run.output.find("rate 100Mbit"), std::string::npos) << run.output;
    }
}

// The soak's partition: with the server's end down the client's data goes
// nowhere and nobody tells it so; once the link is back the data arrives.
TEST_F(LinkLab, LinkDownIsSilenceAndLinkUpResumes) {
    NetnsLab lab;
    std::string error;
    ASSERT_TRUE(lab.Up(LabTopology::Link, &error)) << error;
    int port = 0;
    Fd listener(Listen(lab, &port));
    Fd client(lab.Socket(LabRole::Client, SOCK_STREAM, &error));
    ASSERT_GE(client.get(), 0) << error;
    ASSERT_EQ(Connect(client.get(), lab.Address(LabRole::Server), port), 0);
    Fd accepted(::accept(listener.get(), nullptr, nullptr));
    ASSERT_GE(accepted.get(), 0) << std::strerror(errno);

    ASSERT_TRUE(lab.TakeLinkDown(&error)) << error;
    const std::string message = "sent during the partition";
    // send succeeds because it only queues the bytes in the client's kernel; the full count says
    // nothing about delivery.
    ASSERT_EQ(::send(client.get(), message.data(), message.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(message.size()));
    // Long enough for the first retransmissions to vanish too.
    EXPECT_FALSE(Readable(accepted.get(), 1500)) << "data crossed a link that is down";
    EXPECT_EQ(SocketError(client.get()), 0) << "the client was told of the partition";
    pollfd entry{client.get(), POLLIN, 0};
    // Asks without waiting. A reset or an end of stream would make poll return 1, even though only
    // POLLIN was requested.
    EXPECT_EQ(::poll(&entry, 1, 0), 0) << "no reset, no end of stream";

    ASSERT_TRUE(lab.BringLinkUp(&error)) << error;
    // The bytes move when TCP next retransmits, and that interval doubles with each failed
    // attempt, so arrival can lag well behind the link's return.
    ASSERT_TRUE(Readable(accepted.get(), kHangGuardMs)) << "nothing arrived after the link came back";
    std::string received(message.size(), '\0');
    // TCP may deliver the message in pieces; MSG_WAITALL collects them into one full read.
    EXPECT_EQ(::recv(accepted.get(), received.data(), received.size(), MSG_WAITALL),
              static_cast<ssize_t>(message.size()));
    EXPECT_EQ(received, message);
}

// Shaping changes under running connections and goes away on request.
TEST_F(LinkLab, ShapeChangesTheRateAndRemovesIt) {
    NetnsLab lab;
    std::string error;
    // Starting with a shaped link gives the later steps something to replace and then to remove.
    ASSERT_TRUE(lab.Up(LabTopology::Link, &error, "100mbit")) << error;
    const auto qdiscs = [&](LabRole role) {
        return lab.Run(role, {"/sbin/tc", "qdisc", "show", "dev", "link0"}, {}, kHangGuard).output;
    };
    ASSERT_TRUE(lab.Shape("50kbit", &error)) << error;
    for (LabRole role : {LabRole::Client, LabRole::Server})
        EXPECT_NE(qdiscs(role).find("rate 50Kbit"), std::string::npos) << qdiscs(role);
    ASSERT_TRUE(lab.Shape("", &error)) << error;
    for (LabRole role : {LabRole::Client, LabRole::Server})
        EXPECT_EQ(qdiscs(role).find("tbf"), std::string::npos) << qdiscs(role);
}

// A one-way drop stops one direction of a connection and leaves the other;
// once traffic is restored the held-back bytes arrive.
TEST_F(LinkLab, OneWayDropStopsOneDirectionUntilRestored) {
    struct Row {
        LabRole end;
        LabDirection direction;
        bool towardsServerStops; // else the server's bytes to the client stop
    };
    // Directions are seen from the end that drops. Client In and server Out both stop the server's
    // bytes, so both have false; client Out and server In stop the client's.
    const Row rows[] = {
        {LabRole::Client, LabDirection::In, false},
        {LabRole::Client, LabDirection::Out, true},
        {LabRole::Server, LabDirection::In, true},
        {LabRole::Server, LabDirection::Out, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.end == LabRole::Client ? "client " : "server ") +
                     (row.direction == LabDirection::In ? "in" : "out"));
        // Each row gets a new lab, so no rule or connection carries over from the row before.
        NetnsLab lab;
        std::string error;
        ASSERT_TRUE(lab.Up(LabTopology::Link, &error)) << error;
        int port = 0;
        Fd listener(Listen(lab, &port));
        Fd client(lab.Socket(LabRole::Client, SOCK_STREAM, &error));
        ASSERT_GE(client.get(), 0) << error;
        ASSERT_EQ(Connect(client.get(), lab.Address(LabRole::Server), port), 0);
        Fd accepted(::accept(listener.get(), nullptr, nullptr));
        ASSERT_GE(accepted.get(), 0) << std::strerror(errno);

        ASSERT_TRUE(lab.DropOneWay(row.end, row.direction, &error)) << error;
        // The four names map the row onto the two sockets. For client In, the accepted socket is
        // the stopped sender and the client the stopped receiver.
        const int stoppedSender = row.towardsServerStops ? client.get() : accepted.get();
        const int stoppedReceiver = row.towardsServerStops ? accepted.get() : client.get();
        const int freeSender = row.towardsServerStops ? accepted.get() : client.get();
        const int freeReceiver = row.towardsServerStops ? client.get() : accepted.get();
        ASSERT_EQ(::send(stoppedSender, "held", 4, MSG_NOSIGNAL), 4);
        ASSERT_EQ(::send(freeSender, "free", 4, MSG_NOSIGNAL), 4);
        // The free direction is checked first, which shows that the lab still carries data before
        // silence is taken as proof of the drop. A receiver gets its bytes even if its
        // acknowledgements cannot travel back.
        EXPECT_TRUE(Readable(freeReceiver, kHangGuardMs)) << "the other direction stopped too";
        EXPECT_FALSE(Readable(stoppedReceiver, 1500)) << "bytes crossed the drop";

        ASSERT_TRUE(lab.RestoreTraffic(row.end, &error)) << error;
        EXPECT_TRUE(Readable(stoppedReceiver, kHangGuardMs)) << "nothing arrived after the drop was removed";
    }
}

TEST_F(LabCleanUp, DownEndsWhatRunsInsideAndRemovesTheNamespaces) {
    NetnsLab lab;
    std::string error;
    ASSERT_TRUE(lab.Up(LabTopology::Nat, &error)) << error;
    std::vector<std::string> names;
    for (LabRole role : {LabRole::Client, LabRole::Router, LabRole::Server}) {
        names.push_back(lab.Namespace(role));
        EXPECT_TRUE(NamespaceExists(names.back())) << names.back();
    }
    const pid_t sleeper = Spawn(CommandInNetns(lab.Namespace(LabRole::Server), {"/bin/sleep", "600"}));
    ASSERT_GT(sleeper, 0);
    // Waits until the spawned PID has become sleep itself, so that Down meets the final program
    // and not a step on the way to it. An unreadable link gives an empty path, which counts as not
    // yet.
    ASSERT_TRUE(WaitFor([&] {
        std::error_code ignored;
        return fs::read_symlink("/proc/" + std::to_string(sleeper) + "/exe", ignored).filename() == "sleep";
    }));

    lab.Down();
    int status = 0;
    // WNOHANG keeps the wait bounded, and the successful call also reaps the child and fills
    // status. The sleep of 600 seconds outlasts the 60 second guard, so it cannot end by itself in
    // time.
    const bool ended = WaitFor([&] { return ::waitpid(sleeper, &status, WNOHANG) == sleeper; });
    // Keeps a failed test from leaving the sleeper running or as a zombie.
    if (!ended) {
        ::kill(sleeper, SIGKILL);
        WaitStatus(sleeper);
    }
    // Death by a signal tells a process that was ended from one that exited, for example with 127
    // after a failed exec.
    EXPECT_TRUE(ended && WIFSIGNALED(status)) << "the process in the lab was not ended";
    for (const std::string& name : names)
        EXPECT_FALSE(NamespaceExists(name)) << name;
}

// A test killed outright cannot clean up: its lab goes with the next Up.
TEST_F(LabCleanUp, TheNextUpRemovesTheLabOfAProcessThatIsGone) {
    // The prefix names the owner's own PID, known only once it runs: bash
    // reads it from $$ and keeps it through exec.
    const pid_t owner =
        Spawn({"/bin/bash", "-c", "exec /bin/bash \"$0\" up link cslab-$$-orphan >/dev/null", ScriptPath()});
    ASSERT_GT(owner, 0);
    // Reaping matters here: until then the ended child would still hold its PID and could pass for
    // a living owner.
    ASSERT_TRUE(WIFEXITED(WaitStatus(owner)));
    // With owner PID 4321 this gives cslab-4321-orphan-client, matching what $$ expanded to in the
    // child.
    const std::string orphan = "cslab-" + std::to_string(owner) + "-orphan-client";
    ASSERT_TRUE(NamespaceExists(orphan)) << "the owner made its lab";

    NetnsLab lab;
    std::string error;
    ASSERT_TRUE(lab.Up(LabTopology::Link, &error)) << error;
    EXPECT_FALSE(NamespaceExists(orphan));
    // Shows that the sweep spared the lab just made.
    EXPECT_TRUE(NamespaceExists(lab.Namespace(LabRole::Client)));
}

// "run" removes its lab however it is stopped.
TEST_F(LabCleanUp, StoppingTheScriptsRunRemovesItsLab) {
    const std::string prefix = "cslab-" + std::to_string(::getpid()) + "-stopped";
    const pid_t script = Spawn({"/bin/bash", ScriptPath(), "run", "nat", prefix, "--", "/bin/sleep", "600"});
    ASSERT_GT(script, 0);
    // The signal must come after the lab exists, or there would be nothing to remove.
    ASSERT_TRUE(WaitFor([&] { return NamespaceExists(prefix + "-server"); }));
    ::kill(script, SIGTERM);
    const int status = WaitStatus(script);
    // 143 is 128 + 15, SIGTERM's number. WIFEXITED requires that the script exited by itself after
    // the signal and was not simply killed by it.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 143) << status;
    // The script has been reaped by now, so its clean-up is over and the namespaces can be checked
    // without polling.
    for (const char* role : {"-client", "-router", "-server"})
        EXPECT_FALSE(NamespaceExists(prefix + role)) << role;
}

} // namespace
