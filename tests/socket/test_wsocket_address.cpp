// Where a socket connects: the Addr, Port and Proto rules, the blocking
// conversions, the asynchronous host look-ups with their cancelling, and the
// local and peer address queries. Names resolve from the hosts file only; a
// name that cannot resolve is "foo..bar", which fails before any query.
#include "SocketTestLoop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

using namespace sockettest;

namespace {

using Events = std::vector<std::string>;

// Shows the conversion results that otherwise only a connection would reveal.
class ProbeSocket : public TWSocket {
public:
    using TWSocket::TWSocket;
    bool PortIsValid() const { return PortValid; }
    bool AddrIsValid() const { return AddrValid; }
    bool ProtoIsValid() const { return ProtoValid; }
    int Type() const { return SocketType; }
    int ProtocolNumber() const { return ProtoNumber; }
};

// Searching backwards from position 0 can match at the very start and nowhere else. An empty
// prefix matches any text, so the callers also compare whether both texts are empty.
bool StartsWith(const std::string& text, const std::string& prefix) {
    return text.rfind(prefix, 0) == 0;
}

struct ParseCase {
    const char* text;
    std::int32_t value;
};

TEST(WSocketAddress, ParseDecimalTakesLeadingDigitsAfterSpaces) {
    // Values too large for 32 bits wrap around: 2147483648 comes out as the lowest int32, and
    // 99999999999 - 23 * 4294967296 = 1215752191. A sign is no digit, so "-5" stops at once and
    // gives 0.
    const std::vector<ParseCase> cases = {
        {"", 0},
        {"   ", 0},
        {"42", 42},
        {"   42", 42},
        {"42abc", 42},
        {"4 2", 4},
        {"abc", 0},
        {"-5", 0},
        {"\t42", 0}, // only spaces are skipped
        {"2147483647", 2147483647},
        {"2147483648", -2147483647 - 1},
        {"4294967295", -1},
        {"4294967296", 0},
        {"99999999999", 1215752191},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ParseDecimal(c.text), c.value);
    }
}

// SetAddr strips tabs and line ends as well as spaces, which is wider than the spaces ParseDecimal
// skips. A text of blanks alone is stored as empty and clears the valid flag without an error.
TEST(WSocketAddress, AddrIsTrimmedAndBlanksLeaveItUnassigned) {
    ProbeSocket socket(nullptr);
    socket.SetAddr(" \t127.0.0.1 \r\n");
    EXPECT_EQ(socket.Addr(), "127.0.0.1");
    EXPECT_TRUE(socket.AddrIsValid());

    socket.SetAddr("   ");
    EXPECT_EQ(socket.Addr(), "");
    EXPECT_FALSE(socket.AddrIsValid());
    // Connect checks the port before the address, so a port is needed to reach the address
    // message.
    socket.SetPort("21");
    EXPECT_EQ(RaisedText([&] { socket.Connect(); }), "Connect: No IP Address Specified");
    EXPECT_EQ(socket.GetState(), wsClosed);
}

struct PortCase {
    const char* text;
    const char* proto;
    bool valid;
    int port;
    const char* raisedPrefix;
};

TEST(WSocketAddress, PortTakesNumbersAndServiceNames) {
    // Text that starts with a digit after spaces is taken as a number and cut to 16 bits: 70000 -
    // 65536 = 4464. Other text is looked up as a service of the current protocol, so "ftp" is
    // found for tcp but not for udp. Blank text is no error; it leaves the port unassigned.
    const std::vector<PortCase> cases = {
        {"21", "tcp", true, 21, ""},
        {"21abc", "tcp", true, 21, ""},
        {" 21", "tcp", true, 21, ""},
        {"70000", "tcp", true, 4464, ""},
        {"0", "tcp", true, 0, ""},
        {"ftp", "tcp", true, 21, ""},
        {"nosuchservice", "tcp", false, 0,
         "Error 11004 in function SetPort: Cannot convert port 'nosuchservice'\r\n"},
        {"ftp", "udp", false, 0, "Error 11004 in function SetPort: Cannot convert port 'ftp'\r\n"},
        {"", "tcp", false, 0, ""},
        {"   ", "tcp", false, 0, ""},
    };
    for (const PortCase& c : cases) {
        SCOPED_TRACE(std::string("'") + c.text + "' with " + c.proto);
        ProbeSocket socket(nullptr);
        // The protocol has to be set first, because SetPort looks a service name up under it.
        socket.SetProto(c.proto);
        const std::string raised = RaisedText([&] { socket.SetPort(c.text); });
        EXPECT_TRUE(StartsWith(raised, c.raisedPrefix)) << raised;
        // Catches an unexpected exception in the rows with an empty prefix, which StartsWith lets
        // through.
        EXPECT_EQ(raised.empty(), std::string(c.raisedPrefix).empty());
        // Unlike Addr, the port text stays as written, blanks included, even when the conversion
        // fails.
        EXPECT_EQ(socket.Port(), c.text);
        EXPECT_EQ(socket.PortIsValid(), c.valid);
        if (c.valid) {
            EXPECT_EQ(socket.GetPortNumber(), c.port);
            EXPECT_EQ(ntohs(socket.GetSockAddr().sin_port), c.port);
        } else {
            socket.SetAddr("127.0.0.1");
            EXPECT_EQ(RaisedText([&] { socket.Connect(); }), "Connect: No Port Specified");
        }
    }
}

// With OnError assigned the failed conversion no longer raises: SetPort returns normally and the
// number is left in GetLastError.
TEST(WSocketAddress, UnknownServiceGoesToOnErrorWithItsNumber) {
    EventLog log;
    ProbeSocket socket(nullptr);
    log.AttachErrors(socket);
    socket.SetPort("nosuchservice");
    EXPECT_EQ(log.Events, Events{"Error"});
    EXPECT_EQ(socket.GetLastError(), 11004);
    EXPECT_FALSE(socket.PortIsValid());
}

struct ProtoStep {
    const char* text;
    const char* raisedPrefix;
    bool valid;
    int type;
    int number;
};

TEST(WSocketAddress, ProtoChoosesStreamOrDatagram) {
    // Applied in order to one socket; each row shows the state after its write.
    const std::vector<ProtoStep> steps = {
        {"udp", "", true, SOCK_DGRAM, 17},
        {"not found", "", true, SOCK_DGRAM, 17}, // changes nothing
        {"6", "", true, SOCK_STREAM, 6},
        {"17", "", true, SOCK_DGRAM, 17},
        {"tcp", "", true, SOCK_STREAM, 6},
        {"nosuchproto", "Error 11004 in function SetProto: Cannot convert protocol 'nosuchproto'\r\n", false,
         SOCK_STREAM, 6},
        {"udp", "", true, SOCK_DGRAM, 17},
        {"  ", "", false, SOCK_DGRAM, 17},
    };
    ProbeSocket socket(nullptr);
    EXPECT_EQ(socket.Proto(), "tcp");
    EXPECT_EQ(socket.Type(), SOCK_STREAM);
    for (const ProtoStep& step : steps) {
        SCOPED_TRACE(step.text);
        const std::string raised = RaisedText([&] { socket.SetProto(step.text); });
        EXPECT_TRUE(StartsWith(raised, step.raisedPrefix)) << raised;
        EXPECT_EQ(raised.empty(), std::string(step.raisedPrefix).empty());
        EXPECT_EQ(socket.Proto(), step.text);
        EXPECT_EQ(socket.ProtoIsValid(), step.valid);
        EXPECT_EQ(socket.Type(), step.type);
        EXPECT_EQ(socket.ProtocolNumber(), step.number);
    }
}

TEST(WSocketAddress, AddressPortAndProtoCannotChangeWhileOpen) {
    EventLog log;
    TWSocket listener(nullptr), client(nullptr), server(nullptr);
    ASSERT_TRUE(ConnectPair(listener, client, server));
    // Kept before the refused writes below, to compare with the port number at the end.
    const std::string port = client.Port();

    EXPECT_EQ(RaisedText([&] { client.SetAddr("127.0.0.1"); }), ""); // the same text: nothing to do
    EXPECT_EQ(RaisedText([&] { client.SetAddr("127.0.0.2"); }), "Cannot change Addr if not closed");
    EXPECT_EQ(client.Addr(), "127.0.0.2"); // the text is taken all the same
    EXPECT_EQ(RaisedText([&] { client.SetPort("1"); }), "Cannot change Port if not closed");
    EXPECT_EQ(RaisedText([&] { client.SetProto("udp"); }), "Cannot change Proto if not closed");
    log.AttachErrors(client);
    client.SetAddr("127.0.0.3");
    client.SetPort("2");
    client.SetProto("17");
    EXPECT_EQ(log.Events, (Events{"Error", "Error", "Error"}));

    // The refused writes reach neither the connection nor the converted port number, although the
    // Addr text has changed.
    EXPECT_EQ(client.GetState(), wsConnected);
    EXPECT_EQ(client.GetPeerName(), "127.0.0.1");
    EXPECT_EQ(client.GetPortNumber(), std::stoi(port));
}

struct HostCase {
    const char* text;
    std::uint32_t hostOrder;
};

TEST(WSocketAddress, HostToAddrConvertsDottedAddressesAndKnownNames) {
    const std::vector<HostCase> cases = {
        {"127.0.0.1", 0x7F000001u}, {" 127.0.0.1 ", 0x7F000001u},     {"10.20.30.40", 0x0A141E28u},
        {"localhost", 0x7F000001u}, {"255.255.255.255", 0xFFFFFFFFu},
    };
    for (const HostCase& c : cases) {
        SCOPED_TRACE(c.text);
        std::uint32_t address = 0;
        EXPECT_EQ(RaisedText([&] { address = HostToAddr(c.text); }), "");
        EXPECT_EQ(ntohl(address), c.hostOrder);
    }
    // The message quotes the argument untrimmed, although blanks around a good address are
    // accepted.
    EXPECT_EQ(RaisedText([] { HostToAddr("foo..bar"); }), "SetAddr: Cannot convert host address 'foo..bar'");
    EXPECT_EQ(RaisedText([] { HostToAddr(" foo..bar "); }),
              "SetAddr: Cannot convert host address ' foo..bar '");
}

// SetAddr takes the name without resolving it; the conversion happens in Connect and Listen. Its
// failure is raised even with OnError assigned, so callers of these two must be ready for an
// exception. It comes before any change of state, which is why the log stays empty.
TEST(WSocketAddress, UnresolvableAddrRaisesFromConnectAndListenEvenWithOnError) {
    EventLog log;
    TWSocket socket(nullptr);
    log.Attach(socket);
    log.AttachErrors(socket);
    socket.SetAddr("foo..bar");
    socket.SetPort("21");
    EXPECT_EQ(RaisedText([&] { socket.Connect(); }), "SetAddr: Cannot convert host address 'foo..bar'");
    EXPECT_EQ(RaisedText([&] { socket.Listen(); }), "SetAddr: Cannot convert host address 'foo..bar'");
    EXPECT_TRUE(log.Events.empty());
    EXPECT_EQ(socket.GetState(), wsClosed);
}

// Gives each test a fresh socket with logged events. OnError is left unassigned, so refused calls
// raise until a test attaches it.
class WSocketLookup : public testing::Test {
protected:
    void SetUp() override { log.Attach(socket); }

    // Stops at the first logged event of any kind, so it waits for nothing if the log already
    // holds one.
    bool RunUntilDone() {
        return RunUntil([this] { return !log.Events.empty(); });
    }

    // Declared before the socket and therefore destroyed after it, since handlers can still write
    // to the log while the socket is being destroyed.
    EventLog log;
    TWSocket socket{nullptr};
};

TEST_F(WSocketLookup, DottedAddressCompletesBeforeLookupHostReturns) {
    // A dotted address needs no resolver, so the event fires inside the call. The result is the
    // address in normal form, without the leading zeros, and the list stays empty.
    socket.LookupHost("127.000.000.001");
    EXPECT_EQ(log.Events, Events{"DnsLookupDone 0"});
    EXPECT_EQ(socket.GetDnsResult(), "127.0.0.1");
    EXPECT_TRUE(socket.GetDnsResultList().empty());
    // Gives a second, late report the time to show up.
    RunFor(100);
    EXPECT_EQ(log.Events, Events{"DnsLookupDone 0"});
}

TEST_F(WSocketLookup, NameCompletesLaterFromTheLoop) {
    socket.LookupHost("localhost");
    // Nothing may fire inside the call for a name, even if the resolver is quick.
    EXPECT_TRUE(log.Events.empty());
    ASSERT_TRUE(RunUntilDone());
    EXPECT_EQ(log.Events, Events{"DnsLookupDone 0"});
    const std::vector<std::string>& list = socket.GetDnsResultList();
    EXPECT_NE(std::find(list.begin(), list.end(), "127.0.0.1"), list.end());
    ASSERT_FALSE(list.empty());
    EXPECT_EQ(socket.GetDnsResult(), list.front());
}

TEST_F(WSocketLookup, UnknownNameFailsFromTheLoop) {
    socket.LookupHost("foo..bar");
    EXPECT_TRUE(log.Events.empty());
    ASSERT_TRUE(RunUntilDone());
    EXPECT_EQ(log.Events, Events{"DnsLookupDone 11001"});
    EXPECT_EQ(socket.GetDnsResult(), "");
    EXPECT_TRUE(socket.GetDnsResultList().empty());
}

TEST_F(WSocketLookup, ReverseLookupGivesTheName) {
    socket.LookupAddress("127.0.0.1");
    EXPECT_TRUE(log.Events.empty());
    ASSERT_TRUE(RunUntilDone());
    EXPECT_EQ(log.Events, Events{"DnsLookupDone 0"});
    // The name depends on the machine. What can be checked is that there is one and that the list
    // holds exactly that name.
    EXPECT_NE(socket.GetDnsResult(), "");
    EXPECT_EQ(socket.GetDnsResultList(), std::vector<std::string>{socket.GetDnsResult()});
}

TEST_F(WSocketLookup, SecondLookupReplacesAPendingOne) {
    socket.LookupHost("localhost");
    // Both calls are made before the loop runs, so the first lookup cannot have reported yet. The
    // one event must carry 11001, the failure of the second name; a 0 would be the answer to the
    // replaced lookup.
    socket.LookupHost("foo..bar");
    ASSERT_TRUE(RunUntilDone());
    RunFor(200);
    EXPECT_EQ(log.Events, Events{"DnsLookupDone 11001"});
    EXPECT_TRUE(socket.GetDnsResultList().empty());
}

TEST_F(WSocketLookup, CancelOfAPendingLookupReportsInterruptedAtOnce) {
    socket.LookupHost("localhost");
    socket.CancelLookup();
    // The event fires inside CancelLookup. The resolver may still come up with an answer
    // afterwards, and the wait below shows that it is dropped.
    EXPECT_EQ(log.Events, Events{"DnsLookupDone 10004"});
    RunFor(300);
    EXPECT_EQ(log.Events, Events{"DnsLookupDone 10004"});
    EXPECT_TRUE(socket.GetDnsResultList().empty());

    socket.CancelLookup(); // nothing pending any more
    EXPECT_EQ(log.Events.size(), 1u);
}

TEST_F(WSocketLookup, CancelWithNothingPendingDoesNothing) {
    socket.CancelLookup();
    EXPECT_TRUE(log.Events.empty());
    // A cancel that found nothing to cancel must not carry over to the next lookup.
    socket.LookupHost("localhost");
    ASSERT_TRUE(RunUntilDone());
    socket.CancelLookup(); // already delivered
    RunFor(50);
    EXPECT_EQ(log.Events, Events{"DnsLookupDone 0"});
}

TEST(WSocketLookupEnd, DestroyingASocketDropsItsPendingLookupSilently) {
    EventLog log;
    TWSocket other(nullptr); // keeps the library, and its resolver, running
    log.Attach(other);
    // Each socket goes out of scope with its lookup still pending, as the loop has not run.
    // Answers that come in later find no socket, and unlike CancelLookup the destructor reports no
    // 10004.
    for (int i = 0; i < 20; ++i) {
        TWSocket leaving(nullptr);
        log.Attach(leaving);
        leaving.LookupHost("localhost");
    }
    RunFor(300);
    EXPECT_TRUE(log.Events.empty());
    // The resolver still serves the others.
    other.LookupHost("localhost");
    EXPECT_TRUE(RunUntil([&] { return !log.Events.empty(); }));
    EXPECT_EQ(log.Events, Events{"DnsLookupDone 0"});
}

TEST_F(WSocketLookup, EmptyNameIsRefused) {
    EXPECT_EQ(RaisedText([&] { socket.LookupHost(""); }), "DNS lookup: invalid host name.");
    EXPECT_EQ(RaisedText([&] { socket.LookupAddress(""); }), "DNS lookup: invalid host name.");
    EXPECT_TRUE(log.Events.empty());

    log.AttachErrors(socket);
    socket.LookupHost("");
    // With OnError assigned the refusal is reported twice, so code that waits for the end of a
    // lookup still gets its event. Without it the exception is the only sign.
    EXPECT_EQ(log.Events, (Events{"Error", "DnsLookupDone 10022"}));
}

TEST(WSocketAddress, LocalAndPeerQueries) {
    TWSocket listener(nullptr), client(nullptr), server(nullptr);
    EXPECT_EQ(client.GetLocalPort(), "error");
    EXPECT_EQ(client.GetPeerName(), "error");
    sockaddr_in peer{};
    int length = sizeof peer;
    EXPECT_EQ(client.GetPeerSockAddr(peer, length), -1);

    ASSERT_TRUE(ConnectPair(listener, client, server));
    EXPECT_EQ(client.GetPeerName(), "127.0.0.1");
    EXPECT_EQ(server.GetPeerName(), "127.0.0.1");
    EXPECT_EQ(client.GetPeerSockAddr(peer, length), 0);
    // An accepted connection shares the local port of its listener, so the client's peer port, the
    // server's local port and the listener's local port all equal the port the client was given.
    // The client's own port is picked by the system, so it is only checked to exist.
    EXPECT_EQ(std::to_string(ntohs(peer.sin_port)), client.Port());
    EXPECT_EQ(server.GetLocalPort(), client.Port());
    EXPECT_EQ(listener.GetLocalPort(), client.Port());
    EXPECT_NE(client.GetLocalPort(), "error");

    client.Close();
    EXPECT_EQ(client.GetLocalPort(), "error");
}

} // namespace
