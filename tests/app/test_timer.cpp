// The timer under the schedule: which changes start a new period, interval 0,
// intervals beyond one Qt timer, and errors in its handler.
#include "AppFixture.h"

#include "vcl/StrToInt.h"

#include <climits>

using namespace apptest;

namespace {

TEST(Timer, OnlyEnablingOrANewIntervalStartsAPeriod) {
    vcl::TTimer timer;
    timer.SetInterval(100000);
    EXPECT_EQ(timer.PeriodsStarted(), 0u) << "disabled";
    // The interval stored while the timer was disabled takes effect here, and the first period is
    // counted.
    timer.SetEnabled(true);
    EXPECT_EQ(timer.PeriodsStarted(), 1u);
    timer.SetEnabled(true);
    // Setting the value already in force must not restart the period, or a caller that applies its
    // settings again would keep pushing the tick away.
    timer.SetInterval(100000);
    EXPECT_EQ(timer.PeriodsStarted(), 1u) << "the running period goes on";
    timer.SetInterval(200000);
    EXPECT_EQ(timer.PeriodsStarted(), 2u);
    // Disabling clears the running piece but keeps the count, so the interval set next leaves it
    // at 2 and only the enabling after that makes it 3.
    timer.SetEnabled(false);
    EXPECT_EQ(timer.RunningPieceMs(), 0u);
    timer.SetInterval(300000);
    EXPECT_EQ(timer.PeriodsStarted(), 2u);
    timer.SetEnabled(true);
    EXPECT_EQ(timer.PeriodsStarted(), 3u);
}

TEST(Timer, IntervalZeroNeverTicks) {
    vcl::TTimer timer;
    int ticks = 0;
    timer.OnTimer = [&](QObject*) { ++ticks; };
    timer.SetInterval(0);
    timer.SetEnabled(true);
    EXPECT_TRUE(timer.GetEnabled());
    EXPECT_EQ(timer.RunningPieceMs(), 0u);
    // The condition never holds, so the events run for the whole wait and a tick would have its
    // chance.
    WaitUntil([] { return false; }, 200);
    EXPECT_EQ(ticks, 0);
}

TEST(Timer, LongIntervalsRunAsAChainOfShorterTimers) {
    vcl::TTimer longest;
    longest.SetInterval(UINT32_MAX);
    longest.SetEnabled(true);
    // UINT32_MAX does not fit the signed int of a Qt timer, so the first piece is cut to INT_MAX.
    EXPECT_EQ(longest.RunningPieceMs(), static_cast<std::uint32_t>(INT_MAX));

    vcl::TTimer timer;
    timer.SetChainLimit(40);
    std::vector<std::uint64_t> periodsAtTick;
    timer.OnTimer = [&](QObject* sender) {
        EXPECT_EQ(sender, &timer);
        // The next period is already counted when the handler runs, so the first tick records 2,
        // not 1.
        periodsAtTick.push_back(timer.PeriodsStarted());
    };
    timer.SetInterval(100);
    timer.SetEnabled(true);
    EXPECT_EQ(timer.RunningPieceMs(), 40u);
    ASSERT_TRUE(WaitUntil([&] { return periodsAtTick.size() >= 2; }));
    timer.SetEnabled(false);
    // One period per tick: the pieces of 40, 40 and 20 ms made one interval.
    EXPECT_EQ(periodsAtTick[0], 2u);
    EXPECT_EQ(periodsAtTick[1], 3u);
}

TEST(Timer, AnErrorInTheHandlerIsShownAndTheTimerStaysAsLeft) {
    std::vector<std::string> shown;
    vcl::SetMessageBoxPresenter([&](const vcl::TMessageRequest& box) {
        EXPECT_EQ(box.Kind, vcl::TMessageKind::Error);
        shown.push_back(box.Text);
    });
    vcl::TTimer timer;
    timer.SetInterval(10);
    timer.OnTimer = [&](QObject*) {
        // The first call shows one error; the second finds it, disables the timer and then throws,
        // which must not enable it again.
        if (shown.size() == 1)
            timer.SetEnabled(false);
        vcl::StrToInt("abc");
    };
    timer.SetEnabled(true);
    EXPECT_TRUE(WaitUntil([&] { return shown.size() >= 2; }));
    // The presenter refers to the local list, so it is taken away before the list goes out of
    // scope.
    vcl::SetMessageBoxPresenter({});
    EXPECT_FALSE(timer.GetEnabled());
    EXPECT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown.front(), "'abc' is not a valid integer value.");
}

} // namespace
