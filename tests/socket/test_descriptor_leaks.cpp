// Many connections and look-ups leave no descriptor and no thread behind once
// every socket is gone. The thread's event loop keeps its two descriptors for
// the thread's lifetime; the resolver thread ends with the last socket.
#include "AsyncResolver.h"
#include "SocketTestLoop.h"
#include "support/ProcessCounts.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace sockettest;
using namespace proccount;

namespace {

// One connection through the long-lived listener, ended from one side or the
// other, or aborted.
void OneConnection(TWSocket& listener, std::uint16_t port, int round) {
    TWSocket client(nullptr), server(nullptr);
    Collector received;
    received.Attach(server);
    listener.OnSessionAvailable = [&](TObject*, std::uint16_t) { server.Dup(listener.Accept()); };
    ConnectTo(client, port);
    ASSERT_TRUE(
        RunUntil([&] { return client.GetState() == wsConnected && server.GetState() == wsConnected; }));
    ASSERT_EQ(client.SendText("round"), 5);
    ASSERT_TRUE(RunUntil([&] { return received.Text == "round"; }));
    switch (round % 3) {
    case 0:
        client.Close();
        break;
    case 1:
        server.Close();
        break;
    default:
        client.AbortConnection();
        break;
    }
    ASSERT_TRUE(RunUntil([&] { return client.GetState() == wsClosed && server.GetState() == wsClosed; }));
}

void RefusedConnection(std::uint16_t port) {
    TWSocket client(nullptr);
    ConnectTo(client, port);
    ASSERT_TRUE(RunUntil([&] { return client.GetState() == wsClosed; }));
}

void Lookups(int rounds) {
    TWSocket socket(nullptr);
    int done = 0;
    socket.OnDnsLookupDone = [&](TObject*, std::uint16_t) { ++done; };
    for (int i = 0; i < rounds; ++i) {
        done = 0;
        socket.LookupHost(i % 4 == 0 ? "foo..bar" : "localhost");
        if (i % 3 == 0) {
            socket.CancelLookup();
        } else if (i % 3 == 1) {
            socket.LookupHost("localhost"); // replaces the pending one
            ASSERT_TRUE(RunUntil([&] { return done > 0; }));
        } else {
            ASSERT_TRUE(RunUntil([&] { return done > 0; }));
        }
    }
    // Destroyed with one still pending.
    TWSocket leaving(nullptr);
    leaving.LookupHost("localhost");
}

void WarmUp() {
    TWSocket listener(nullptr);
    const std::uint16_t port = ListenOnLoopback(listener);
    ASSERT_NE(port, 0);
    OneConnection(listener, port, 0);
    Lookups(3);
}

// A Listen whose bind fails (the port is taken) reports the error and must not
// keep the handle it created, whether the report raises or goes to OnError.
TEST(DescriptorLeaks, FailedBindLeavesNoHandleOpen) {
    { TWSocket first(nullptr); } // the thread's event loop and its two descriptors now exist
    PlainListener taken;
    ASSERT_NE(taken.Port(), 0);
    for (const bool withOnError : {false, true}) {
        SCOPED_TRACE(withOnError ? "with OnError" : "without OnError");
        const int descriptors = OpenDescriptors();
        {
            EventLog log;
            TWSocket socket(nullptr);
            if (withOnError)
                log.AttachErrors(socket);
            socket.SetAddr("127.0.0.1");
            socket.SetPort(std::to_string(taken.Port()));
            int result = 0;
            const std::string raised = RaisedText([&] { result = socket.Listen(); });
            if (withOnError) {
                EXPECT_EQ(result, -1);
                EXPECT_EQ(log.Events, std::vector<std::string>{"Error"});
            } else {
                EXPECT_EQ(raised, "Error 10048 in function Bind\r\nAddress already in use");
            }
            EXPECT_EQ(socket.GetLastError(), 10048);
            EXPECT_EQ(socket.GetState(), wsClosed);
            EXPECT_EQ(socket.GetSocketHandle(), platform::INVALID_SOCKET);
        }
        EXPECT_EQ(OpenDescriptors(), descriptors);
    }
}

TEST(DescriptorLeaks, ConnectionsAndLookupsLeaveNothingBehind) {
    WarmUp();
    ASSERT_EQ(TCustomWSocket::SocketCount(), 0);
    ASSERT_TRUE(Eventually([] { return platform::ResolverThreadCount() == 0; }));
    platform::Sleep(50);
    const int descriptors = OpenDescriptors();
    const int threads = Threads();

    {
        TWSocket listener(nullptr);
        const std::uint16_t port = ListenOnLoopback(listener);
        ASSERT_NE(port, 0);
        const std::uint16_t refused = RefusedPort();
        for (int round = 0; round < 200; ++round) {
            SCOPED_TRACE(round);
            OneConnection(listener, port, round);
            if (HasFatalFailure())
                return;
            if (round % 20 == 0)
                RefusedConnection(refused);
        }
        Lookups(120);
    }
    for (int round = 0; round < 20; ++round)
        Lookups(3); // the library stops and starts again each time

    EXPECT_EQ(TCustomWSocket::SocketCount(), 0);
    EXPECT_FALSE(TCustomWSocket::WinsockLoaded());
    EXPECT_TRUE(Eventually([&] { return OpenDescriptors() == descriptors && Threads() <= threads; }))
        << "descriptors " << OpenDescriptors() << " (was " << descriptors << "), threads " << Threads()
        << " (was " << threads << ")";
}

} // namespace
