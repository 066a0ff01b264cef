/*
 * Exercises a fixed-capacity byte block that Append fills at the back and that PendingData and
 * MarkSent drain from the front. Its counters split the storage: bytes before Consumed have gone
 * out, those from Consumed up to Filled still wait, and the rest up to Capacity is free. The tests
 * drive the block through these calls and SetCapacity, then read the counters and the waiting
 * bytes back.
 */
#include "WSockbuf.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace {

// Copies the waiting bytes out and checks the contract of PendingData on the way: a null pointer
// must come with a count of 0, any other pointer with a count above 0.
std::string Pending(const TBuffer& block) {
    // With -1 as the start value, a PendingData that never writes count fails whichever branch is
    // taken.
    std::int32_t count = -1;
    const std::uint8_t* data = block.PendingData(count);
    if (data == nullptr) {
        EXPECT_EQ(count, 0);
        return {};
    }
    EXPECT_GT(count, 0);
    return std::string(reinterpret_cast<const char*>(data), static_cast<std::size_t>(count));
}

void ExpectInvariant(const TBuffer& block) {
    EXPECT_LE(0, block.Consumed);
    EXPECT_LE(block.Consumed, block.Filled);
    EXPECT_LE(block.Filled, block.Capacity);
}

std::int32_t AppendText(TBuffer& block, const std::string& text) {
    return block.Append(text.data(), static_cast<std::int32_t>(text.size()));
}

TEST(SendBlock, ZeroOrNegativeSizeGivesDefaultCapacity) {
    // The lowest int32 has no positive counterpart in the type, so code that negated the size
    // would trip here.
    for (const std::int32_t size : {0, -1, -1514, std::numeric_limits<std::int32_t>::min()}) {
        SCOPED_TRACE(size);
        TBuffer block(size);
        EXPECT_EQ(block.Capacity, 1514);
        EXPECT_EQ(block.Filled, 0);
        EXPECT_EQ(block.Consumed, 0);
        EXPECT_EQ(AppendText(block, std::string(2000, 'a')), 1514);
    }
    TBuffer sized(7);
    EXPECT_EQ(sized.Capacity, 7);
}

TEST(SendBlock, AppendStoresUpToCapacityThenNothing) {
    TBuffer block(8);
    EXPECT_EQ(AppendText(block, "abcde"), 5);
    // 8 - 5 leaves room for three bytes: Append stores "fgh" and reports the cut through its
    // result.
    EXPECT_EQ(AppendText(block, "fghij"), 3);
    EXPECT_EQ(AppendText(block, "k"), 0);
    EXPECT_EQ(block.Filled, 8);
    EXPECT_EQ(Pending(block), "abcdefgh");
}

TEST(SendBlock, AppendOfNoBytesOrNegativeLengthStoresNothing) {
    TBuffer block(8);
    AppendText(block, "ab");
    EXPECT_EQ(block.Append("x", 0), 0);
    EXPECT_EQ(block.Append("x", -5), 0);
    EXPECT_EQ(block.Filled, 2);
    EXPECT_EQ(Pending(block), "ab");
}

TEST(SendBlock, EmptyBlockHasNoPendingData) {
    TBuffer block(8);
    std::int32_t count = -1;
    EXPECT_EQ(block.PendingData(count), nullptr);
    EXPECT_EQ(count, 0);
    // MarkSent is held to what waits. Counting the 4 would push Consumed past Filled.
    EXPECT_EQ(block.MarkSent(4), 0);
    EXPECT_EQ(block.Consumed, 0);
}

// A run of appends and sends on one 10-byte block; after each step the
// counters, the returned count and the waiting bytes are checked.
struct Step {
    const char* label;
    bool append; // otherwise MarkSent
    // Read when append is true; sendCount is read when it is false.
    std::string text;
    std::int32_t sendCount;
    std::int32_t expectedResult;
    std::int32_t expectedFilled;
    std::int32_t expectedConsumed;
    std::string expectedPending;
};

TEST(SendBlock, AppendAndMarkSentKeepCountersConsistent) {
    // Room is Capacity - Filled, whatever has been sent: with Filled 4 and Consumed 1, nine
    // offered bytes are cut to 10 - 4 = 6. Sending 100 takes the 5 that wait, and emptying the
    // block puts both counters back to 0, which frees all 10 bytes again.
    const Step steps[] = {
        {"append into empty block", true, "abcd", 0, 4, 4, 0, "abcd"},
        {"send part", false, "", 1, 1, 4, 1, "bcd"},
        {"negative send removes nothing", false, "", -3, 0, 4, 1, "bcd"},
        {"zero send removes nothing", false, "", 0, 0, 4, 1, "bcd"},
        {"append beyond room is cut", true, "efghijklm", 0, 6, 10, 1, "bcdefghij"},
        {"freed front is not reused", true, "z", 0, 0, 10, 1, "bcdefghij"},
        {"send part again", false, "", 4, 4, 10, 5, "fghij"},
        {"send more than waiting", false, "", 100, 5, 0, 0, ""},
        {"nothing left to send", false, "", 1, 0, 0, 0, ""},
        {"emptied block is reused", true, "0123456789", 0, 10, 10, 0, "0123456789"},
        {"send exactly what waits", false, "", 10, 10, 0, 0, ""},
    };

    // The rows share this block, so each depends on the counters left by the row before it.
    TBuffer block(10);
    for (const Step& step : steps) {
        SCOPED_TRACE(step.label);
        const std::int32_t result =
            step.append ? AppendText(block, step.text) : block.MarkSent(step.sendCount);
        EXPECT_EQ(result, step.expectedResult);
        EXPECT_EQ(block.Filled, step.expectedFilled);
        EXPECT_EQ(block.Consumed, step.expectedConsumed);
        EXPECT_EQ(Pending(block), step.expectedPending);
        EXPECT_EQ(block.Capacity, 10);
        ExpectInvariant(block);
    }
}

TEST(SendBlock, EmptiedBlockRefillsFromItsStart) {
    TBuffer block(6);
    AppendText(block, "abcdef");
    block.MarkSent(2);
    block.MarkSent(4);
    ASSERT_EQ(AppendText(block, "xy"), 2);
    std::int32_t count = 0;
    EXPECT_EQ(block.PendingData(count), block.Storage.get());
    EXPECT_EQ(count, 2);
    EXPECT_EQ(block.Storage[0], 'x');
}

TEST(SendBlock, SetCapacityGrowingKeepsWaitingBytes) {
    TBuffer block(6);
    AppendText(block, "abcdef");
    block.MarkSent(2);
    // Growing does not drop the sent front: Filled 6 and Consumed 2 stay, which leaves 20 - 6 = 14
    // bytes of room.
    block.SetCapacity(20);
    EXPECT_EQ(block.Capacity, 20);
    EXPECT_EQ(block.Filled, 6);
    EXPECT_EQ(block.Consumed, 2);
    EXPECT_EQ(Pending(block), "cdef");
    EXPECT_EQ(AppendText(block, "ghi"), 3);
    EXPECT_EQ(Pending(block), "cdefghi");
}

TEST(SendBlock, SetCapacityBelowFilledKeepsEveryWaitingByte) {
    TBuffer block(10);
    AppendText(block, "abcdefgh");
    block.MarkSent(3);
    // Capacity stops at 8, the old Filled, and not at the 5 bytes that wait.
    block.SetCapacity(4);
    EXPECT_EQ(block.Capacity, 8);
    EXPECT_EQ(Pending(block), "defgh");
    ExpectInvariant(block);
}

TEST(SendBlock, SetCapacityWithNothingWaiting) {
    TBuffer block(10);
    const std::uint8_t* before = block.Storage.get();
    // The current capacity must not cause a new allocation, hence the pointer comparison.
    block.SetCapacity(10);
    EXPECT_EQ(block.Storage.get(), before);

    block.SetCapacity(3);
    EXPECT_EQ(block.Capacity, 3);
    EXPECT_EQ(AppendText(block, "abcdef"), 3);
    block.MarkSent(3);

    // A capacity of 0 takes the same default as in the constructor. MarkSent(3) has emptied the
    // block, so both counters start again at 0.
    block.SetCapacity(0);
    EXPECT_EQ(block.Capacity, 1514);
    EXPECT_EQ(block.Filled, 0);
    EXPECT_EQ(block.Consumed, 0);
}

} // namespace
