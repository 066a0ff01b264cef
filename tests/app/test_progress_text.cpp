// The progress bar's text: sizes, percent, rate and time left, the rate over
// the last seconds, and when the bar says anything at all.
#include "vcl/ProgressBar64.h"
#include "vcl/ProgressText.h"
#include "vcl/TransferRate.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace {

TEST(ProgressText, SaysDoneOfTotalPercentRateAndTimeLeft) {
    struct Case {
        std::int64_t done;
        std::int64_t total;
        std::optional<double> rate;
        const char* text;
    };
    const Case cases[] = {
        {0, 3000000, std::nullopt, "0 bytes of 3.0 MB (0%)"},
        {999, 1000, std::nullopt, "999 bytes of 1.0 kB (99%)"},
        {1200000, 3000000, 100000.0, "1.2 MB of 3.0 MB (40%), 100 kB/s, 18 s left"},
        {2999999, 3000000, 100000.0, "3.0 MB of 3.0 MB (99%), 100 kB/s, 1 s left"},
        {3000000, 3000000, 100000.0, "3.0 MB of 3.0 MB (100%), 100 kB/s"},
        {500000, 3000000, 0.0, "500 kB of 3.0 MB (16%), 0 bytes/s"},
        {0, 4000000000, 12500.0, "0 bytes of 4.0 GB (0%), 12.5 kB/s, 88 h 53 min left"},
        {125000000, 6LL << 30, 1.5e6, "125 MB of 6.4 GB (1%), 1.5 MB/s, 1 h 10 min left"},
        {1234567, 0, std::nullopt, "1.2 MB"},
        {1234567, 0, 99960.0, "1.2 MB, 100 kB/s"},
        {1234567, 0, 150.0, "1.2 MB, 150 bytes/s"},
        {59, 3000000, 25000.0, "59 bytes of 3.0 MB (0%), 25.0 kB/s, 2 min 0 s left"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(vcl::ProgressText(c.done, c.total, c.rate), c.text);
}

TEST(TransferRate, TakesTheLastSecondsAndFallsWhenTheCountStandsStill) {
    vcl::TTransferRate rate;
    rate.Sample(0, 0);
    rate.Sample(900, 90000);
    EXPECT_FALSE(rate.BytesPerSecond()) << "less than a second of samples";
    rate.Sample(1000, 100000);
    EXPECT_DOUBLE_EQ(rate.BytesPerSecond().value_or(-1), 100000.0);

    // Fast for ten seconds: the slow start drops out of the window.
    for (std::int64_t ms = 1100; ms <= 11000; ms += 100)
        rate.Sample(ms, 100000 + (ms - 1000) * 1000);
    EXPECT_NEAR(rate.BytesPerSecond().value_or(-1), 1e6, 1e6 * 0.03);

    // Stalled: the rate falls, to nothing once the window has passed.
    const std::int64_t stalledAt = 100000 + 10000 * 1000;
    rate.Sample(13000, stalledAt);
    EXPECT_LT(rate.BytesPerSecond().value_or(-1), 1e6);
    EXPECT_GT(rate.BytesPerSecond().value_or(-1), 0.0);
    rate.Sample(16100, stalledAt);
    EXPECT_DOUBLE_EQ(rate.BytesPerSecond().value_or(-1), 0.0);

    // A lower count is a new transfer.
    rate.Sample(16200, 10);
    EXPECT_FALSE(rate.BytesPerSecond());
}

TEST(ProgressBar64, SaysNothingAtTheMinimumAndWhatMovedOnceItMoves) {
    vcl::TProgressBar64 bar;
    bar.SetMax(3000000);
    EXPECT_EQ(bar.text(), "");
    bar.SetPosition(1500000);
    EXPECT_EQ(bar.text(), "1.5 MB of 3.0 MB (50%)");
    EXPECT_EQ(bar.value(), vcl::TProgressBar64::kSteps / 2);
    bar.SetPosition(0);
    EXPECT_EQ(bar.text(), "");

    // Busy, for a total not known: a range left by an earlier check does not
    // hold the count back.
    bar.SetMax(7);
    bar.SetBusy(true);
    bar.SetPosition(5000000);
    EXPECT_EQ(bar.GetPosition(), 5000000);
    EXPECT_EQ(bar.text(), "5.0 MB");
    bar.SetBusy(false);
    EXPECT_EQ(bar.GetPosition(), 7);
    bar.SetPosition(0);
    EXPECT_EQ(bar.text(), "");
}

} // namespace
