#include "PlatformTestSupport.h"
#include "Timers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <poll.h>
#include <thread>

using namespace platform;

namespace {

// Polls with a zero time-out, so it reports the state at this instant and never blocks. Nothing is
// read from the descriptor, so probing does not clear the wake signal.
bool WakeDescriptorReadable() {
    pollfd probe{MessageWakeDescriptor(), POLLIN, 0};
    return poll(&probe, 1, 0) == 1;
}

} // namespace

TEST(MessageLoop, PostedMessagesArriveLaterInPostingOrder) {
    RecordingWindow window;
    std::vector<WPARAM> order;
    window.onMessage = [&](TMessage& m) {
        order.push_back(m.WParam);
        if (m.WParam == 1)
            PostMessage(window.handle, 2000, 3, 0); // posted while handling: comes after 2
    };
    ASSERT_TRUE(PostMessage(window.handle, 2000, 1, 0));
    ASSERT_TRUE(PostMessage(window.handle, 2000, 2, 0));
    EXPECT_TRUE(window.received.empty()) << "a post is never delivered inside PostMessage";
    // A single pump must also deliver message 3, which enters the queue only while message 1 is
    // being handled.
    PumpMessages();
    EXPECT_EQ(order, (std::vector<WPARAM>{1, 2, 3}));
}

TEST(MessageLoop, MessageCarriesNumberAndParameters) {
    RecordingWindow window;
    PostMessage(window.handle, WM_USER + 7, 0xABCD, -42);
    PumpMessages();
    ASSERT_EQ(window.received.size(), 1u);
    EXPECT_EQ(window.received[0].Msg, WM_USER + 7);
    EXPECT_EQ(window.received[0].WParam, 0xABCDu);
    EXPECT_EQ(window.received[0].LParam, -42);
}

TEST(MessageLoop, MessagesFromOtherThreadsKeepEachPostersOrderAndWakeTheOwner) {
    RecordingWindow window;
    constexpr int kThreads = 4;
    constexpr int kEach = 2000;
    std::vector<std::thread> posters;
    // The index is captured by value because the loop changes it while earlier threads are still
    // running.
    for (int t = 0; t < kThreads; ++t)
        posters.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i)
                PostMessage(window.handle, 2000, static_cast<WPARAM>(t), i);
        });
    // Pumps while the posters are still running, until 4 * 2000 = 8000 messages are in. The check
    // is non-fatal on purpose: returning before the joins would destroy joinable threads and
    // terminate the process.
    EXPECT_TRUE(RunUntil([&] { return window.received.size() == kThreads * kEach; }));
    for (auto& p : posters)
        p.join();
    // Holds the next LParam expected from each poster. Posters may interleave freely: (0,0),
    // (1,0), (0,1) passes, but (0,1) ahead of (0,0) fails because next[0] is still 0.
    std::vector<LPARAM> next(kThreads, 0);
    for (const TMessage& m : window.received) {
        ASSERT_EQ(m.LParam, next[m.WParam]) << "poster " << m.WParam;
        ++next[m.WParam];
    }
}

TEST(MessageLoop, DestroyedWindowGetsNothingEvenWhenPostedFromAnotherThreadBefore) {
    auto window = std::make_unique<RecordingWindow>();
    const HWND handle = window->handle;
    int delivered = 0;
    window->onMessage = [&](TMessage&) { ++delivered; };
    PostMessage(handle, 2000, 0, 0);
    std::thread other([&] { PostMessage(handle, 2000, 1, 0); });
    // Joining first guarantees that both messages were posted before the window goes away.
    other.join();
    window.reset();
    // Gives a message that wrongly survived the window time to show up.
    RunFor(50);
    EXPECT_EQ(delivered, 0);
    EXPECT_FALSE(PostMessage(handle, 2000, 2, 0));
    EXPECT_FALSE(IsWindow(handle));
    RecordingWindow newer;
    EXPECT_NE(newer.handle, handle) << "handles are never reused";
}

TEST(MessageLoop, WaitSleepsUntilTimeOutWhenNothingIsPending) {
    // Empties the queue, since a leftover message would end the wait early.
    PumpMessages();
    const std::uint32_t start = GetTickCount();
    EXPECT_FALSE(WaitMessage(60));
    // Unsigned subtraction stays correct when the tick counter wraps: from 0xFFFFFFF0 to 0x2C is
    // 60. The bound is 10 below the requested 60 to tolerate coarse timing.
    EXPECT_GE(GetTickCount() - start, 50u);
}

TEST(MessageLoop, WaitReturnsWhenAnotherThreadPosts) {
    RecordingWindow window;
    std::thread poster([&] {
        Sleep(20);
        PostMessage(window.handle, 2000, 0, 0);
    });
    EXPECT_TRUE(RunUntil([&] { return window.received.size() == 1; }, 30000));
    poster.join();
}

TEST(MessageLoop, WakeDescriptorIsReadableWhilePostsWaitAndClearAfterPumping) {
    RecordingWindow window;
    PumpMessages();
    EXPECT_FALSE(WakeDescriptorReadable());
    PostMessage(window.handle, 2000, 0, 0);
    EXPECT_TRUE(WakeDescriptorReadable()) << "a GUI loop must wake for a message posted outside a pump";
    PumpMessages();
    EXPECT_FALSE(WakeDescriptorReadable());
    EXPECT_EQ(window.received.size(), 1u);
}

TEST(MessageLoop, LongRunOfMessagesGivesTheCallerTurnsAndKeepsTheDescriptorReadable) {
    RecordingWindow window;
    // The handler posts a successor until the count reaches 0, so exactly 5000 messages are
    // handled in all.
    int remaining = 5000;
    window.onMessage = [&](TMessage&) {
        if (--remaining > 0)
            PostMessage(window.handle, 2000, 0, 0); // a self-sustaining stream
    };
    PostMessage(window.handle, 2000, 0, 0);
    PumpMessages();
    EXPECT_GT(remaining, 0) << "one pump must not run an endless stream to its end";
    // A message is still queued after the pump gave up its turn; without the signal, a loop
    // sleeping on the descriptor would stall the stream.
    EXPECT_TRUE(WakeDescriptorReadable());
    int turns = 1;
    // The cap on turns keeps the test from hanging should a pump deliver nothing; one message per
    // pump would still fit.
    while (remaining > 0 && turns < 10000) {
        PumpMessages();
        ++turns;
    }
    EXPECT_EQ(remaining, 0);
}

TEST(MessageLoop, RemovedPostedMessageIsNeverDelivered) {
    RecordingWindow window;
    PostMessage(window.handle, 2000, 1, 0);
    PostMessage(window.handle, 2001, 2, 0);
    PostMessage(window.handle, 2000, 3, 0);
    EXPECT_TRUE(RemovePostedMessages(window.handle, 2001, 2));
    // The first call already took the match out, so there is nothing left to remove.
    EXPECT_FALSE(RemovePostedMessages(window.handle, 2001, 2));
    PumpMessages();
    ASSERT_EQ(window.received.size(), 2u);
    EXPECT_EQ(window.received[0].WParam, 1u);
    EXPECT_EQ(window.received[1].WParam, 3u);
}

TEST(MessageLoop, WindowProcedureMayDestroyItsOwnWindow) {
    auto window = std::make_unique<RecordingWindow>();
    // Only the handle is destroyed here; the object lives on, so its record can be read after the
    // pump. The second message is dropped with the handle.
    window->onMessage = [&](TMessage&) { DestroyWindow(window->handle); };
    PostMessage(window->handle, 2000, 0, 0);
    PostMessage(window->handle, 2000, 1, 0);
    PumpMessages();
    EXPECT_EQ(window->received.size(), 1u);
}

TEST(MessageLoop, RegisteredClassWindowKeepsItsUserWord) {
    // Static so that the captureless window procedure can reach it; cleared because it outlives a
    // single run of the test.
    static std::vector<std::intptr_t> seen;
    seen.clear();
    WNDCLASS windowClass;
    windowClass.className = "PlatformTestClass";
    windowClass.windowProc = [](HWND hwnd, UINT, WPARAM, LPARAM) -> LRESULT {
        seen.push_back(GetWindowLong(hwnd, 0));
        return 0;
    };
    windowClass.windowExtraBytes = 4;
    RegisterClass(windowClass);
    EXPECT_TRUE(GetClassInfo("PlatformTestClass", nullptr));
    EXPECT_FALSE(RegisterClass(windowClass)) << "a class is registered once";
    const HWND window = CreateWindowEx("PlatformTestClass");
    ASSERT_NE(window, 0u);
    SetWindowLong(window, 0, 1234);
    PostMessage(window, 2000, 0, 0);
    PumpMessages();
    // Exactly one entry also shows that neither creating the window nor setting the word called
    // the procedure.
    EXPECT_EQ(seen, (std::vector<std::intptr_t>{1234}));
    EXPECT_TRUE(DestroyWindow(window));
    EXPECT_EQ(CreateWindowEx("NoSuchClass"), 0u);
}

TEST(MessageLoop, ApplicationServicesUseTheInstalledHooksOrTheThreadsQueue) {
    RecordingWindow window;
    PostMessage(window.handle, 2000, 0, 0);
    EXPECT_TRUE(WaitForApplicationEvents(1000));
    ProcessMessages();
    EXPECT_EQ(window.received.size(), 1u);
    EXPECT_FALSE(ApplicationTerminated());
    int processRuns = 0;
    std::uint32_t waitedFor = 0;
    ApplicationHooks hooks;
    hooks.processMessages = [&] { ++processRuns; };
    hooks.waitForEvents = [&](std::uint32_t ms) {
        waitedFor = ms;
        return true;
    };
    hooks.terminated = [] { return true; };
    SetApplicationHooks(hooks);
    ProcessMessages();
    const bool woke = WaitForApplicationEvents(77);
    const bool terminated = ApplicationTerminated();
    // Restored before the checks because the hooks refer to locals of this test and would dangle
    // after it.
    SetApplicationHooks({});
    EXPECT_EQ(processRuns, 1);
    EXPECT_TRUE(woke);
    EXPECT_EQ(waitedFor, 77u);
    EXPECT_TRUE(terminated);
}

// A window timer posts WM_TIMER with its id at its period; killing it ends
// it and drops a tick that is still queued. A window that is gone gets none.
TEST(WindowTimers, TickAtTheirPeriodUntilKilled) {
    RecordingWindow window;
    ASSERT_TRUE(SetTimer(window.handle, 7, 20));
    ASSERT_TRUE(RunUntil([&] { return window.received.size() >= 3; }, 5000));
    for (const TMessage& m : window.received) {
        EXPECT_EQ(m.Msg, WM_TIMER);
        EXPECT_EQ(m.WParam, 7u);
    }

    Sleep(50);
    WaitMessage(0); // the expiry is seen and posted...
    EXPECT_TRUE(KillTimer(window.handle, 7));
    window.received.clear();
    RunFor(150); // ...and dropped with the timer
    EXPECT_TRUE(window.received.empty());
    EXPECT_FALSE(KillTimer(window.handle, 7));

    HWND gone = 0;
    {
        RecordingWindow doomed;
        gone = doomed.handle;
    }
    EXPECT_FALSE(SetTimer(gone, 1, 10));
}
