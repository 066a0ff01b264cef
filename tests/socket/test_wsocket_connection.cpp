// Connecting, listening, accepting, taking over and closing between socket
// objects on loopback; the events each step fires, in order; argument and state
// errors raised or handed to OnError; the socket library's start and stop.
#include "SocketTestLoop.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <vector>

using namespace sockettest;

namespace {

using Events = std::vector<std::string>;

TEST(WSocketConnection, ListenConnectAcceptAndDupFireTheirEventsInOrder) {
    // The same events are expected whether the listener is bound to loopback or to all addresses.
    for (const char* listenAddr : {"127.0.0.1", "0.0.0.0"}) {
        SCOPED_TRACE(listenAddr);
        // The logs come before the sockets so that they outlive them: a destructor that closes an
        // open socket still fires ChangeState.
        EventLog listenerLog, clientLog, serverLog;
        TWSocket listener(nullptr), client(nullptr), server(nullptr);
        listenerLog.Attach(listener);
        clientLog.Attach(client);
        serverLog.Attach(server);

        const std::uint16_t port = ListenOnLoopback(listener, listenAddr);
        ASSERT_NE(port, 0);
        EXPECT_EQ(listener.GetState(), wsListening);
        EXPECT_EQ(listener.GetLocalPort(), std::to_string(port));
        // Assigning the handler replaces the one in place, so it has to log the event itself.
        // Accept yields a bare handle, and Dup makes it the connection of the server object.
        listener.OnSessionAvailable = [&](TObject*, std::uint16_t error) {
            listenerLog.Add("SessionAvailable", error);
            server.Dup(listener.Accept());
        };
        ConnectTo(client, port);
        // Connect returns while the connection is still being made; its outcome arrives through
        // the loop.
        EXPECT_EQ(client.GetState(), wsConnecting);
        // Both sides are awaited, because the client can be connected before the listener's
        // handler has run.
        ASSERT_TRUE(RunUntil([&] { return clientLog.Has("DataSent 0") && serverLog.Has("DataSent 0"); }));

        // The numbers are socket states: 7 is wsClosed, 6 wsListening, 3 wsConnecting and 4
        // wsConnected. States 1 and 2 are passed through inside Connect and Listen.
        EXPECT_EQ(listenerLog.Events, (Events{"ChangeState 7->2", "ChangeState 2->6", "SessionAvailable 0"}));
        EXPECT_EQ(clientLog.Events, (Events{"ChangeState 7->1", "ChangeState 1->3", "ChangeState 3->4",
                                            "SessionConnected 0", "DataSent 0"}));
        // A take-over announces no session, only the first chance to send.
        EXPECT_EQ(serverLog.Events, (Events{"ChangeState 7->4", "DataSent 0"}));
        // Accept leaves the listener listening and writes the peer's address into it.
        EXPECT_EQ(listener.GetState(), wsListening);
        EXPECT_EQ(std::to_string(ntohs(listener.GetSockAddr().sin_port)), client.GetLocalPort());
        EXPECT_EQ(listener.GetSockAddr().sin_addr.s_addr, htonl(INADDR_LOOPBACK));

        clientLog.Clear();
        serverLog.Clear();
        client.Close();
        // The side that calls Close gets both events inside the call, the state change first. The
        // other side learns of it from the loop and gets them the other way round, so its
        // OnSessionClosed still runs in the connected state.
        EXPECT_EQ(clientLog.Events, (Events{"ChangeState 4->7", "SessionClosed 0"}));
        ASSERT_TRUE(RunUntil([&] { return server.GetState() == wsClosed; }));
        ASSERT_EQ(serverLog.Events.size(), 2u);
        EXPECT_EQ(serverLog.Events[0].rfind("SessionClosed ", 0), 0u); // 0, or a reset by the default linger
        EXPECT_EQ(serverLog.Events[1], "ChangeState 4->7");
    }
}

TEST(WSocketConnection, OneObjectListensThenTakesOverTheConnectionItAccepted) {
    EventLog log;
    TWSocket data(nullptr), client(nullptr);
    const std::uint16_t port = ListenOnLoopback(data);
    ASSERT_NE(port, 0);
    // Attached after the socket is listening, so the log begins with the arriving peer.
    log.Attach(data);
    data.OnSessionAvailable = [&](TObject*, std::uint16_t error) {
        log.Add("SessionAvailable", error);
        // The order matters. Accept must run while the listening handle is still open, Close then
        // gives that handle up, and Dup puts the accepted one in its place. Closing first would
        // leave nothing to accept from.
        const platform::SOCKET accepted = data.Accept();
        data.Close();
        data.Dup(accepted);
    };
    // Attached before the take-over: handlers stay in place through Close and Dup, so the data of
    // the new connection still reaches this collector.
    Collector atData, atClient;
    atData.Attach(data);
    atClient.Attach(client);
    ConnectTo(client, port);
    ASSERT_TRUE(RunUntil([&] { return log.Has("DataSent 0"); }));
    EXPECT_EQ(log.Events, (Events{"SessionAvailable 0", "ChangeState 6->7", "SessionClosed 0",
                                  "ChangeState 7->4", "DataSent 0"}));

    EXPECT_EQ(data.SendText("from the data socket"), 20);
    EXPECT_EQ(client.SendText("from the client"), 15);
    EXPECT_TRUE(RunUntil([&] { return atData.Text.size() >= 15 && atClient.Text.size() >= 20; }));
    EXPECT_EQ(atData.Text, "from the client");
    EXPECT_EQ(atClient.Text, "from the data socket");
}

TEST(WSocketConnection, RefusedConnectionReportsConnectedThenClosed) {
    const std::uint16_t port = RefusedPort();
    ASSERT_NE(port, 0);
    EventLog log;
    TWSocket client(nullptr);
    log.Attach(client);
    ConnectTo(client, port);
    ASSERT_TRUE(RunUntil([&] { return log.Has("SessionClosed 0"); }));
    // Leaves time for a repeated event, which the exact comparison below would show.
    RunFor(100);
    // A refused connection still passes through wsConnected, so a handler has to look at the error
    // of SessionConnected, here 10061, and not at the state. SessionClosed follows with 0, which
    // does not repeat the reason.
    EXPECT_EQ(log.Events, (Events{"ChangeState 7->1", "ChangeState 1->3", "ChangeState 3->4",
                                  "SessionConnected 10061", "ChangeState 4->7", "SessionClosed 0"}));
    EXPECT_EQ(client.GetState(), wsClosed);
    EXPECT_EQ(client.GetSocketHandle(), platform::INVALID_SOCKET);
}

TEST(WSocketConnection, ConnectOnAConnectedSocketIsRefusedAndLeavesTheConnectionAlone) {
    TWSocket listener(nullptr), client(nullptr), server(nullptr);
    ASSERT_TRUE(ConnectPair(listener, client, server));
    Collector received;
    received.Attach(server);

    // The refusal must come before Connect touches the open handle. The text sent afterwards shows
    // that the connection survived.
    EXPECT_EQ(RaisedText([&] { client.Connect(); }), "Connect: Socket already in use");
    EXPECT_EQ(client.GetState(), wsConnected);
    EXPECT_EQ(client.SendText("still there"), 11);
    EXPECT_TRUE(RunUntil([&] { return received.Text == "still there"; }));
}

// One operation that must be refused: how to set the socket up and call it,
// the text raised without OnError, and with OnError the result and LastError
// (0: not a socket-library error, LastError not checked).
struct RefusalCase {
    const char* name;
    // Returns what the operation returned, or 0 for one that returns nothing, which explains the 0
    // results in the table.
    std::function<int(TCustomWSocket&)> run;
    std::string text;
    int resultWithOnError;
    int lastError;
};

// An empty proto leaves the default alone; a blank one, " ", is written and makes the protocol
// unassigned. Without OnError the first refusal leaves by exception, so the return value matters
// only when a handler is attached.
int ConnectWith(TCustomWSocket& s, const std::string& proto, const std::string& addr,
                const std::string& port) {
    if (!proto.empty())
        s.SetProto(proto);
    s.SetAddr(addr);
    s.SetPort(port);
    s.Connect();
    return 0;
}

// Works like ConnectWith but hands back the result of Listen, which is -1 when the call is refused
// and OnError took the error.
int ListenWith(TCustomWSocket& s, const std::string& proto, const std::string& addr,
               const std::string& port) {
    if (!proto.empty())
        s.SetProto(proto);
    s.SetAddr(addr);
    s.SetPort(port);
    return s.Listen();
}

// One table serves both tests below, so a row states how the same call behaves with and without
// OnError. It also fixes the order of checks in Connect: with nothing written at all, the missing
// port is named before the missing address. The refusals of Connect carry no library error number,
// those of Listen carry 10022.
const std::vector<RefusalCase>& RefusalCases() {
    static const std::vector<RefusalCase> cases = {
        {"Connect, nothing written", [](TCustomWSocket& s) { return ConnectWith(s, "", "", ""); },
         "Connect: No Port Specified", 0, 0},
        {"Connect, Addr but no Port", [](TCustomWSocket& s) { return ConnectWith(s, "", "127.0.0.1", ""); },
         "Connect: No Port Specified", 0, 0},
        {"Connect, Port but no Addr", [](TCustomWSocket& s) { return ConnectWith(s, "", "", "21"); },
         "Connect: No IP Address Specified", 0, 0},
        {"Connect, blank Proto", [](TCustomWSocket& s) { return ConnectWith(s, " ", "127.0.0.1", "21"); },
         "Connect: No Protocol Specified", 0, 0},
        {"Listen, no Port", [](TCustomWSocket& s) { return ListenWith(s, "", "127.0.0.1", ""); },
         "Error 10022 in function listen: port not assigned\r\nInvalid argument", -1, 10022},
        {"Listen, blank Proto", [](TCustomWSocket& s) { return ListenWith(s, " ", "127.0.0.1", "0"); },
         "Error 10022 in function listen: protocol not assigned\r\nInvalid argument", -1, 10022},
        {"Listen, no Addr", [](TCustomWSocket& s) { return ListenWith(s, "", "", "0"); },
         "Error 10022 in function listen: address not assigned\r\nInvalid argument", -1, 10022},
        {"Accept, not listening", [](TCustomWSocket& s) { return static_cast<int>(s.Accept()); },
         "Error 10022 in function not a listening socket\r\nInvalid argument", -1, 10022},
        {"Dup of handle 0",
         [](TCustomWSocket& s) {
             // Handle 0 is refused just like INVALID_SOCKET, so Dup never takes it for a
             // connection.
             s.Dup(0);
             return 0;
         },
         "Error 10022 in function Dup\r\nInvalid argument", 0, 10022},
        {"Dup of INVALID_SOCKET",
         [](TCustomWSocket& s) {
             s.Dup(platform::INVALID_SOCKET);
             return 0;
         },
         "Error 10022 in function Dup\r\nInvalid argument", 0, 10022},
        {"Wait, neither MultiThreaded nor WaitCtrl",
         [](TCustomWSocket& s) { return s.Wait(1, wsConnected) ? 1 : 0; },
         "Error 11004 in function TWSocket.Wait\r\nNo Data", 0, 11004},
        {"ApplyLinger without a handle",
         [](TCustomWSocket& s) {
             s.ApplyLinger();
             return 0;
         },
         "Cannot set linger option at this time", 0, 0},
    };
    return cases;
}

TEST(WSocketConnection, RefusedOperationsRaiseWithoutOnError) {
    for (const RefusalCase& c : RefusalCases()) {
        SCOPED_TRACE(c.name);
        EventLog log;
        TWSocket socket(nullptr);
        log.Attach(socket);
        EXPECT_EQ(RaisedText([&] { c.run(socket); }), c.text);
        EXPECT_EQ(socket.GetState(), wsClosed);
        // Not even a state change may show: the refusal comes before the socket leaves wsClosed.
        EXPECT_TRUE(log.Events.empty());
    }
}

TEST(WSocketConnection, RefusedOperationsCallOnErrorInstead) {
    for (const RefusalCase& c : RefusalCases()) {
        SCOPED_TRACE(c.name);
        EventLog log;
        TWSocket socket(nullptr);
        log.Attach(socket);
        log.AttachErrors(socket);
        // No row expects 12345, so a result left unassigned by an exception cannot pass for a real
        // one.
        int result = 12345;
        EXPECT_EQ(RaisedText([&] { result = c.run(socket); }), "");
        EXPECT_EQ(result, c.resultWithOnError);
        // Exactly one report per refusal, with no further events from the operation.
        EXPECT_EQ(log.Events, Events{"Error"});
        EXPECT_EQ(socket.GetState(), wsClosed);
        if (c.lastError != 0) {
            EXPECT_EQ(socket.GetLastError(), c.lastError);
        }
    }
}

TEST(WSocketConnection, CloseOfAClosedSocketFiresNothing) {
    EventLog log;
    TWSocket socket(nullptr);
    log.Attach(socket);
    socket.Close();
    socket.AbortConnection();
    EXPECT_TRUE(log.Events.empty());

    TWSocket listener(nullptr), server(nullptr);
    ASSERT_TRUE(ConnectPair(listener, socket, server));
    socket.Close();
    // The log was attached during the connection and the first Close, so their events are cleared
    // before the second Close is judged.
    log.Clear();
    socket.Close();
    RunFor(50);
    EXPECT_TRUE(log.Events.empty());
}

TEST(WSocketConnection, CloseResetsTheConnectionSettings) {
    TWSocket listener(nullptr), client(nullptr), server(nullptr);
    // Each value differs from its default, so the checks after Close can tell a reset from a value
    // that was merely kept. "6" selects the same protocol as "tcp", yet reading "tcp" afterwards
    // shows that the text was reset too.
    client.SetProto("6");
    client.SetLingerOnOff(wsLingerOff);
    client.SetLingerTimeout(7);
    client.SetFlushTimeout(5);
    ASSERT_TRUE(ConnectPair(listener, client, server));
    const std::string port = client.Port();
    client.Close();

    EXPECT_EQ(client.GetLingerOnOff(), wsLingerOn);
    EXPECT_EQ(client.GetLingerTimeout(), 0);
    EXPECT_EQ(client.GetFlushTimeout(), 60);
    EXPECT_EQ(client.Proto(), "tcp");
    // The texts stay readable but no longer count as written.
    EXPECT_EQ(client.Addr(), "127.0.0.1");
    EXPECT_EQ(client.Port(), port);
    // Close clears the valid flags of port and address, so a reconnect needs both written again,
    // in any order, before Connect.
    EXPECT_EQ(RaisedText([&] { client.Connect(); }), "Connect: No Port Specified");
    // The text equals the stored one, yet must not be skipped as unchanged the way SetAddr skips
    // it on an open socket. Otherwise a closed socket could not go back to the same port.
    client.SetPort(port);
    EXPECT_EQ(RaisedText([&] { client.Connect(); }), "Connect: No IP Address Specified");

    // Writing the very same texts again makes them count.
    client.SetAddr("127.0.0.1");
    EXPECT_EQ(RaisedText([&] { client.Connect(); }), "");
    EXPECT_TRUE(RunUntil([&] { return client.GetState() == wsConnected; }));
}

TEST(WSocketConnection, AbortConnectionDiscardsQueuedDataAndClosesGracefully) {
    EventLog clientLog, serverLog;
    TWSocket listener(nullptr), server(nullptr);
    StalledSender client(nullptr);
    ASSERT_TRUE(ConnectPair(listener, client, server));
    clientLog.Attach(client);
    serverLog.Attach(server);
    Collector received;
    received.Attach(server);

    ASSERT_EQ(client.Send(std::string(5000, 'q').data(), 5000), 5000);
    // Queued data is split into blocks of 1514 bytes: three full ones hold 4542 of the 5000, and
    // the last 458 need a fourth.
    ASSERT_EQ(client.SendBufferBlockCount(), 4u);
    // Leaves a lookup pending, so that AbortConnection has one to cancel. Its 10004 is reported
    // before the state changes.
    client.LookupHost("localhost");
    // From here the client could send again, so if none of the data arrives it is because
    // AbortConnection dropped the queue.
    client.Stalled = false;
    client.AbortConnection();

    EXPECT_EQ(client.SendBufferBlockCount(), 0u);
    EXPECT_EQ(clientLog.Events, (Events{"DnsLookupDone 10004", "ChangeState 4->7", "SessionClosed 0"}));
    // The orderly close needs linger off, but the setting reads as the default again afterwards
    // because closing resets it.
    EXPECT_EQ(client.GetLingerOnOff(), wsLingerOn);
    ASSERT_TRUE(RunUntil([&] { return server.GetState() == wsClosed; }));
    // Linger off: the peer sees an orderly end, not a reset, and none of the data.
    EXPECT_EQ(serverLog.Events, (Events{"SessionClosed 0", "ChangeState 4->7"}));
    EXPECT_EQ(received.Text, "");
}

TEST(WSocketConnection, CloseAbortivelyResetsTheConnectionInsteadOfEndingIt) {
    EventLog clientLog;
    PlainListener listener;
    StalledSender client(nullptr);
    // The peer is a plain descriptor, so the result of recv shows directly how the stream ended.
    UniqueFd peer = ConnectToPlainPeer(client, listener);
    ASSERT_GE(peer.Get(), 0);
    clientLog.Attach(client);
    // Fills the queue, to show that CloseAbortively drops waiting data as well.
    ASSERT_EQ(client.Send(std::string(3000, 'q').data(), 3000), 3000);

    client.CloseAbortively();

    EXPECT_EQ(client.SendBufferBlockCount(), 0u);
    EXPECT_EQ(client.GetState(), wsClosed);
    EXPECT_EQ(clientLog.Events, (Events{"ChangeState 4->7", "SessionClosed 0"}));
    // The peer reads a reset, never the orderly end a complete stream has.
    pollfd ready{peer.Get(), POLLIN, 0};
    ASSERT_EQ(::poll(&ready, 1, 10000), 1);
    char byte = 0;
    // recv sets errno only when it fails, so an old value must not be mistaken for its answer. An
    // orderly end would return 0 here instead of -1.
    errno = 0;
    EXPECT_EQ(::recv(peer.Get(), &byte, 1, 0), -1);
    EXPECT_EQ(errno, ECONNRESET);
}

TEST(WSocketConnection, SessionClosedFiresOncePerConnection) {
    // Two ways to end up with a second SessionClosed: calling Close from inside the handler, and
    // calling it while the peer's notification still sits in the queue. Either way exactly one
    // SessionClosed and one state change may come out.
    for (const bool closeInHandler : {true, false}) {
        SCOPED_TRACE(closeInHandler ? "Close inside OnSessionClosed"
                                    : "Close before the notification is handled");
        EventLog log;
        TWSocket listener(nullptr), client(nullptr), server(nullptr);
        ASSERT_TRUE(ConnectPair(listener, client, server));
        log.Attach(client);
        if (closeInHandler) {
            // The state is still wsConnected when this runs, so the inner Close does the real work
            // and changes the state. It must not call this handler again, and once it returns the
            // outer close must find nothing left to do.
            client.OnSessionClosed = [&](TObject*, std::uint16_t error) {
                log.Add("SessionClosed", error);
                client.Close();
            };
        }
        // With the default linger the peer may see a reset and the event would carry its error.
        // Linger off gives the orderly end that the count of "SessionClosed 0" relies on.
        // ApplyLinger comes after the setting and before Close because it needs an open handle.
        server.SetLingerOnOff(wsLingerOff);
        server.ApplyLinger();
        server.Close();
        if (closeInHandler) {
            ASSERT_TRUE(RunUntil([&] { return client.GetState() == wsClosed; }));
        } else {
            // The close notification is queued, not yet handled, when we close.
            EXPECT_TRUE(platform::WaitMessage(10000));
            client.Close();
        }
        // Lets the loop handle what is still queued. A notification for the connection that was
        // just closed must be dropped here.
        RunFor(100);
        EXPECT_EQ(log.Count("SessionClosed 0"), 1);
        EXPECT_EQ(log.Count("ChangeState 4->7"), 1);
        EXPECT_EQ(log.Events.size(), 2u);
    }
}

TEST(WSocketConnection, CloseNotificationWhileConnectingIsIgnored) {
    EventLog log;
    TWSocket listener(nullptr), client(nullptr);
    const std::uint16_t port = ListenOnLoopback(listener);
    ASSERT_NE(port, 0);
    log.Attach(client);
    ConnectTo(client, port);
    // The posted close means something only while the connection is still being made, so this
    // state is a precondition of the test.
    ASSERT_EQ(client.GetState(), wsConnecting);
    // Queued ahead of the stack's own connect notification.
    ASSERT_TRUE(platform::PostMessage(
        client.GetWindowHandle(), WM_SOCKET_EVENT, static_cast<platform::WPARAM>(client.GetSocketHandle()),
        platform::MakeSelectLParam(platform::FD_CLOSE, platform::WSAECONNRESET)));
    // The loop handles the posted FD_CLOSE first. If it were obeyed, the log would show a close;
    // instead the usual events follow and the connection completes. The listener never calls
    // Accept, since the stack finishes the connection from its backlog.
    ASSERT_TRUE(RunUntil([&] { return log.Has("DataSent 0"); }));
    EXPECT_EQ(log.Events, (Events{"ChangeState 7->1", "ChangeState 1->3", "ChangeState 3->4",
                                  "SessionConnected 0", "DataSent 0"}));
    EXPECT_EQ(client.GetState(), wsConnected);
}

TEST(WSocketConnection, DestroyingAConnectedSocketClosesItWithoutSessionClosed) {
    EventLog clientLog, serverLog;
    TWSocket listener(nullptr), server(nullptr);
    {
        TWSocket client(nullptr);
        ASSERT_TRUE(ConnectPair(listener, client, server));
        clientLog.Attach(client);
        serverLog.Attach(server);
    }
    // The destructor closes the connection and still calls OnChangeState, so whatever that handler
    // captures must outlive the socket. OnSessionClosed is left out, unlike in an explicit Close.
    EXPECT_EQ(clientLog.Events, Events{"ChangeState 4->7"});
    EXPECT_TRUE(RunUntil([&] { return server.GetState() == wsClosed; }));
    // Only the state change is counted, as the error in the server's SessionClosed depends on how
    // the default linger ends the stream.
    EXPECT_EQ(serverLog.Count("ChangeState 4->7"), 1);
}

TEST(WSocketConnection, NotificationForAnotherHandleChangesNothing) {
    PlainListener peerListener;
    EventLog log;
    TWSocket client(nullptr);
    UniqueFd first = ConnectToPlainPeer(client, peerListener);
    ASSERT_GE(first.Get(), 0);
    // The handle of the first connection, kept as the sender named in a late message.
    const platform::SOCKET stale = client.GetSocketHandle();
    client.Close();
    UniqueFd second = ConnectToPlainPeer(client, peerListener);
    ASSERT_GE(second.Get(), 0);
    // Had the system given out the same handle value again, the posted message would be a genuine
    // one and the test would prove nothing.
    ASSERT_NE(client.GetSocketHandle(), stale);
    log.Attach(client);

    // Carries the five notifications together with an error, so a missing handle check in the
    // handling of any of them would show as an event or a closed socket.
    const long all = platform::FD_READ | platform::FD_WRITE | platform::FD_CONNECT | platform::FD_CLOSE |
                     platform::FD_ACCEPT;
    // The message names its handle in wParam. Messages of an old connection can still be queued
    // when the object has a new one, so the socket has to compare that handle with its own before
    // acting.
    ASSERT_TRUE(platform::PostMessage(client.GetWindowHandle(), WM_SOCKET_EVENT,
                                      static_cast<platform::WPARAM>(stale),
                                      platform::MakeSelectLParam(all, platform::WSAECONNRESET)));
    RunFor(100);
    EXPECT_TRUE(log.Events.empty());
    EXPECT_EQ(client.GetState(), wsConnected);

    // The connection still works both ways.
    Collector received;
    received.Attach(client);
    ASSERT_TRUE(WriteAll(second.Get(), "alive"));
    EXPECT_TRUE(RunUntil([&] { return received.Text == "alive"; }));
    EXPECT_EQ(client.SendText("ok"), 2);
    EXPECT_EQ(ReadPlain(second.Get(), 2), "ok");
}

TEST(WSocketConnection, PausedSocketIgnoresNotificationsUntilResumed) {
    EventLog log;
    TWSocket listener(nullptr), client(nullptr), server(nullptr);
    ASSERT_TRUE(ConnectPair(listener, client, server));
    log.Attach(client);
    Collector received;
    received.Attach(client);

    EXPECT_EQ(client.Pause(), 0);
    ASSERT_EQ(server.SendText("while paused"), 12);
    // The bytes reach the stack, yet nothing is announced.
    ASSERT_TRUE(RunUntil([&] { return client.RcvdCount() == 12; }));
    // Posted by hand, so it gets through whatever Pause has switched off in the stack. This shows
    // that the object itself ignores notifications while paused; the FD_CLOSE would otherwise end
    // the connection.
    ASSERT_TRUE(platform::PostMessage(client.GetWindowHandle(), WM_SOCKET_EVENT,
                                      static_cast<platform::WPARAM>(client.GetSocketHandle()),
                                      platform::MakeSelectLParam(platform::FD_CLOSE | platform::FD_READ, 0)));
    RunFor(100);
    EXPECT_EQ(received.Text, "");
    EXPECT_TRUE(log.Events.empty());
    EXPECT_EQ(client.GetState(), wsConnected);

    EXPECT_EQ(client.Resume(), 0);
    // The notifications during the pause were dropped, so Resume has to bring about a new one for
    // the bytes that already wait. Without it the text would stay unread until the peer sent more.
    EXPECT_TRUE(RunUntil([&] { return received.Text == "while paused"; }));
    EXPECT_EQ(client.GetState(), wsConnected);
}

TEST(WSocketConnection, ResumedListenerNoLongerAnnouncesPeers) {
    EventLog listenerLog, clientLog;
    TWSocket listener(nullptr), client(nullptr);
    const std::uint16_t port = ListenOnLoopback(listener);
    ASSERT_NE(port, 0);
    listenerLog.Attach(listener);
    clientLog.Attach(client);
    EXPECT_EQ(listener.Pause(), 0);
    EXPECT_EQ(listener.Resume(), 0);

    ConnectTo(client, port);
    // The stack completes the connection from its backlog.
    ASSERT_TRUE(RunUntil([&] { return clientLog.Has("SessionConnected 0"); }));
    // The client is connected by now, so a peer really is waiting in the backlog. The extra time
    // is for an announcement that would come late.
    RunFor(200);
    // After Pause and Resume the listener still reports wsListening, so the state does not tell
    // whether peers are being announced.
    EXPECT_FALSE(listenerLog.Has("SessionAvailable 0"));
    EXPECT_EQ(listener.GetState(), wsListening);
}

TEST(WSocketConnection, DatagramListenAndConnectAreConnectedAtOnce) {
    EventLog receiverLog, senderLog;
    TWSocket receiver(nullptr), sender(nullptr);
    receiverLog.Attach(receiver);
    senderLog.Attach(sender);

    receiver.SetProto("udp");
    const std::uint16_t port = ListenOnLoopback(receiver);
    ASSERT_NE(port, 0);
    // A datagram socket has no peer to wait for. Listen therefore goes on from 6 to 4 and fires
    // SessionConnected before it returns, and no loop has to run first.
    EXPECT_EQ(receiverLog.Events,
              (Events{"ChangeState 7->2", "ChangeState 2->6", "ChangeState 6->4", "SessionConnected 0"}));

    sender.SetProto("udp");
    ConnectTo(sender, port);
    // The sender skips state 3, as there is no handshake that could be pending.
    EXPECT_EQ(senderLog.Events, (Events{"ChangeState 7->1", "ChangeState 1->4", "SessionConnected 0"}));
    EXPECT_EQ(sender.GetState(), wsConnected);
    EXPECT_NE(sender.GetLocalPortNumber(), 0);

    std::string got;
    int fromPort = -1;
    // ReceiveFrom also fills in the sender's address, which a connected stream would not need. A
    // result of 0 or less stores nothing, so a notification without data leaves both variables
    // alone.
    receiver.OnDataAvailable = [&](TObject*, std::uint16_t) {
        char buffer[2048];
        sockaddr_in from{};
        int fromLength = sizeof from;
        const int n = receiver.ReceiveFrom(buffer, sizeof buffer, from, fromLength);
        if (n > 0) {
            got.append(buffer, static_cast<std::size_t>(n));
            fromPort = ntohs(from.sin_port);
        }
    };
    EXPECT_EQ(sender.SendText("datagram"), 8);
    ASSERT_TRUE(RunUntil([&] { return got == "datagram"; }));
    // Connecting gave the sender a local port of its own, and the datagram must carry exactly that
    // port.
    EXPECT_EQ(fromPort, sender.GetLocalPortNumber());
}

TEST(WSocketConnection, LastSocketStopsTheLibraryAndANewOneStartsIt) {
    // The count is shared by all sockets of the process, so this also requires that no earlier
    // test has left one alive.
    ASSERT_EQ(TCustomWSocket::SocketCount(), 0);
    {
        TWSocket first(nullptr);
        EXPECT_TRUE(TCustomWSocket::WinsockLoaded());
        EXPECT_EQ(TCustomWSocket::SocketCount(), 1);
        {
            TWSocket second(nullptr);
            EXPECT_EQ(TCustomWSocket::SocketCount(), 2);
        }
        EXPECT_EQ(TCustomWSocket::SocketCount(), 1);
        EXPECT_TRUE(TCustomWSocket::WinsockLoaded());
    }
    // The library stops when the count falls from 1 to 0. Going from 2 to 1 must leave it running,
    // as checked above.
    EXPECT_FALSE(TCustomWSocket::WinsockLoaded());
    EXPECT_EQ(TCustomWSocket::SocketCount(), 0);

    TWSocket again(nullptr);
    EXPECT_TRUE(TCustomWSocket::WinsockLoaded());
    EXPECT_EQ(TCustomWSocket::SocketCount(), 1);
    // The restarted library works: a lookup completes.
    std::vector<std::uint16_t> done;
    again.OnDnsLookupDone = [&](TObject*, std::uint16_t error) { done.push_back(error); };
    again.LookupHost("localhost");
    EXPECT_TRUE(RunUntil([&] { return !done.empty(); }));
    EXPECT_EQ(done, std::vector<std::uint16_t>{0});
}

TEST(WSocketConnection, WaitResults) {
    TWSocket listener(nullptr), client(nullptr);
    // The state is compared before the mode is: this socket is neither MultiThreaded nor has a
    // WaitCtrl, and for a state not yet reached the same call ends in error 11004.
    EXPECT_FALSE(client.Wait(10, wsClosed)); // already there: no wait, and false

    const std::uint16_t port = ListenOnLoopback(listener);
    ASSERT_NE(port, 0);
    // Makes Wait usable without a WaitCtrl.
    client.SetMultiThreaded(true);
    ConnectTo(client, port);
    // No loop is run here, so Wait itself has to let the connect notification through. True means
    // the state was reached during the wait.
    EXPECT_TRUE(client.Wait(10, wsConnected));
    EXPECT_EQ(client.GetState(), wsConnected);
    EXPECT_FALSE(client.Wait(1, wsListening)); // never comes: false after the time-out
    EXPECT_EQ(client.GetState(), wsConnected);
}

} // namespace
