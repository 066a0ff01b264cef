// Line mode: ReadLine collecting a line byte by byte from a plain loopback
// peer, with its 254-character limit, time-outs that keep the partial line, and
// the refusal when there is no way to wait.
#include "SocketTestLoop.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace sockettest;

namespace {

using Events = std::vector<std::string>;

// Runs of 26 capitals and 26 small letters alternate, so a line cut at the wrong place shows:
// index 253 gives 't' and index 254, the first one past the limit, gives 'u'.
std::string Letters(std::size_t count) {
    std::string text(count, ' ');
    for (std::size_t i = 0; i < count; ++i)
        text[i] = static_cast<char>('A' + i % 26 + (i / 26 % 2) * ('a' - 'A'));
    return text;
}

// Waits, without running the loop, until the stack holds the bytes: a
// notification handled before ReadLine runs would take them out of line mode.
bool WaitForWaitingBytes(TCustomWSocket& socket, int count) {
    // The unsigned difference stays right even when the tick counter wraps past zero during the
    // wait.
    const std::uint32_t start = platform::GetTickCount();
    while (socket.RcvdCount() < count) {
        if (platform::GetTickCount() - start > 10000)
            return false;
        platform::Sleep(2);
    }
    return true;
}

class WSocketLines : public testing::Test {
protected:
    void SetUp() override {
        // ReadLine needs this to be able to wait; with it off, the call is refused, as the last
        // test here shows.
        client.SetMultiThreaded(true);
        log.Attach(client);
        peer = ConnectToPlainPeer(client, listener);
        ASSERT_GE(peer.Get(), 0);
        // Connecting has already logged events; dropping them lets the tests count only their own.
        log.Clear();
    }

    // Members are destroyed in reverse order, so the log outlives the client attached to it.
    EventLog log;
    PlainListener listener;
    TWSocket client{nullptr};
    UniqueFd peer;
};

struct LineCase {
    const char* name;
    std::string sent;
    std::vector<std::string> lines;
    // Expected number of LineTooLong events over all reads of the case together.
    int tooLong;
};

TEST_F(WSocketLines, LinesEndAtLineFeedDropCarriageReturnsAndStopAt254) {
    // 300 letters come back as 254 and then 46. With exactly 254 the limit is reached before the
    // CR LF is read, so the next call finds only the line end and returns an empty line.
    const std::string long300 = Letters(300);
    const std::vector<LineCase> cases = {
        {"CR LF", "abc\r\n", {"abc"}, 0},
        {"LF alone", "abc\n", {"abc"}, 0},
        {"CR inside the line", "a\rb\rc\n", {"abc"}, 0},
        {"empty line", "\r\n", {""}, 0},
        {"300 characters", long300 + "\r\n", {long300.substr(0, 254), long300.substr(254)}, 1},
        {"exactly 254 characters", Letters(254) + "\r\n", {Letters(254), ""}, 1},
        {"253 characters", Letters(253) + "\r\n", {Letters(253)}, 0},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.name);
        log.Clear();
        ASSERT_TRUE(WriteAll(peer.Get(), c.sent));
        ASSERT_TRUE(WaitForWaitingBytes(client, static_cast<int>(c.sent.size())));
        for (const std::string& expected : c.lines) {
            // A marker text, so the empty-line case proves that ReadLine really assigned the
            // result.
            std::string line = "not written";
            client.ReadLine(10, line);
            EXPECT_EQ(line, expected);
        }
        EXPECT_EQ(log.Count("LineTooLong"), c.tooLong);
        EXPECT_EQ(client.RcvdCount(), 0);
    }
    EXPECT_EQ(client.GetState(), wsConnected);
}

TEST_F(WSocketLines, TimedOutReadLineKeepsThePartialLineForTheNextCall) {
    ASSERT_TRUE(WriteAll(peer.Get(), "part"));
    std::string line;
    client.ReadLine(1, line);
    EXPECT_EQ(line, "part");

    ASSERT_TRUE(WriteAll(peer.Get(), "ial\r\n"));
    client.ReadLine(10, line);
    EXPECT_EQ(line, "partial");
    // Line ends count as read although they are dropped from the text: 4 bytes for "part" and 5
    // for "ial" with CR LF.
    EXPECT_EQ(client.GetReadCount(), 9);
}

TEST_F(WSocketLines, PeerCloseEndsTheLineAndTheConnection) {
    ASSERT_TRUE(WriteAll(peer.Get(), "unfinished"));
    peer.Reset();
    std::string line;
    client.ReadLine(10, line);
    EXPECT_EQ(line, "unfinished");
    EXPECT_EQ(client.GetState(), wsClosed);
    EXPECT_EQ(log.Count("SessionClosed 0"), 1);
}

TEST_F(WSocketLines, WaitsWithoutAWayToWaitAreRefusedAndTouchNothing) {
    client.SetMultiThreaded(false);
    ASSERT_TRUE(WriteAll(peer.Get(), "abc\n"));
    // With all four bytes known to be waiting, the later count of 4 proves that the refused calls
    // read nothing.
    ASSERT_TRUE(WaitForWaitingBytes(client, 4));

    std::string line = "untouched";
    EXPECT_EQ(RaisedText([&] { client.ReadLine(1, line); }), "No wait object assigned");
    EXPECT_EQ(RaisedText([&] { client.Flush(); }), "No wait object assigned");
    // From here on a refusal is logged as "Error" instead of being raised, one entry for each of
    // the two calls.
    log.AttachErrors(client);
    client.ReadLine(1, line);
    client.Flush();
    EXPECT_EQ(log.Events, (Events{"Error", "Error"}));

    EXPECT_EQ(line, "untouched");
    EXPECT_EQ(client.RcvdCount(), 4);
    EXPECT_EQ(client.GetReadCount(), 0);
    EXPECT_EQ(client.GetState(), wsConnected);
}

} // namespace
