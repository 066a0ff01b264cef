/*
 * Checks how socket events become window messages, how a closed connection is drained, and how
 * errno values map to socket error numbers. Most tests connect one of our sockets to a plain POSIX
 * peer in the same process, act on one end, run the loop and count what the window recorded. In
 * those messages WParam is the socket handle, the low word of LParam the event and the high word
 * the error. An event that was announced is held back until the matching call re-enables it, so
 * the tests check both that a notification comes and that no extra one follows.
 */
#include "PlatformTestSupport.h"

#include "AsyncSelect.h"
#include "SocketApi.h"
#include "WinsockErrors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <poll.h>
#include <string>
#include <thread>

using namespace platform;

namespace {

constexpr UINT kSocketMessage = WM_USER + 1;
constexpr long kAllEvents = FD_READ | FD_WRITE | FD_ACCEPT | FD_CONNECT | FD_CLOSE;

// Messages pile up in the window and are not cleared, so the counts are totals since the test
// began: a test waiting for a second FD_READ compares with 2, not 1.
int CountEvents(const RecordingWindow& window, long event) {
    int n = 0;
    for (const TMessage& m : window.received)
        if ((LowWord(m.LParam) & event) != 0)
            ++n;
    return n;
}

// Our socket connected to a plain POSIX peer, selected on the window.
struct ConnectedPair {
    // Selecting before connecting lets the window see FD_CONNECT. The kernel completes the
    // handshake from the listener's backlog, so the blocking Accept can run before the loop does.
    // The constructor then pumps until FD_CONNECT is recorded; the first FD_WRITE may still be on
    // its way when it returns.
    explicit ConnectedPair(RecordingWindow& window) {
        ours = platform::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        WSAAsyncSelect(ours, window.handle, kSocketMessage, kAllEvents);
        sockaddr_in to = Loopback(listener.port);
        platform::connect(ours, &to, sizeof to);
        peer = listener.Accept();
        RunUntil([&] { return CountEvents(window, FD_CONNECT) == 1; });
    }
    // A test that closes one end itself must set that member back to INVALID_SOCKET or -1, or the
    // end would be closed a second time here. For a plain descriptor that could hit an unrelated
    // one that has since received the same number.
    ~ConnectedPair() {
        if (ours != INVALID_SOCKET)
            closesocket(ours);
        if (peer >= 0)
            ::close(peer);
    }
    PosixListener listener;
    SOCKET ours = INVALID_SOCKET;
    int peer = -1;
};

// Runs the loop as a GUI toolkit does: it sleeps on the wake descriptor alone
// and pumps when that is readable. False when the time passes first.
bool RunLikeAGuiLoopUntil(const std::function<bool()>& done, int timeoutMs) {
    const std::uint32_t start = GetTickCount();
    while (!done()) {
        // Worked out afresh on each round, so wake-ups that do not satisfy the condition cannot
        // stretch the total time.
        const int left = timeoutMs - static_cast<int>(GetTickCount() - start);
        if (left <= 0)
            return false;
        pollfd wake{MessageWakeDescriptor(), POLLIN, 0};
        // A time-out gives 0 and an interrupted poll -1. Both go back to the checks above without
        // pumping.
        if (poll(&wake, 1, left) == 1)
            PumpMessages();
    }
    return true;
}

// Sockets open in this process: the descriptors that name one.
int OpenSocketCount() {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        // A descriptor can vanish between the listing and this read, so a failed read skips the
        // entry instead of throwing. A socket's link reads like "socket:[12345]".
        const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
        if (!error && target.rfind("socket:", 0) == 0)
            ++count;
    }
    return count;
}

// The drain runs on a thread of its own and posts nothing: look every few
// milliseconds.
bool WaitForSocketCount(int count) {
    // Counts the sleeps, not the clock: 3000 rounds of 5 ms make at least 15 seconds before it
    // gives up.
    for (int waited = 0; waited < 15000; waited += 5) {
        if (OpenSocketCount() == count)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// Hands every byte to the stack. The send buffer is asked for 4 MiB; the
// system's default cap (net.core.wmem_max) still gives some 416 KiB, so keep
// what is sent below that.
bool SendAll(SOCKET s, const std::string& bytes) {
    const int room = 4 * 1024 * 1024;
    platform::setsockopt(s, SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
    // There is one attempt, so a send that takes just a part counts as failure. The caller's 256
    // KiB stay below the limit named above.
    return platform::send(s, bytes.data(), static_cast<int>(bytes.size()), 0) ==
           static_cast<int>(bytes.size());
}

// Blocking reads until the end of the stream (true) or an error (false).
bool ReadToEnd(int fd, std::string& into) {
    // Turns a stream that does not end within 20 seconds of silence into an error, so the test
    // fails instead of hanging.
    timeval limit{20, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0)
            return got == 0;
        into.append(buffer, static_cast<std::size_t>(got));
    }
}

} // namespace

TEST(AsyncSelect, ConnectReportsOnceThenOneWriteNotification) {
    RecordingWindow window;
    ConnectedPair pair(window);
    RunFor(30);
    ASSERT_EQ(CountEvents(window, FD_CONNECT), 1);
    // The connect result has to come first, before the FD_WRITE that tells the program it may
    // send.
    EXPECT_EQ(HighWord(window.received[0].LParam), 0);
    EXPECT_EQ(window.received[0].WParam, static_cast<WPARAM>(pair.ours));
    EXPECT_EQ(CountEvents(window, FD_WRITE), 1);
    EXPECT_EQ(platform::send(pair.ours, "x", 1, 0), 1);
    RunFor(30);
    EXPECT_EQ(CountEvents(window, FD_WRITE), 1) << "a send that took everything re-enables nothing";
}

TEST(AsyncSelect, RefusedConnectionIsOneConnectNotificationWithTheError) {
    RecordingWindow window;
    SOCKET s = platform::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    ASSERT_EQ(WSAAsyncSelect(s, window.handle, kSocketMessage, kAllEvents), 0);
    // The port was bound and released again, so the connection attempt meets no listener and is
    // refused.
    sockaddr_in to = Loopback(UnusedPort());
    EXPECT_EQ(platform::connect(s, &to, sizeof to), SOCKET_ERROR);
    // The call itself just says that the attempt is under way. The refusal comes later in the
    // FD_CONNECT message.
    EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
    EXPECT_TRUE(RunUntil([&] { return !window.received.empty(); }));
    RunFor(50);
    // The size covers every kind of event: a failed connect must not be followed by FD_WRITE or
    // FD_CLOSE.
    ASSERT_EQ(window.received.size(), 1u);
    EXPECT_EQ(LowWord(window.received[0].LParam), FD_CONNECT);
    EXPECT_EQ(HighWord(window.received[0].LParam), WSAECONNREFUSED);
    closesocket(s);
}

TEST(AsyncSelect, ReadIsAnnouncedOncePerArrivalAndAgainAfterAPartialReceive) {
    RecordingWindow window;
    ConnectedPair pair(window);
    ASSERT_EQ(::send(pair.peer, "0123456789", 10, 0), 10);
    ASSERT_TRUE(RunUntil([&] { return CountEvents(window, FD_READ) == 1; }));
    // These bytes arrive while the first FD_READ is still unanswered, so they must not add a
    // message.
    ASSERT_EQ(::send(pair.peer, "abcdefghij", 10, 0), 10);
    RunFor(30);
    EXPECT_EQ(CountEvents(window, FD_READ), 1) << "no second FD_READ before a receive";

    char buffer[32];
    // Takes 4 of the 20 bytes. The 16 left over must be announced again although the peer sends
    // nothing more, and the next receive fetches them all.
    ASSERT_EQ(platform::recv(pair.ours, buffer, 4, 0), 4);
    EXPECT_TRUE(RunUntil([&] { return CountEvents(window, FD_READ) == 2; })) << "bytes were left behind";
    ASSERT_EQ(platform::recv(pair.ours, buffer, sizeof buffer, 0), 16);
    RunFor(30);
    EXPECT_EQ(CountEvents(window, FD_READ), 2) << "nothing left: no spurious FD_READ";
    ASSERT_EQ(::send(pair.peer, "k", 1, 0), 1);
    EXPECT_TRUE(RunUntil([&] { return CountEvents(window, FD_READ) == 3; }));
    EXPECT_EQ(platform::recv(pair.ours, buffer, sizeof buffer, 0), 1);
    EXPECT_EQ(platform::recv(pair.ours, buffer, sizeof buffer, 0), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
}

TEST(AsyncSelect, ReceiveThatFillsTheBufferIsFollowedByAnotherNotification) {
    RecordingWindow window;
    ConnectedPair pair(window);
    ASSERT_EQ(::send(pair.peer, "0123456789", 10, 0), 10);
    ASSERT_TRUE(RunUntil([&] { return CountEvents(window, FD_READ) == 1; }));
    // Exactly half of the ten bytes sent. The second receive also fills the buffer but leaves
    // nothing behind, so a full buffer alone must not be taken as a sign of more data.
    char buffer[5];
    ASSERT_EQ(platform::recv(pair.ours, buffer, 5, 0), 5);
    EXPECT_TRUE(RunUntil([&] { return CountEvents(window, FD_READ) == 2; }));
    ASSERT_EQ(platform::recv(pair.ours, buffer, 5, 0), 5);
    RunFor(30);
    EXPECT_EQ(CountEvents(window, FD_READ), 2) << "a full buffer with nothing after it adds no FD_READ";
}

// Nothing new arrives to wake the loop: the bytes a full receive left behind
// must do it, whether the receive ran inside a pump or outside one.
TEST(AsyncSelect, BytesLeftBehindWakeALoopThatSleepsOnTheDescriptor) {
    RecordingWindow window;
    ConnectedPair pair(window);
    char buffer[5];
    // Receives inside the pump, 5 bytes per notification. The 15 bytes sent below therefore need
    // three FD_READ messages, and the second and third have no new arrival to trigger them.
    window.onMessage = [&](TMessage& m) {
        if (LowWord(m.LParam) == FD_READ)
            platform::recv(pair.ours, buffer, sizeof buffer, 0);
    };
    ASSERT_EQ(::send(pair.peer, "0123456789abcde", 15, 0), 15);
    EXPECT_TRUE(RunLikeAGuiLoopUntil([&] { return CountEvents(window, FD_READ) == 3; }, 2000))
        << "FD_READ notifications: " << CountEvents(window, FD_READ);

    // Without the handler, the receive below runs outside any pump. Of the 10 new bytes it takes
    // 5, and the other 5 must wake the sleeping loop for the fifth notification.
    window.onMessage = nullptr;
    ASSERT_EQ(::send(pair.peer, "0123456789", 10, 0), 10);
    ASSERT_TRUE(RunLikeAGuiLoopUntil([&] { return CountEvents(window, FD_READ) == 4; }, 2000));
    ASSERT_EQ(platform::recv(pair.ours, buffer, sizeof buffer, 0), 5);
    EXPECT_TRUE(RunLikeAGuiLoopUntil([&] { return CountEvents(window, FD_READ) == 5; }, 2000))
        << "a receive outside any pump left bytes behind";
}

TEST(AsyncSelect, PeerCloseIsOneCloseNotificationAfterTheData) {
    RecordingWindow window;
    ConnectedPair pair(window);
    ASSERT_EQ(::send(pair.peer, "bye", 3, 0), 3);
    ::close(pair.peer);
    pair.peer = -1;
    ASSERT_TRUE(RunUntil([&] { return CountEvents(window, FD_CLOSE) == 1; }));
    RunFor(30);
    EXPECT_EQ(CountEvents(window, FD_CLOSE), 1);
    // FD_CLOSE must be the last message recorded, and an orderly close carries no error.
    EXPECT_EQ(HighWord(window.received.back().LParam), 0);
    char buffer[8];
    // The data outlives the close notification: the three bytes are still delivered, and the 0
    // that marks the end comes after them.
    EXPECT_EQ(platform::recv(pair.ours, buffer, sizeof buffer, 0), 3);
    EXPECT_EQ(platform::recv(pair.ours, buffer, sizeof buffer, 0), 0);
}

TEST(AsyncSelect, ResetIsReportedAsLostConnectionAndSendingGivesAnErrorNotASignal) {
    RecordingWindow window;
    ConnectedPair pair(window);
    // A linger time of zero makes the close send a reset instead of an orderly end.
    ResetAndClose(pair.peer);
    pair.peer = -1;
    ASSERT_TRUE(RunUntil([&] { return CountEvents(window, FD_CLOSE) == 1; }));
    EXPECT_EQ(HighWord(window.received.back().LParam), WSAECONNRESET);
    char buffer[8];
    EXPECT_EQ(platform::recv(pair.ours, buffer, sizeof buffer, 0), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAECONNRESET);
    std::string block(4096, 'x');
    int result = 0;
    // Stops at the first failed send. Writing to a broken connection could otherwise raise SIGPIPE
    // and end the whole test process. ECONNRESET and EPIPE both map to WSAECONNRESET, so either
    // cause satisfies the check below.
    for (int i = 0; i < 4 && result >= 0; ++i)
        result = platform::send(pair.ours, block.data(), static_cast<int>(block.size()), 0);
    EXPECT_EQ(result, SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAECONNRESET);
}

// Small receives are served from bytes read ahead of the caller: the stream
// must come out whole and in order, the waiting count must never say 0 while
// bytes remain, and nothing may be announced once all is read.
TEST(ReceiveAhead, SmallReceivesGetTheWholeStreamInOrder) {
    RecordingWindow window;
    ConnectedPair pair(window);
    std::string sent(200 * 1024, '\0');
    // The first term repeats every 256 bytes, so on its own two swapped pieces of 2048 bytes would
    // look alike. The second term goes up by one every 977 bytes and breaks that pattern: byte 977
    // is 244 instead of 243.
    for (std::size_t i = 0; i < sent.size(); ++i)
        sent[i] = static_cast<char>((i * 131 + i / 977) & 0xFF);
    // The peer's socket blocks once the buffers are full, so it writes from a thread of its own
    // while this one runs the loop. Chunks of 7000 bytes do not line up with receives of 2048.
    std::thread writer([&] {
        std::size_t at = 0;
        while (at < sent.size()) {
            const ssize_t n =
                ::send(pair.peer, sent.data() + at, std::min<std::size_t>(7000, sent.size() - at), 0);
            if (n <= 0)
                return;
            at += static_cast<std::size_t>(n);
        }
    });
    std::string got;
    // Each FD_READ is answered by receiving until FIONREAD reports 0. A count that fell to 0 too
    // early would leave bytes unread, and one that promised too much would make the next receive
    // fail.
    window.onMessage = [&](TMessage& m) {
        if ((LowWord(m.LParam) & FD_READ) == 0)
            return;
        // Starts at 1 so that the first receive runs on the strength of the notification, before
        // any count has been asked for.
        unsigned long waiting = 1;
        while (waiting > 0) {
            char piece[2048];
            const int n = platform::recv(pair.ours, piece, sizeof piece, 0);
            ASSERT_GT(n, 0) << "the waiting count promised bytes";
            got.append(piece, static_cast<std::size_t>(n));
            ASSERT_EQ(ioctlsocket(pair.ours, FIONREAD, &waiting), 0);
        }
    };
    EXPECT_TRUE(RunUntil([&] { return got.size() >= sent.size(); }));
    writer.join();
    EXPECT_TRUE(got == sent) << "received " << got.size() << " bytes, not the same as sent";
    // How many notifications the stream took depends on timing, so the count is noted here and
    // just has to stay the same.
    const int reads = CountEvents(window, FD_READ);
    RunFor(50);
    EXPECT_EQ(CountEvents(window, FD_READ), reads) << "no FD_READ once everything is read";
}

TEST(ReceiveAhead, BytesLeftBehindAreAnnouncedPeekedAndKeptAcrossAReset) {
    RecordingWindow window;
    ConnectedPair pair(window);
    // Of these 10000 bytes the first receive takes 2048, which leaves 7952 for the rest of the
    // test.
    const std::string sent(10000, 'r');
    ASSERT_EQ(::send(pair.peer, sent.data(), sent.size(), 0), static_cast<ssize_t>(sent.size()));
    ASSERT_TRUE(RunUntil([&] { return CountEvents(window, FD_READ) == 1; }));
    RunFor(30); // let the whole of it reach our side
    char piece[2048];
    ASSERT_EQ(platform::recv(pair.ours, piece, sizeof piece, 0), 2048);
    EXPECT_TRUE(RunUntil([&] { return CountEvents(window, FD_READ) == 2; }))
        << "bytes read ahead still count as waiting";

    unsigned long waiting = 0;
    ASSERT_EQ(ioctlsocket(pair.ours, FIONREAD, &waiting), 0);
    EXPECT_GT(waiting, 0u);
    // Here 0 does not mean the end of the stream; it is the plain result of asking for no bytes.
    EXPECT_EQ(platform::recv(pair.ours, piece, 0, 0), 0) << "an empty receive with bytes waiting";
    char peeked[4] = {};
    // Peeking must not consume: these four bytes are counted again in the 7952 below.
    ASSERT_EQ(platform::recv(pair.ours, peeked, 4, MSG_PEEK), 4);
    EXPECT_EQ(std::string(peeked, 4), "rrrr");

    ResetAndClose(pair.peer);
    pair.peer = -1;
    ASSERT_TRUE(RunUntil([&] { return CountEvents(window, FD_CLOSE) == 1; }));
    std::size_t rest = 0;
    int n = 0;
    // Runs until a receive gives 0 or an error. After the reset the remaining bytes must come out
    // first, and the error is due once they are used up.
    while ((n = platform::recv(pair.ours, piece, sizeof piece, 0)) > 0)
        rest += static_cast<std::size_t>(n);
    EXPECT_EQ(rest, sent.size() - 2048) << "bytes already taken from the kernel survive the reset";
    EXPECT_EQ(n, SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAECONNRESET);
}

TEST(AsyncSelect, WriteIsAnnouncedAgainOnlyAfterASendThatWouldBlock) {
    RecordingWindow window;
    ConnectedPair pair(window);
    ASSERT_TRUE(RunUntil([&] { return CountEvents(window, FD_WRITE) == 1; }));
    std::string block(65536, 'y');
    int sent = 0;
    // Fills our send buffer and the peer's receive buffer until a send fails. The cap of 10000
    // keeps the loop finite, and the assertion after it makes sure that it ended because the send
    // would block.
    while (platform::send(pair.ours, block.data(), static_cast<int>(block.size()), 0) > 0 && sent < 10000)
        ++sent;
    ASSERT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
    RunFor(20);
    EXPECT_EQ(CountEvents(window, FD_WRITE), 1) << "still full";
    std::vector<char> sink(1 << 20);
    EXPECT_TRUE(RunUntil([&] {
        // Empties the peer each time the condition is checked, without blocking the loop. That
        // makes room on our side, which is what the second FD_WRITE announces.
        while (::recv(pair.peer, sink.data(), sink.size(), MSG_DONTWAIT) > 0) {
        }
        return CountEvents(window, FD_WRITE) == 2;
    }));
}

TEST(AsyncSelect, WaitingPeersAreAnnouncedOneAcceptAtATime) {
    RecordingWindow window;
    SOCKET listener = platform::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in any = Loopback(0);
    ASSERT_EQ(platform::bind(listener, &any, sizeof any), 0);
    ASSERT_EQ(platform::listen(listener, 5), 0);
    int length = sizeof any;
    ASSERT_EQ(platform::getsockname(listener, &any, &length), 0);
    ASSERT_EQ(
        WSAAsyncSelect(listener, window.handle, kSocketMessage, FD_READ | FD_WRITE | FD_ACCEPT | FD_CLOSE),
        0);
    // Both connections complete in the listener's backlog before anything is accepted, so two
    // peers are waiting when the loop starts.
    const int first = PosixConnect(ntohs(any.sin_port));
    const int second = PosixConnect(ntohs(any.sin_port));
    ASSERT_TRUE(RunUntil([&] { return CountEvents(window, FD_ACCEPT) == 1; }));
    RunFor(30);
    EXPECT_EQ(CountEvents(window, FD_ACCEPT), 1);
    sockaddr_in peer{};
    int peerLength = sizeof peer;
    // Accepting one peer re-enables FD_ACCEPT, and as another is waiting, it is announced at once.
    // The second accept leaves the queue empty, so it must bring no third message.
    SOCKET a = platform::accept(listener, &peer, &peerLength);
    ASSERT_NE(a, INVALID_SOCKET);
    EXPECT_EQ(peer.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
    EXPECT_TRUE(RunUntil([&] { return CountEvents(window, FD_ACCEPT) == 2; })) << "a second peer waits";
    SOCKET b = platform::accept(listener, nullptr, nullptr);
    ASSERT_NE(b, INVALID_SOCKET);
    RunFor(30);
    EXPECT_EQ(CountEvents(window, FD_ACCEPT), 2);
    EXPECT_EQ(platform::accept(listener, nullptr, nullptr), INVALID_SOCKET);
    EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
    for (SOCKET s : {a, b, listener})
        closesocket(s);
    ::close(first);
    ::close(second);
}

// The connection exists before the window is selected, so FD_WRITE has to come from the state of
// the socket and not from a change in it.
TEST(AsyncSelect, SelectingAConnectedHandleAnnouncesWriteAndStoppingSilencesIt) {
    RecordingWindow window;
    PosixListener listener;
    SOCKET ours = platform::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in to = Loopback(listener.port);
    platform::connect(ours, &to, sizeof to);
    const int peer = listener.Accept();
    RunFor(20);
    ASSERT_EQ(WSAAsyncSelect(ours, window.handle, kSocketMessage, FD_READ | FD_WRITE | FD_CONNECT | FD_CLOSE),
              0);
    EXPECT_TRUE(RunUntil([&] { return CountEvents(window, FD_WRITE) == 1; }));
    // An event mask of 0 ends the notifications, so the byte sent next must pass unannounced.
    ASSERT_EQ(WSAAsyncSelect(ours, window.handle, 0, 0), 0);
    ::send(peer, "z", 1, 0);
    RunFor(30);
    EXPECT_EQ(CountEvents(window, FD_READ), 0) << "paused";
    closesocket(ours);
    ::close(peer);
}

// POSIX gives a new socket the lowest free descriptor, so the second one is likely to get the
// number just released. The handles must differ all the same: otherwise a stale handle would
// silently act on another connection instead of failing with WSAENOTSOCK.
TEST(AsyncSelect, HandlesAreNotReusedWhenDescriptorsAre) {
    SOCKET first = platform::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    closesocket(first);
    SOCKET second = platform::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    EXPECT_NE(first, second);
    closesocket(second);
    EXPECT_EQ(closesocket(second), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
    unsigned long waiting = 0;
    EXPECT_EQ(ioctlsocket(second, FIONREAD, &waiting), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
}

TEST(AsyncSelect, LingerTakesTwoSixteenBitValues) {
    SOCKET s = platform::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    // Passed as LINGER16 and not as the system's linger structure, so setsockopt has to accept
    // this layout and size.
    LINGER16 value;
    value.l_onoff = 1;
    value.l_linger = 7;
    ASSERT_EQ(platform::setsockopt(s, SOL_SOCKET, SO_LINGER, &value, sizeof value), 0);
    closesocket(s);
}

// Bytes that the peer sends after our close must not reset the connection:
// the stack would throw away what it had not sent yet. With the drain, the
// peer reads everything and an orderly end, and our descriptor stays open
// until the peer closes.
TEST(ClosingDrain, LateBytesFromThePeerLeaveTheStreamWhole) {
    RecordingWindow window;
    ConnectedPair pair(window);
    const std::string bytes(256 * 1024, 'd');
    ASSERT_TRUE(SendAll(pair.ours, bytes));
    // Both ends and the listener are open at this point, and later counts are compared with this
    // one.
    const int socketsOpen = OpenSocketCount();
    // Must come before closesocket, while the handle is still valid. The limit of 20000 is longer
    // than the nominal 15000 of WaitForSocketCount, so the descriptor is expected to go because
    // the peer closed and not because time ran out.
    ASSERT_EQ(drain_on_close(pair.ours, 20000), 0);
    ASSERT_EQ(closesocket(pair.ours), 0);
    pair.ours = INVALID_SOCKET;
    EXPECT_EQ(OpenSocketCount(), socketsOpen) << "the connection must outlive the handle";
    // MSG_NOSIGNAL turns a broken connection into a failed assertion instead of a signal that ends
    // the process.
    ASSERT_EQ(::send(pair.peer, "late", 4, MSG_NOSIGNAL), 4);
    std::string arrived;
    EXPECT_TRUE(ReadToEnd(pair.peer, arrived)) << "the peer saw a reset";
    EXPECT_EQ(arrived.size(), bytes.size());
    ::close(pair.peer);
    pair.peer = -1;
    // Two fewer than before: the peer's end, closed just above, and our drained one. The listener
    // stays open.
    EXPECT_TRUE(WaitForSocketCount(socketsOpen - 2))
        << "the drained descriptor was not closed after the peer's end";
}

// A peer that never closes does not keep the descriptor for ever.
TEST(ClosingDrain, EndsAtItsTimeWhenThePeerStaysOpen) {
    RecordingWindow window;
    ConnectedPair pair(window);
    const int socketsOpen = OpenSocketCount();
    ASSERT_EQ(drain_on_close(pair.ours, 100), 0);
    ASSERT_EQ(closesocket(pair.ours), 0);
    pair.ours = INVALID_SOCKET;
    // One fewer, for our own descriptor alone, because the peer is deliberately left open.
    EXPECT_TRUE(WaitForSocketCount(socketsOpen - 1));
    char end = 'x';
    // A result of 0 is an orderly end; a reset would give -1.
    EXPECT_EQ(::recv(pair.peer, &end, 1, 0), 0) << "the peer gets an orderly end";
}

TEST(ClosingDrain, IsRefusedForAStreamThatIsNotConnected) {
    SOCKET s = platform::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    EXPECT_EQ(drain_on_close(s, 1000), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOTCONN);
    closesocket(s);
}

TEST(AsyncSelect, WindowOfAnotherThreadIsRefused) {
    RecordingWindow window;
    SOCKET s = platform::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    int result = 0;
    int error = 0;
    // The window belongs to the thread that runs the test, so the call has to come from a
    // different one. The error is fetched on that same thread, because Winsock keeps the last
    // error per thread.
    std::thread other([&] {
        result = WSAAsyncSelect(s, window.handle, kSocketMessage, kAllEvents);
        error = WSAGetLastError();
    });
    other.join();
    EXPECT_EQ(result, SOCKET_ERROR);
    EXPECT_EQ(error, WSAEINVAL);
    closesocket(s);
}

// One expected translation. The socket error is written as a plain number and not as a WSAE
// constant, so a wrong constant in the headers cannot hide a wrong mapping.
struct ErrnoCase {
    int errnoValue;
    int winsock;
};

TEST(SocketErrors, ErrnoMapsOntoSocketErrorNumbers) {
    // The mapping is not one to one: EPIPE shares 10054 with ECONNRESET. EINPROGRESS stays apart
    // from EWOULDBLOCK, with 10036 against 10035, and 0 stays 0, so that no error does not turn
    // into one.
    const ErrnoCase cases[] = {
        {ECONNREFUSED, 10061},
        {ECONNRESET, 10054},
        {EPIPE, 10054},
        {ENOTCONN, 10057},
        {EWOULDBLOCK, 10035},
        {EAGAIN, 10035},
        {EINPROGRESS, 10036},
        {EAFNOSUPPORT, 10047},
        {EADDRINUSE, 10048},
        {EINVAL, 10022},
        {EBADF, 10009},
        {ENOTSOCK, 10038},
        {ETIMEDOUT, 10060},
        {EHOSTUNREACH, 10065},
        {ENETUNREACH, 10051},
        {EMFILE, 10024},
        {EACCES, 10013},
        {EADDRNOTAVAIL, 10049},
        {0, 0},
    };
    for (const ErrnoCase& c : cases)
        EXPECT_EQ(ErrnoToWinsock(c.errnoValue), c.winsock) << "errno " << c.errnoValue;
}
