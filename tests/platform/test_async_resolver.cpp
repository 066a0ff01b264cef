/*
 * Exercises asynchronous host look-ups by name and by address, their cancellation, and the end of
 * the resolver thread. A request returns a task handle at once. The outcome comes later as a
 * window message: WParam holds the handle, the high word of LParam the error, and the caller's
 * buffer a hostent on success. Messages are handled while the test runs its loop, so a test issues
 * the request, pumps, and then looks at the window and the buffer.
 */
#include "PlatformTestSupport.h"

#include "AsyncResolver.h"
#include "SocketApi.h"
#include "WinsockErrors.h"
#include "WinsockLibrary.h"

#include <gtest/gtest.h>

#include <cstring>
#include <netdb.h>

using namespace platform;

namespace {

constexpr UINT kLookupDone = WM_USER + 2;

// An empty label fails inside the resolver itself: no query leaves the host.
const char* const kUnresolvable = "foo..bar";

// Expects a hostent at the start of the buffer from an IPv4 look-up that succeeded, since the
// address list is read unchecked. The four bytes stay in network order, as inet_ntoa wants them,
// and its static result is copied into the string.
std::string FirstAddress(const char* buffer) {
    const auto* entry = reinterpret_cast<const hostent*>(buffer);
    std::uint32_t address = 0;
    std::memcpy(&address, entry->h_addr_list[0], 4);
    return inet_ntoa(address);
}

class Resolver : public ::testing::Test {
protected:
    void SetUp() override { WSAStartup(257, nullptr); }
    void TearDown() override { WSACleanup(); }
    RecordingWindow window;
    char buffer[1025] = {};
};

} // namespace

TEST_F(Resolver, NameIsResolvedOffThreadAndDeliveredThroughTheLoop) {
    const TASKHANDLE task =
        WSAAsyncGetHostByName(window.handle, kLookupDone, "localhost", buffer, sizeof buffer);
    ASSERT_NE(task, 0u);
    // Even an answer that is ready by now has to wait until the loop runs.
    EXPECT_TRUE(window.received.empty());
    ASSERT_TRUE(RunUntil([&] { return !window.received.empty(); }));
    EXPECT_EQ(window.received[0].Msg, kLookupDone);
    EXPECT_EQ(window.received[0].WParam, task);
    EXPECT_EQ(HighWord(window.received[0].LParam), 0);
    EXPECT_EQ(FirstAddress(buffer), "127.0.0.1");
}

TEST_F(Resolver, UnknownNameReportsHostNotFound) {
    const TASKHANDLE task =
        WSAAsyncGetHostByName(window.handle, kLookupDone, kUnresolvable, buffer, sizeof buffer);
    ASSERT_TRUE(RunUntil([&] { return !window.received.empty(); }));
    EXPECT_EQ(window.received[0].WParam, task);
    EXPECT_EQ(HighWord(window.received[0].LParam), WSAHOST_NOT_FOUND);
}

TEST_F(Resolver, ReverseLookupGivesTheOfficialName) {
    // inet_addr already yields network byte order, so the four bytes can be passed on as they lie
    // in memory.
    const std::uint32_t address = inet_addr("127.0.0.1");
    WSAAsyncGetHostByAddr(window.handle, kLookupDone + 1, reinterpret_cast<const char*>(&address), 4, AF_INET,
                          buffer, sizeof buffer);
    ASSERT_TRUE(RunUntil([&] { return !window.received.empty(); }));
    ASSERT_EQ(HighWord(window.received[0].LParam), 0);
    EXPECT_STREQ(reinterpret_cast<const hostent*>(buffer)->h_name, "localhost");
}

TEST_F(Resolver, BufferTooSmallIsAnError) {
    // Eight bytes cannot hold even the hostent structure. The error is expected in the message,
    // not as a failure of the call.
    char tiny[8];
    WSAAsyncGetHostByName(window.handle, kLookupDone, "localhost", tiny, sizeof tiny);
    ASSERT_TRUE(RunUntil([&] { return !window.received.empty(); }));
    EXPECT_EQ(HighWord(window.received[0].LParam), WSAENOBUFS);
}

TEST_F(Resolver, CancelledLookupNeverDelivers) {
    const TASKHANDLE cancelled =
        WSAAsyncGetHostByName(window.handle, kLookupDone, "localhost", buffer, sizeof buffer);
    EXPECT_EQ(WSACancelAsyncRequest(cancelled), 0);
    char other[1025];
    // Look-ups run one after the other: when this one is delivered, the
    // cancelled one has been dealt with too.
    const TASKHANDLE later =
        WSAAsyncGetHostByName(window.handle, kLookupDone, "localhost", other, sizeof other);
    ASSERT_TRUE(RunUntil([&] { return !window.received.empty(); }));
    RunFor(30);
    ASSERT_EQ(window.received.size(), 1u);
    EXPECT_EQ(window.received[0].WParam, later);
}

TEST_F(Resolver, CancelAfterTheAnswerWasQueuedStillPreventsDelivery) {
    const TASKHANDLE task =
        WSAAsyncGetHostByName(window.handle, kLookupDone, "localhost", buffer, sizeof buffer);
    // Wait for the answer to be queued without handling it.
    std::uint32_t start = GetTickCount();
    // WaitMessage sleeps up to 100 ms and reports whether something is waiting, but does not
    // dispatch it. The answer thus stays queued for the cancel below, and the loop gives up after
    // 10 seconds.
    while (!WaitMessage(100) && GetTickCount() - start < 10000) {
    }
    EXPECT_EQ(WSACancelAsyncRequest(task), 0);
    RunFor(30);
    EXPECT_TRUE(window.received.empty());
    // The first cancel used up the task, so its handle is no longer valid.
    EXPECT_EQ(WSACancelAsyncRequest(task), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEINVAL);
}

TEST_F(Resolver, LookupNeedsALiveWindow) {
    EXPECT_EQ(WSAAsyncGetHostByName(0, kLookupDone, "localhost", buffer, sizeof buffer), 0u);
    EXPECT_EQ(WSAGetLastError(), WSAEINVAL);
}

// Does without the fixture, whose own WSAStartup would still be outstanding and keep the
// WSACleanup here from being the last one. The thread may end a little after that call returns,
// hence the wait.
TEST(ResolverThread, EndsWithTheLastCleanup) {
    RecordingWindow window;
    char buffer[1025];
    WSAStartup(257, nullptr);
    WSAAsyncGetHostByName(window.handle, kLookupDone, "localhost", buffer, sizeof buffer);
    ASSERT_TRUE(RunUntil([&] { return !window.received.empty(); }));
    EXPECT_EQ(ResolverThreadCount(), 1);
    WSACleanup();
    EXPECT_TRUE(RunUntil([] { return ResolverThreadCount() == 0; }, 5000));
}
