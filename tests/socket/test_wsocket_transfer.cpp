// Sending through the block chain and receiving through OnDataAvailable on
// loopback connections: when OnDataSent fires, how Send lays out its blocks,
// large transfers through a stack that takes only part at a time, send errors,
// and how the end of a connection reaches the receiver.
#include "HiddenWindows.h"
#include "SocketTestLoop.h"

#include <gtest/gtest.h>

#include <csignal>
#include <stdexcept>
#include <string>
#include <vector>

using namespace sockettest;

namespace {

using Events = std::vector<std::string>;

// A byte depends only on its index, so a shorter pattern is a prefix of a longer one; the block
// layout test relies on this to continue a pattern across several sends. The i / 251 term shifts
// each stretch: byte 0 is 0, byte 256 is 1792 + 1, masked to 1.
std::string Pattern(std::size_t size) {
    std::string text(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        text[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return text;
}

// Counts what the stack accepts and how often it took less than offered.
class CountingSender : public TWSocket {
public:
    using TWSocket::TWSocket;
    // Of 1514 bytes offered, 600 taken adds 600 to Accepted and one to ShortOrRefused. A refusal
    // with a negative result changes only the second, so Accepted stays the exact number of bytes
    // the stack took.
    int SendRaw(const void* data, int length) override {
        const int sent = TWSocket::SendRaw(data, length);
        if (sent > 0)
            Accepted += sent;
        if (sent < length)
            ++ShortOrRefused;
        return sent;
    }
    long long Accepted = 0;
    int ShortOrRefused = 0;
};

// Needs an open handle, so the tests call it only once the connection stands.
bool SetBufferSize(TCustomWSocket& socket, int option, int size) {
    return platform::setsockopt(socket.GetSocketHandle(), SOL_SOCKET, option, &size, sizeof size) == 0;
}

// Posts by hand the message that tells a socket it may write, with error 0. The tests use it after
// clearing Stalled, so that the queued bytes go out without another Send.
bool PostWritable(TCustomWSocket& socket) {
    return platform::PostMessage(socket.GetWindowHandle(), WM_SOCKET_EVENT,
                                 static_cast<platform::WPARAM>(socket.GetSocketHandle()),
                                 platform::MakeSelectLParam(platform::FD_WRITE, 0));
}

TEST(WSocketTransfer, DataFlowsBothWays) {
    TWSocket listener(nullptr), client(nullptr), server(nullptr);
    ASSERT_TRUE(ConnectPair(listener, client, server));
    Collector atClient, atServer;
    atClient.Attach(client);
    atServer.Attach(server);

    EXPECT_EQ(client.SendText("ping"), 4);
    ASSERT_TRUE(RunUntil([&] { return atServer.Text.size() >= 4; }));
    EXPECT_EQ(server.SendText("pong!"), 5);
    ASSERT_TRUE(RunUntil([&] { return atClient.Text.size() >= 5; }));
    EXPECT_EQ(atServer.Text, "ping");
    EXPECT_EQ(atClient.Text, "pong!");
    // Each end counts what it has read itself: four bytes of "ping" at the server, five of "pong!"
    // at the client.
    EXPECT_EQ(server.GetReadCount(), 4);
    EXPECT_EQ(client.GetReadCount(), 5);
}

TEST(WSocketTransfer, DataSentFiresFromTheLoopAfterSendReturns) {
    EventLog log;
    TWSocket listener(nullptr), client(nullptr), server(nullptr);
    ASSERT_TRUE(ConnectPair(listener, client, server));
    Collector received;
    received.Attach(server);
    // Raised only around the Send call. A handler that ran within it would log a different text,
    // and the exact comparison at the end would fail.
    bool insideSend = false;
    client.OnDataSent = [&](TObject*, std::uint16_t error) {
        log.Add(insideSend ? "DataSent inside Send" : "DataSent", error);
    };

    const std::string block = Pattern(1024);
    insideSend = true;
    const int result = client.Send(block.data(), 1024);
    insideSend = false;
    EXPECT_EQ(result, 1024);
    EXPECT_TRUE(log.Events.empty());
    ASSERT_TRUE(RunUntil([&] { return received.Text.size() >= 1024 && log.Has("DataSent 0"); }));
    // Both the data and the event are in; the extra time is for a second DataSent, which must not
    // come.
    RunFor(100);
    EXPECT_EQ(log.Events, Events{"DataSent 0"});
    EXPECT_EQ(received.Text, block);
}

// The sizes passed to successive Send calls, and the bytes expected in each block of the chain
// afterwards, front to back.
struct LayoutCase {
    std::vector<int> sends;
    std::vector<std::int32_t> filled;
};

TEST(WSocketTransfer, SendQueuesBytesInBlocksOf1514) {
    // 5000 is three full blocks, 4542 bytes, and 458 more. Two sends of 1000 make 2000, which is
    // 1514 and 486, not two blocks of 1000. A Send of nothing adds no block.
    const std::vector<LayoutCase> cases = {
        {{5000}, {1514, 1514, 1514, 458}},
        {{1514}, {1514}},
        {{1515}, {1514, 1}},
        {{1000, 1000}, {1514, 486}}, // the second Send fills up the partly filled block first
        {{0}, {}},
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.sends));
        EventLog log;
        Collector received;
        TWSocket listener(nullptr), server(nullptr);
        // Takes nothing while stalled, so the whole chain can be looked at before a byte has left.
        StalledSender client(nullptr);
        ASSERT_TRUE(ConnectPair(listener, client, server));
        std::string sent;
        for (int size : c.sends) {
            // Each part goes on where the last one stopped: the second 1000 bytes are
            // Pattern(2000) from index 1000. Parts swapped or repeated on the way would then
            // differ from the expected text.
            const std::string part =
                Pattern(static_cast<std::size_t>(size) + sent.size()).substr(sent.size());
            EXPECT_EQ(client.Send(part.data(), size), size);
            sent += part;
        }
        std::vector<std::int32_t> filled;
        for (const auto& block : client.GetSendBuffers()) {
            EXPECT_EQ(block->Capacity, 1514);
            EXPECT_EQ(block->Consumed, 0);
            filled.push_back(block->Filled);
        }
        EXPECT_EQ(filled, c.filled);
        // The case of a single empty Send ends here; it has no bytes to drain and no DataSent to
        // wait for.
        if (sent.empty())
            continue;

        // Once the stack takes bytes again, the chain drains in order and one
        // empty block stays for the next Send.
        log.Attach(client);
        received.Attach(server);
        // Cleared before the message is posted, so that the handling of that message already finds
        // a stack that takes bytes.
        client.Stalled = false;
        ASSERT_TRUE(PostWritable(client));
        ASSERT_TRUE(RunUntil([&] { return received.Text.size() >= sent.size() && log.Has("DataSent 0"); }));
        EXPECT_EQ(received.Text, sent);
        EXPECT_EQ(client.SendBufferBlockCount(), 1u);
        EXPECT_TRUE(client.GetSendQueueEmpty());
    }
}

TEST(WSocketTransfer, LargeTransferArrivesWholeAndDataSentWaitsForTheLastByte) {
    constexpr std::size_t kSize = 8u << 20;
    TWSocket listener(nullptr), server(nullptr);
    CountingSender client(nullptr);
    ASSERT_TRUE(ConnectPair(listener, client, server));
    ASSERT_TRUE(SetBufferSize(client, SO_SNDBUF, 32 * 1024));
    ASSERT_TRUE(SetBufferSize(server, SO_RCVBUF, 32 * 1024));
    Collector received;
    received.Attach(server);
    // Keeps the bytes accepted so far at each OnDataSent. One entry equal to the full size shows
    // two things at once: the event came a single time, and not before the last byte was taken.
    std::vector<long long> acceptedWhenSent;
    client.OnDataSent = [&](TObject*, std::uint16_t) { acceptedWhenSent.push_back(client.Accepted); };

    const std::string data = Pattern(kSize);
    EXPECT_EQ(client.Send(data.data(), static_cast<int>(kSize)), static_cast<int>(kSize));
    // Send has returned the full length, yet most of the 8 MiB is still queued and nothing may be
    // announced.
    EXPECT_TRUE(acceptedWhenSent.empty());
    ASSERT_TRUE(RunUntil([&] { return received.Text.size() >= kSize && !acceptedWhenSent.empty(); }, 120000));
    RunFor(100);

    EXPECT_GT(client.ShortOrRefused, 0); // the stack really did take only part at a time
    EXPECT_EQ(acceptedWhenSent, std::vector<long long>{static_cast<long long>(kSize)});
    // The length is checked first and the contents as a plain true or false, so that a mismatch
    // does not print 8 MiB.
    ASSERT_EQ(received.Text.size(), kSize);
    EXPECT_TRUE(received.Text == data);
    EXPECT_EQ(server.GetReadCount(), static_cast<std::int32_t>(kSize));
}

TEST(WSocketTransfer, SendWhileConnectingReportsNotConnectedAndCloses) {
    for (const bool withOnError : {false, true}) {
        SCOPED_TRACE(withOnError ? "with OnError" : "without OnError");
        PlainListener peer;
        EventLog log;
        TWSocket client(nullptr);
        log.Attach(client);
        if (withOnError)
            log.AttachErrors(client);
        // The loop does not run between this call and the Send below, so the connection is still
        // on its way when the Send is made.
        ConnectTo(client, peer.Port());
        ASSERT_EQ(client.GetState(), wsConnecting);
        // Drops what Connect itself logged; from here on the log holds only the effects of the
        // early Send.
        log.Clear();

        int result = 0;
        // Without OnError the call throws and result is never assigned, so only the round with the
        // handler checks it. There the text stays empty and the failure shows as -1.
        const std::string raised = RaisedText([&] { result = client.SendText("early"); });
        if (withOnError) {
            EXPECT_EQ(raised, "");
            EXPECT_EQ(result, -1);
            // The socket is already closed when OnError hears of the failure: the state change is
            // logged first.
            EXPECT_EQ(log.Events, (Events{"ChangeState wsConnecting->wsClosed", "Error"}));
        } else {
            EXPECT_EQ(raised, "Error 10057 in function Send\r\nSocket is not connected");
            EXPECT_EQ(log.Events, Events{"ChangeState wsConnecting->wsClosed"});
        }
        EXPECT_EQ(client.GetLastError(), 10057);
        EXPECT_EQ(client.GetState(), wsClosed);
        EXPECT_EQ(client.GetSocketHandle(), platform::INVALID_SOCKET);
        // Gives a connection that was under way the chance to complete; it must no longer be
        // reported to the closed socket.
        RunFor(50);
        EXPECT_FALSE(log.Has("SessionConnected 0"));
    }
}

TEST(WSocketTransfer, SendFlagsAcceptOnlyTheirTwoValues) {
    EventLog log;
    TWSocket socket(nullptr);
    EXPECT_EQ(socket.GetSendFlags(), wsSendNormal);
    // Urgent is set first because it differs from the initial value: a refused value that fell
    // back to normal would be noticed in the checks below.
    socket.SetSendFlags(wsSendUrgent);
    EXPECT_EQ(socket.GetSendFlags(), wsSendUrgent);
    EXPECT_EQ(RaisedText([&] { socket.SetSendFlags(2); }), "Invalid SendFlags");
    EXPECT_EQ(socket.GetSendFlags(), wsSendUrgent);
    // With a handler assigned the same refusal is reported as an event instead of an exception,
    // and the old value stays again.
    log.AttachErrors(socket);
    socket.SetSendFlags(-1);
    EXPECT_EQ(log.Events, Events{"Error"});
    EXPECT_EQ(socket.GetSendFlags(), wsSendUrgent);
    socket.SetSendFlags(wsSendNormal);
    EXPECT_EQ(socket.GetSendFlags(), wsSendNormal);
}

TEST(WSocketTransfer, UrgentFlagAppliesToBytesAlreadyQueued) {
    PlainListener listener;
    StalledSender client(nullptr);
    UniqueFd peer = ConnectToPlainPeer(client, listener);
    ASSERT_GE(peer.Get(), 0);
    ASSERT_EQ(client.SendText("abc"), 3); // queued with normal flags
    // The flags count when the bytes leave, not when they are queued, so the change still reaches
    // "abc".
    client.SetSendFlags(wsSendUrgent);
    client.Stalled = false;
    ASSERT_TRUE(PostWritable(client));
    ASSERT_TRUE(RunUntil([&] { return client.GetSendQueueEmpty(); }));

    // Out of band, the last byte of the send is the urgent one.
    pollfd urgent{peer.Get(), POLLPRI, 0};
    // POLLPRI waits for urgent data, for at most ten seconds. Had the bytes gone out with normal
    // flags, this would time out and return 0.
    ASSERT_EQ(::poll(&urgent, 1, 10000), 1);
    char mark = 0;
    ASSERT_EQ(::recv(peer.Get(), &mark, 1, MSG_OOB), 1);
    EXPECT_EQ(mark, 'c');
    // The urgent byte is held outside the normal stream, so only the two bytes before it are left
    // to read here.
    EXPECT_EQ(ReadPlain(peer.Get(), 2), "ab");
}

TEST(WSocketTransfer, SendOfNothingOnAFreshConnectionLeavesDataSentSilent) {
    EventLog log;
    TWSocket listener(nullptr), client(nullptr), server(nullptr);
    ASSERT_TRUE(ConnectPair(listener, client, server));
    log.Attach(client);
    Collector received;
    received.Attach(server);

    EXPECT_EQ(client.Send("", 0), 0);
    RunFor(200);
    EXPECT_TRUE(log.Events.empty());
    // After a Send of nothing the queue does not report itself empty, although no byte waits. The
    // Flush test below covers this state on its own, since a wait for that answer alone would not
    // end.
    EXPECT_FALSE(client.GetSendQueueEmpty());

    // A later Send with data is announced once it has all left.
    EXPECT_EQ(client.SendText("x"), 1);
    ASSERT_TRUE(RunUntil([&] { return received.Text == "x" && log.Has("DataSent 0"); }));
    RunFor(50);
    // A single event for both sends: the empty one is not announced late together with the "x".
    EXPECT_EQ(log.Events, Events{"DataSent 0"});
}

TEST(WSocketTransfer, FlushWithNothingQueuedReturnsAtOnce) {
    for (const bool sendNothingFirst : {false, true}) {
        SCOPED_TRACE(sendNothingFirst ? "after a Send of nothing" : "fresh connection");
        TWSocket listener(nullptr), client(nullptr), server(nullptr);
        ASSERT_TRUE(ConnectPair(listener, client, server));
        client.SetMultiThreaded(true);
        if (sendNothingFirst) {
            ASSERT_EQ(client.Send("", 0), 0);
        }

        // Handled only if Flush runs the loop; it then ends the wait by
        // sending a byte, so that a Flush that waits shows without hanging.
        bool ranInsideFlush = false;
        const platform::HWND marker = platform::AllocateHWnd([&](platform::TMessage&) {
            ranInsideFlush = true;
            client.SendText("!");
        });
        // The message is in the queue before Flush starts, so any turn of the loop inside Flush
        // would reach the marker.
        ASSERT_TRUE(platform::PostMessage(marker, platform::WM_USER, 0, 0));
        client.Flush();
        EXPECT_FALSE(ranInsideFlush) << "Flush waited although nothing was queued";
        EXPECT_EQ(client.GetState(), wsConnected);
        // The marker's message is still waiting after a Flush that did not run the loop. It is
        // handled here, while the window and the variables its handler refers to still exist.
        RunFor(50);
        platform::DeallocateHWnd(marker);
    }
}

TEST(WSocketTransfer, FlushWaitsUntilTheChainIsEmpty) {
    TWSocket listener(nullptr), server(nullptr);
    CountingSender client(nullptr);
    ASSERT_TRUE(ConnectPair(listener, client, server));
    client.SetMultiThreaded(true);
    ASSERT_TRUE(SetBufferSize(client, SO_SNDBUF, 32 * 1024));
    Collector received;
    received.Attach(server);
    const std::string data = Pattern(2u << 20);
    ASSERT_EQ(client.Send(data.data(), static_cast<int>(data.size())), static_cast<int>(data.size()));
    // With a 32 KiB send buffer, 2 MiB cannot leave at once. Without this check a Flush that did
    // not wait at all could pass.
    ASSERT_FALSE(client.GetSendQueueEmpty());
    client.Flush(); // the receiver runs inside it
    EXPECT_TRUE(client.GetSendQueueEmpty());
    // An empty chain means that the stack has taken every byte, not that the receiver has read
    // them; that is why the loop runs once more below.
    EXPECT_EQ(client.Accepted, static_cast<long long>(data.size()));
    ASSERT_TRUE(RunUntil([&] { return received.Text.size() >= data.size(); }));
    EXPECT_TRUE(received.Text == data);
}

TEST(WSocketTransfer, DatagramsAreCutAtBlockBorders) {
    TWSocket receiver(nullptr), sender(nullptr);
    // The protocol is set before the socket opens, on both sides.
    receiver.SetProto("udp");
    const std::uint16_t port = ListenOnLoopback(receiver);
    ASSERT_NE(port, 0);
    sender.SetProto("udp");
    ConnectTo(sender, port);
    // Connected without any run of the loop: connecting a datagram socket only fixes the peer's
    // address and exchanges nothing.
    ASSERT_EQ(sender.GetState(), wsConnected);

    std::vector<int> sizes;
    std::string text;
    // One call takes one datagram. The buffer of 4096 is larger than a block, so n is the full
    // size of the datagram and sizes shows where the data was cut.
    receiver.OnDataAvailable = [&](TObject*, std::uint16_t) {
        char buffer[4096];
        sockaddr_in from{};
        int fromLength = sizeof from;
        const int n = receiver.ReceiveFrom(buffer, sizeof buffer, from, fromLength);
        if (n > 0) {
            sizes.push_back(n);
            text.append(buffer, static_cast<std::size_t>(n));
        }
    };
    const std::string data = Pattern(3000);
    EXPECT_EQ(sender.Send(data.data(), 3000), 3000);
    ASSERT_TRUE(RunUntil([&] { return text.size() >= data.size(); }));
    // 3000 bytes leave as 1514 and 1486. A message larger than one block therefore does not arrive
    // as one datagram.
    EXPECT_EQ(sizes, (std::vector<int>{1514, 1486}));
    EXPECT_TRUE(text == data);
}

TEST(WSocketTransfer, PeerCloseDeliversTheLastBytesThenEndsTheSessionOnce) {
    for (const bool closeLater : {false, true}) {
        SCOPED_TRACE(closeLater ? "peer closes after the bytes were taken" : "peer sends and closes at once");
        PlainListener listener;
        EventLog log;
        TWSocket client(nullptr);
        UniqueFd peer = ConnectToPlainPeer(client, listener);
        ASSERT_GE(peer.Get(), 0);
        log.Attach(client);
        std::string text;
        // Reads at most 1024 bytes a call and logs any result that brings no data, so that the end
        // of the stream becomes visible among the events.
        client.OnDataAvailable = [&](TObject*, std::uint16_t) {
            char buffer[1024];
            const int got = client.Receive(buffer, sizeof buffer);
            if (got > 0)
                text.append(buffer, static_cast<std::size_t>(got));
            else
                log.Add("Receive " + std::to_string(got));
        };

        const std::string last = Pattern(100000);
        ASSERT_TRUE(WriteAll(peer.Get(), last));
        // Waiting here separates the last bytes from the close. In the other round the close can
        // arrive while most of the 100000 bytes are still unread, and none may be lost.
        if (closeLater) {
            ASSERT_TRUE(RunUntil([&] { return text.size() >= last.size(); }));
        }
        peer.Reset();
        ASSERT_TRUE(RunUntil([&] { return client.GetState() == wsClosed; }));
        RunFor(100);

        EXPECT_TRUE(text == last);
        EXPECT_EQ(log.Count("SessionClosed 0"), 1);
        ASSERT_GE(log.Events.size(), 2u);
        // The order is fixed in both rounds: the session end is reported first, then the change to
        // closed, and nothing follows.
        EXPECT_EQ(log.Events[log.Events.size() - 2], "SessionClosed 0");
        EXPECT_EQ(log.Events.back(), "ChangeState wsConnected->wsClosed");
        if (closeLater) {
            // Only in this round is the full list known: all bytes are taken, so the close shows
            // as one read of 0. In the other round the test leaves open whether such reads occur.
            EXPECT_EQ(log.Events,
                      (Events{"Receive 0", "SessionClosed 0", "ChangeState wsConnected->wsClosed"}));
        }
    }
}

// A read notification calls the reader a bounded number of times while bytes
// keep waiting; the rest is announced again through the loop. So a message
// posted meanwhile (a window's input, a timer) is handled long before a fast
// stream is read to its end, and no byte is lost or read twice.
TEST(WSocketTransfer, AReadNotificationLetsOtherMessagesInWhileBytesKeepWaiting) {
    PlainListener listener;
    TWSocket client(nullptr);
    UniqueFd peer = ConnectToPlainPeer(client, listener);
    ASSERT_GE(peer.Get(), 0);
    // With 1024 bytes a read this takes at least 98 calls, enough to tell a bounded run of calls
    // from one that reads it all.
    const std::string sent = Pattern(100000);
    ASSERT_TRUE(WriteAll(peer.Get(), sent));

    int calls = 0;
    int callsWhenHandled = 0;
    const platform::HWND other =
        platform::AllocateHWnd([&](platform::TMessage&) { callsWhenHandled = calls; });
    std::string text;
    client.OnDataAvailable = [&](TObject*, std::uint16_t) {
        // Posted from inside the first read, so the message joins the queue while nearly all of
        // the stream still waits.
        if (++calls == 1)
            platform::PostMessage(other, platform::WM_USER + 7, 0, 0);
        char buffer[1024];
        const int got = client.Receive(buffer, sizeof buffer);
        if (got > 0)
            text.append(buffer, static_cast<std::size_t>(got));
    };
    ASSERT_TRUE(RunUntil([&] { return text.size() >= sent.size(); }));
    platform::DeallocateHWnd(other);

    EXPECT_TRUE(text == sent);
    // The count is raised before the message is posted, so a handled message records at least 1
    // and a 0 can only mean it never ran.
    ASSERT_GT(callsWhenHandled, 0) << "the posted message was never handled";
    // With 98 calls in all, the message has to be handled before the 49th.
    EXPECT_LT(callsWhenHandled, calls / 2) << "the reader kept the loop until the stream was read";
}

TEST(WSocketTransfer, HandlerThatClosesOnTheLastBytesEndsTheSessionOnce) {
    PlainListener listener;
    EventLog log;
    TWSocket client(nullptr);
    UniqueFd peer = ConnectToPlainPeer(client, listener);
    ASSERT_GE(peer.Get(), 0);
    log.Attach(client);
    std::size_t received = 0;
    client.OnDataAvailable = [&](TObject*, std::uint16_t) {
        char buffer[64];
        const int got = client.Receive(buffer, sizeof buffer);
        if (got > 0)
            received += static_cast<std::size_t>(got);
        else
            client.Close(); // the end of the stream: close from inside the handler
    };
    ASSERT_TRUE(WriteAll(peer.Get(), "bye"));
    // The three bytes are read before the peer closes, so the read that returns nothing comes in a
    // later call and Close runs from there.
    ASSERT_TRUE(RunUntil([&] { return received == 3; }));
    peer.Reset();
    ASSERT_TRUE(RunUntil([&] { return client.GetState() == wsClosed; }));
    RunFor(100);
    // Two causes meet here, the handler's own Close and the end sent by the peer; the session end
    // must still be reported only once.
    EXPECT_EQ(log.Count("SessionClosed 0"), 1);
}

TEST(WSocketTransfer, PeerResetWhileSendingGivesAnErrorNotASignal) {
    std::signal(SIGPIPE, SIG_DFL); // a SIGPIPE would end the test program
    PlainListener listener;
    EventLog log;
    TWSocket client(nullptr);
    UniqueFd peer = ConnectToPlainPeer(client, listener);
    ASSERT_GE(peer.Get(), 0);
    ASSERT_TRUE(SetBufferSize(client, SO_SNDBUF, 32 * 1024));
    log.Attach(client);
    log.AttachErrors(client);

    const std::string data = Pattern(4u << 20);
    ASSERT_EQ(client.Send(data.data(), static_cast<int>(data.size())), static_cast<int>(data.size()));
    // The reset has to strike while bytes are queued. 4 MiB against a 32 KiB buffer ensures that
    // some are left.
    ASSERT_FALSE(client.GetSendQueueEmpty());
    // On with zero seconds: closing the peer then resets the connection instead of ending it in
    // order.
    const linger reset{1, 0};
    ASSERT_EQ(::setsockopt(peer.Get(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset), 0);
    peer.Reset();

    ASSERT_TRUE(RunUntil([&] { return client.GetState() == wsClosed; }));
    RunFor(100);
    // With bytes still unsent, the end must not look like an orderly close with error 0.
    EXPECT_FALSE(log.Has("SessionClosed 0"));
    EXPECT_LE(log.Count("SessionClosed 10054"), 1);
    // The reset may be noticed in two ways: as a close with 10054, or by a send that fails and
    // goes to OnError. Which comes first depends on timing, so either one is accepted.
    const bool closedWithError = log.Has("SessionClosed 10054");
    const bool reported = log.Has("Error") && client.GetLastError() != 0;
    EXPECT_TRUE(closedWithError || reported) << testing::PrintToString(log.Events);
}

TEST(WSocketTransfer, AThrowingDataHandlerIsCalledAgainOnTheNextArrival) {
    PlainListener listener;
    TWSocket client(nullptr);
    UniqueFd peer = ConnectToPlainPeer(client, listener);
    ASSERT_GE(peer.Get(), 0);
    std::string text;
    int calls = 0;
    client.OnDataAvailable = [&](TObject*, std::uint16_t) {
        ++calls;
        // Three bytes hold all of "abc", so the first call leaves nothing unread when it throws;
        // the next call can only come from new data. The five bytes of "defgh" then need at least
        // two reads.
        char buffer[3];
        const int got = client.Receive(buffer, sizeof buffer);
        if (got > 0)
            text.append(buffer, static_cast<std::size_t>(got));
        // Thrown after the bytes are stored, so the text is complete even though the handler
        // fails.
        if (calls == 1)
            throw std::runtime_error("handler failed");
    };

    ASSERT_TRUE(WriteAll(peer.Get(), "abc"));
    ASSERT_TRUE(RunUntil([&] { return calls >= 1; })); // the exception does not leave the loop
    EXPECT_EQ(text, "abc");
    ASSERT_TRUE(WriteAll(peer.Get(), "defgh"));
    ASSERT_TRUE(RunUntil([&] { return text.size() >= 8; }));
    EXPECT_EQ(text, "abcdefgh");
    EXPECT_GE(calls, 2);
    // The exception costs neither the connection nor the handler.
    EXPECT_EQ(client.GetState(), wsConnected);
}

TEST(WSocketTransfer, RcvdCountWithoutAHandleReportsNotASocket) {
    EventLog log;
    TWSocket socket(nullptr);
    // The socket was never opened. Without OnError the failed count is thrown; with it, the call
    // returns -1 and the error can be read from GetLastError.
    EXPECT_EQ(RaisedText([&] { socket.RcvdCount(); }),
              "Error 10038 in function ioctlSocket\r\nSocket operation on non-socket");
    log.AttachErrors(socket);
    EXPECT_EQ(socket.RcvdCount(), -1);
    EXPECT_EQ(socket.GetLastError(), 10038);
    // Only the error is logged: a failed count does not change the state.
    EXPECT_EQ(log.Events, Events{"Error"});
}

} // namespace
