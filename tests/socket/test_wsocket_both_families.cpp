// IPv6 beside IPv4: listening, accepting and connecting in either family, and
// a connect to a host with several addresses, tried in order, each next one
// starting when one fails or while an earlier one still waits, the first to
// connect winning.
#include "SocketTestLoop.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <string>
#include <vector>

using namespace sockettest;

namespace {

using Events = std::vector<std::string>;

// A plain socket bound to ::1 or 127.0.0.1 and the port (0: the stack's
// choice); invalid when the port is taken.
UniqueFd BoundLoopback(bool v6, std::uint16_t port) {
    UniqueFd fd(::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0));
    sockaddr_storage address{};
    socklen_t length = 0;
    if (v6) {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&address);
        in6->sin6_family = AF_INET6;
        in6->sin6_addr = in6addr_loopback;
        in6->sin6_port = htons(port);
        length = sizeof *in6;
    } else {
        auto* in4 = reinterpret_cast<sockaddr_in*>(&address);
        in4->sin_family = AF_INET;
        in4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        in4->sin_port = htons(port);
        length = sizeof *in4;
    }
    if (::bind(fd.Get(), reinterpret_cast<sockaddr*>(&address), length) != 0)
        return UniqueFd();
    return fd;
}

std::uint16_t BoundPort(int fd) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return address.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port)
                                         : ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
}

// One port held in both families: a family that does not listen refuses.
struct PortInBothFamilies {
    PortInBothFamilies() {
        for (int attempt = 0; attempt < 50 && port == 0; ++attempt) {
            v6 = BoundLoopback(true, 0);
            v4 = BoundLoopback(false, BoundPort(v6.Get()));
            if (v4.Get() >= 0)
                port = BoundPort(v6.Get());
        }
    }
    UniqueFd v6, v4;
    std::uint16_t port = 0;
};

bool ConnectPlain(int listener, UniqueFd& out) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    out = UniqueFd(::socket(address.ss_family, SOCK_STREAM, 0));
    return ::connect(out.Get(), reinterpret_cast<sockaddr*>(&address), length) == 0;
}

TEST(BothFamilies, ListensAcceptsAndConnectsOverIpv6) {
    for (const char* addr : {"::1", "[::1]"}) {
        SCOPED_TRACE(addr);
        TWSocket listener(nullptr), client(nullptr), server(nullptr);
        const std::uint16_t port = ListenOnLoopback(listener, "::1");
        ASSERT_NE(port, 0);
        EXPECT_EQ(listener.GetLocalPort(), std::to_string(port));
        listener.OnSessionAvailable = [&](TObject*, std::uint16_t) { server.Dup(listener.Accept()); };
        client.SetAddr(addr);
        client.SetPort(std::to_string(port));
        client.Connect();
        ASSERT_TRUE(RunUntilWritable({&client, &server}));
        EXPECT_EQ(listener.GetAcceptedPeer().ss_family, AF_INET6);
        EXPECT_EQ(client.GetPeerName(), "::1");
        EXPECT_EQ(server.GetPeerName(), "::1");
        Collector received;
        received.Attach(server);
        ASSERT_EQ(client.SendText("over six"), 8);
        EXPECT_TRUE(RunUntil([&] { return received.Text == "over six"; }));
    }
}

// The port is the same for every address of the host, as for a name that
// resolves to several: here ::1 and 127.0.0.1 with one port free on both.
TEST(BothFamilies, AConnectTriesTheAddressesInOrderUntilOneConnects) {
    struct Case {
        const char* name;
        bool v6Listens;
        int v6Backlog; // 0 with a peer already waiting: SYNs go unanswered
        bool v4Listens;
        Events events;
    };
    const Events connected = {StateChange(wsClosed, wsOpened), StateChange(wsOpened, wsConnecting),
                              StateChange(wsConnecting, wsConnected), "SessionConnected 0", "DataSent 0"};
    const Case cases[] = {
        {"IPv6 refuses, IPv4 connects", false, 8, true, connected},
        {"IPv6 stays silent, IPv4 connects meanwhile", true, 0, true, connected},
        {"both refuse",
         false,
         8,
         false,
         {StateChange(wsClosed, wsOpened), StateChange(wsOpened, wsConnecting),
          StateChange(wsConnecting, wsConnected), "SessionConnected 10061",
          StateChange(wsConnected, wsClosed), "SessionClosed 0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PortInBothFamilies held;
        ASSERT_NE(held.port, 0);
        UniqueFd occupant;
        if (c.v6Listens) {
            ASSERT_EQ(::listen(held.v6.Get(), c.v6Backlog), 0);
            ASSERT_TRUE(ConnectPlain(held.v6.Get(), occupant)) << "fills the queue of one";
        }
        if (c.v4Listens) {
            ASSERT_EQ(::listen(held.v4.Get(), 8), 0);
        }
        const std::uint16_t port = held.port;
        EventLog log;
        TWSocket client(nullptr);
        log.Attach(client);
        client.SetAddr("::1");
        client.SetAddrAlternates({"127.0.0.1"});
        client.SetPort(std::to_string(port));
        client.Connect();
        // Well before the silent attempt's first retry (one second) would
        // end, let alone its time-out.
        ASSERT_TRUE(RunUntil([&] { return log.Has("SessionConnected 0") || log.Has("SessionClosed 0"); }));
        RunFor(100);
        EXPECT_EQ(log.Events, c.events);
        if (c.v4Listens) {
            UniqueFd accepted(::accept(held.v4.Get(), nullptr, nullptr));
            EXPECT_GE(accepted.Get(), 0) << "the IPv4 listener has the connection";
            EXPECT_EQ(client.GetPeerName(), "127.0.0.1");
        }
    }
}

} // namespace
