// Calls the system refuses at once — no route, an address no interface has,
// no descriptor left — report their error and leave the socket object closed,
// so that the same object connects or listens again as if nothing had
// happened.
#include "SocketTestLoop.h"
#include "support/ChildProcess.h"
#include "support/FreshNetns.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <vector>

using namespace sockettest;

namespace {

// After a failed call: closed, no handle, and only the way in and out again.
void ExpectClosedAfterFailure(const TWSocket& socket, const EventLog& log) {
    EXPECT_EQ(socket.GetState(), wsClosed);
    EXPECT_EQ(socket.GetSocketHandle(), platform::INVALID_SOCKET);
    // The log must hold just these two changes, so a caller with OnError assigned takes the
    // trailing "Error" off before it comes here.
    EXPECT_EQ(log.Events,
              (std::vector<std::string>{StateChange(wsClosed, wsOpened), StateChange(wsOpened, wsClosed)}));
}

// The same object, its Addr and Port written anew, reaches a listener.
void ExpectConnectsAgain(TWSocket& socket) {
    TWSocket listener(nullptr);
    const std::uint16_t port = ListenOnLoopback(listener);
    // An ASSERT here returns from this helper only; the calling test notes the failure and goes
    // on.
    ASSERT_NE(port, 0);
    TWSocket server(nullptr);
    listener.OnSessionAvailable = [&](TObject*, std::uint16_t) { server.Dup(listener.Accept()); };
    socket.OnSessionConnected = nullptr;
    ConnectTo(socket, port);
    ASSERT_TRUE(RunUntilWritable({&socket, &server}));
    Collector received;
    received.Attach(server);
    ASSERT_EQ(socket.SendText("again"), 5);
    EXPECT_TRUE(RunUntil([&] { return received.Text == "again"; }));
}

TEST(FailedCalls, AConnectWithNoWayThereLeavesTheSocketClosedAndReusable) {
    struct Case {
        const char* name;
        const char* address;
        std::string raised;
    };
    const Case cases[] = {
        {"no route at all", "10.77.1.2", "Error 10051 in function Connect\r\nNetwork is unreachable"},
        {"an unreachable route", "192.0.2.1", "Error 10065 in function Connect\r\nNo route to host"},
        {"no IPv6 route", "fd00::5", "Error 10051 in function Connect\r\nNetwork is unreachable"},
    };
    std::string why;
    const bool ran = RunInFreshNetns(
        [&] {
            const ChildResult route =
                RunChild({"/usr/sbin/ip", "route", "add", "unreachable", "192.0.2.0/24"}, {},
                         std::chrono::seconds(30));
            ASSERT_EQ(route.exitCode, 0) << route.errorOutput;
            for (const Case& c : cases) {
                // Each of the three addresses is tried without and with OnError, six rounds in
                // all, each with a fresh log and socket.
                for (const bool withOnError : {false, true}) {
                    SCOPED_TRACE(std::string(c.name) + (withOnError ? ", OnError assigned" : ""));
                    EventLog log;
                    TWSocket socket(nullptr);
                    log.Attach(socket);
                    socket.SetAddr(c.address);
                    socket.SetPort("21");
                    if (withOnError) {
                        log.AttachErrors(socket);
                        // With OnError assigned the failure must not throw. The handler's entry
                        // comes last, after both state changes, and is removed so that the check
                        // below finds the same two events in either round.
                        socket.Connect();
                        EXPECT_EQ(log.Events.back(), "Error");
                        log.Events.pop_back();
                    } else {
                        EXPECT_EQ(RaisedText([&] { socket.Connect(); }), c.raised);
                    }
                    ExpectClosedAfterFailure(socket, log);
                    RunFor(50);
                    EXPECT_EQ(log.Events.size(), 2u) << "nothing follows a failure reported at once";
                    ExpectConnectsAgain(socket);
                }
            }
        },
        &why);
    if (!ran)
        GTEST_SKIP() << "no network namespace of our own: " << why;
}

TEST(FailedCalls, ListeningOnAnAddressNoInterfaceHasLeavesTheSocketReusable) {
    EventLog log;
    TWSocket listener(nullptr);
    log.Attach(listener);
    listener.SetAddr("192.0.2.1"); // TEST-NET-1: never an interface's
    // Port 0 lets the system choose a free port, so only the address can make the bind fail.
    listener.SetPort("0");
    EXPECT_EQ(RaisedText([&] { listener.Listen(); }),
              "Error 10049 in function Bind\r\nAddress not available");
    EXPECT_EQ(listener.GetState(), wsClosed);
    EXPECT_EQ(listener.GetSocketHandle(), platform::INVALID_SOCKET);
    // Unlike the failed Connect above, a failed Listen logs no state change at all.
    EXPECT_TRUE(log.Events.empty());
    EXPECT_NE(ListenOnLoopback(listener), 0) << "the same object listens where it can";
    EXPECT_EQ(listener.GetState(), wsListening);
}

// Every descriptor number the process may have is taken until the object
// goes. The limit is the process's: only a test with no other thread of its
// own may use this.
class DescriptorsExhausted {
public:
    // Lowers the soft limit first, so that a few opens use up what is left, then opens until the
    // system refuses. Each open gets the lowest free number, so gaps below the highest one are
    // filled too.
    DescriptorsExhausted() {
        ::getrlimit(RLIMIT_NOFILE, &saved_);
        rlimit lowered = saved_;
        // The limit is one above the highest number allowed: with 10 as the highest open, it
        // becomes 18 and leaves 11 to 17 plus any gaps below.
        lowered.rlim_cur = HighestOpen() + 8;
        ::setrlimit(RLIMIT_NOFILE, &lowered);
        for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
            held_.push_back(fd);
    }
    // The held descriptors are closed and the old soft limit comes back. Raising it needs no
    // privilege, since the hard limit was never changed.
    ~DescriptorsExhausted() {
        for (int fd : held_)
            ::close(fd);
        ::setrlimit(RLIMIT_NOFILE, &saved_);
    }

private:
    static rlim_t HighestOpen() {
        rlim_t highest = 2;
        // The walk itself holds a descriptor that shows up in the listing, so the result may lie
        // above what stays open afterwards; that only leaves a few more numbers to fill.
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
            const rlim_t fd = std::stoul(entry.path().filename().string());
            highest = fd > highest ? fd : highest;
        }
        return highest;
    }

    rlimit saved_{};
    std::vector<int> held_;
};

std::size_t ThreadCount() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
        ++count;
    return count;
}

TEST(FailedCalls, NoDescriptorLeftFailsConnectAndListenUntilOneIsFree) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizers' own checks need descriptors while none is left";
#endif
    ASSERT_EQ(ThreadCount(), 1u) << "the descriptor limit would reach other threads";
    // Both objects are made before the shortage, so that only Connect and Listen have to ask for a
    // descriptor under it.
    TWSocket client(nullptr);
    TWSocket listener(nullptr);
    {
        // Lives only in this block: its end frees the descriptors, and the calls after it can
        // succeed again.
        DescriptorsExhausted exhausted;
        client.SetAddr("127.0.0.1");
        client.SetPort("21");
        EXPECT_EQ(RaisedText([&] { client.Connect(); }),
                  "Error 10024 in function Connect (socket)\r\nToo many open files");
        listener.SetAddr("127.0.0.1");
        listener.SetPort("0");
        EXPECT_EQ(RaisedText([&] { listener.Listen(); }),
                  "Error 10024 in function socket\r\nToo many open files");
    }
    EXPECT_EQ(client.GetState(), wsClosed);
    EXPECT_EQ(listener.GetState(), wsClosed);
    EXPECT_NE(ListenOnLoopback(listener), 0);
    ExpectConnectsAgain(client);
}

} // namespace
