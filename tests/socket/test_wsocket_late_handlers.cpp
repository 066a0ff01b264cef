// A notification that finds no handler is kept and handed over, once, from
// the loop, when a handler is set later: the FTP client sets the handlers of
// a data connection after taking it over.
#include "SocketTestLoop.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace sockettest;

namespace {

using Events = std::vector<std::string>;

// Reads everything there is at each call and notes the calls.
void AttachReader(TCustomWSocket& socket, std::string& text, Events& events) {
    socket.OnDataAvailable = [&socket, &text, &events](TObject*, std::uint16_t error) {
        events.push_back("DataAvailable " + std::to_string(error));
        char buffer[8192];
        int got = 0;
        while ((got = socket.Receive(buffer, sizeof buffer)) > 0)
            text.append(buffer, static_cast<std::size_t>(got));
    };
}

void AttachCloseNote(TCustomWSocket& socket, Events& events) {
    socket.OnSessionClosed = [&events](TObject*, std::uint16_t error) {
        events.push_back("SessionClosed " + std::to_string(error));
    };
}

} // namespace

TEST(WSocketLateHandlers, BytesWithoutAReaderWaitForTheReaderSetLater) {
    PlainListener listener;
    TWSocket client(nullptr);
    UniqueFd peer = ConnectToPlainPeer(client, listener);
    ASSERT_GE(peer.Get(), 0);

    ASSERT_TRUE(WriteAll(peer.Get(), "early bytes"));
    ASSERT_TRUE(RunUntil([&] { return client.RcvdCount() == 11; }));
    RunFor(50);
    EXPECT_EQ(client.GetReadCount(), 0);

    std::string text;
    Events events;
    AttachReader(client, text, events);
    EXPECT_TRUE(events.empty()) << "delivered from the loop, not inside the assignment";
    ASSERT_TRUE(RunUntil([&] { return text == "early bytes"; }));
    RunFor(100);
    EXPECT_EQ(events, (Events{"DataAvailable 0"}));

    // Setting the handler again hands over nothing a second time.
    AttachReader(client, text, events);
    RunFor(100);
    EXPECT_EQ(events, (Events{"DataAvailable 0"}));
    EXPECT_EQ(client.GetState(), wsConnected);
}

TEST(WSocketLateHandlers, ACloseThatFoundNoHandlerIsHandedOverOnce) {
    struct Case {
        const char* name;
        std::string lastBytes; // sent by the peer just before it closes
    };
    for (const Case& c : {Case{"nothing left to read", ""}, Case{"the last bytes unread", "last words"}}) {
        SCOPED_TRACE(c.name);
        PlainListener listener;
        TWSocket client(nullptr);
        UniqueFd peer = ConnectToPlainPeer(client, listener);
        ASSERT_GE(peer.Get(), 0);
        if (!c.lastBytes.empty()) {
            ASSERT_TRUE(WriteAll(peer.Get(), c.lastBytes));
        }
        peer.Reset();
        Events events;
        std::string text;
        if (c.lastBytes.empty()) {
            // The connection ends at once; only its report waits.
            ASSERT_TRUE(RunUntil([&] { return client.GetState() == wsClosed; }));
            AttachCloseNote(client, events);
            AttachReader(client, text, events);
            EXPECT_TRUE(events.empty());
            ASSERT_TRUE(RunUntil([&] { return !events.empty(); }));
            RunFor(100);
            EXPECT_EQ(events, (Events{"SessionClosed 0"}));
        } else {
            // The handle stays open for the bytes: the close comes after them.
            ASSERT_TRUE(RunUntil([&] { return client.RcvdCount() == static_cast<int>(c.lastBytes.size()); }));
            RunFor(100);
            EXPECT_EQ(client.GetState(), wsConnected);
            AttachCloseNote(client, events);
            RunFor(50);
            EXPECT_TRUE(events.empty()) << "the close waits for the unread bytes";
            AttachReader(client, text, events);
            ASSERT_TRUE(RunUntil([&] { return client.GetState() == wsClosed; }));
            RunFor(100);
            EXPECT_EQ(text, c.lastBytes);
            ASSERT_FALSE(events.empty());
            EXPECT_EQ(events.front(), "DataAvailable 0");
            EXPECT_EQ(events.back(), "SessionClosed 0");
        }
        // Setting the handler again hands over nothing a second time.
        AttachCloseNote(client, events);
        RunFor(50);
        int closes = 0;
        for (const std::string& e : events)
            closes += e == "SessionClosed 0" ? 1 : 0;
        EXPECT_EQ(closes, 1);
        EXPECT_EQ(events.back(), "SessionClosed 0");
    }
}

TEST(WSocketLateHandlers, TheFirstDataSentOfATakenOverConnectionReachesAHandlerSetAfterDup) {
    TWSocket listener(nullptr), client(nullptr), server(nullptr);
    const std::uint16_t port = ListenOnLoopback(listener);
    ASSERT_NE(port, 0);
    bool accepted = false;
    listener.OnSessionAvailable = [&](TObject*, std::uint16_t) {
        server.Dup(listener.Accept());
        accepted = true;
    };
    ConnectTo(client, port);
    ASSERT_TRUE(RunUntil([&] { return accepted; }));
    RunFor(100); // the stack's first FD_WRITE finds no handler

    int sent = 0;
    server.OnDataSent = [&](TObject*, std::uint16_t error) {
        EXPECT_EQ(error, 0);
        ++sent;
    };
    ASSERT_TRUE(RunUntil([&] { return sent > 0; }));
    RunFor(100);
    EXPECT_EQ(sent, 1);
}

TEST(WSocketLateHandlers, ANewConnectionForgetsWhatTheOldOneKept) {
    PlainListener listener;
    TWSocket client(nullptr);
    UniqueFd first = ConnectToPlainPeer(client, listener);
    ASSERT_GE(first.Get(), 0);
    ASSERT_TRUE(WriteAll(first.Get(), "old"));
    first.Reset();
    ASSERT_TRUE(RunUntil([&] { return client.RcvdCount() == 3; }));
    client.Close();

    UniqueFd second = ConnectToPlainPeer(client, listener);
    ASSERT_GE(second.Get(), 0);
    Events events;
    std::string text;
    AttachCloseNote(client, events);
    AttachReader(client, text, events);
    RunFor(100);
    EXPECT_TRUE(events.empty());
    ASSERT_TRUE(WriteAll(second.Get(), "new"));
    ASSERT_TRUE(RunUntil([&] { return text == "new"; }));
}
