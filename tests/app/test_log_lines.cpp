// The lines of a run without windows: a line identical to the one before is
// held back and told with its count, stamped with the time of its last
// repeat, when another line comes or the writing ends.
#include "logline.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <utility>
#include <vector>

namespace {

struct TLine {
    std::string text;
    std::time_t when;
};

struct CollapseCase {
    const char* name;
    std::vector<TLine> written;
    std::vector<TLine> expected; // after the writer's end
};

std::string Stamped(const std::vector<TLine>& lines) {
    std::string text;
    for (const TLine& line : lines)
        text += LogLine(line.text, line.when);
    return text;
}

TEST(LogLines, RepeatsAreToldOnceWithTheirCountAndTheTimeOfTheLast) {
    const std::time_t t = 1796000000;
    const CollapseCase cases[] = {
        {"DifferentLinesPassAsTheyCome",
         {{"A", t}, {"B", t + 1}, {"A", t + 2}},
         {{"A", t}, {"B", t + 1}, {"A", t + 2}}},
        {"OneRepeatIsWrittenAsItCame",
         {{"A", t}, {"A", t + 5}, {"B", t + 6}},
         {{"A", t}, {"A", t + 5}, {"B", t + 6}}},
        {"ManyRepeatsBecomeOneLineBeforeTheNext",
         {{"Timer activated.", t},
          {"Timer activated.", t + 5},
          {"Timer activated.", t + 10},
          {"Timer activated.", t + 15},
          {"Connecting...", t + 17}},
         {{"Timer activated.", t},
          {"Timer activated. (repeated 3 times)", t + 15},
          {"Connecting...", t + 17}}},
        {"RepeatsStillHeldAtTheEndAreTold",
         {{"Timer activated.", t}, {"Timer activated.", t + 60}, {"Timer activated.", t + 120}},
         {{"Timer activated.", t}, {"Timer activated. (repeated 2 times)", t + 120}}},
        {"EachRunOfRepeatsIsCountedOnItsOwn",
         {{"A", t}, {"A", t + 1}, {"A", t + 2}, {"B", t + 3}, {"B", t + 4}, {"B", t + 5}, {"A", t + 6}},
         {{"A", t},
          {"A (repeated 2 times)", t + 2},
          {"B", t + 3},
          {"B (repeated 2 times)", t + 5},
          {"A", t + 6}}},
        {"OnlyTheWholeLineCounts",
         {{"Timer activated.", t}, {"Timer activated. Last run failed: x", t + 1}},
         {{"Timer activated.", t}, {"Timer activated. Last run failed: x", t + 1}}},
    };
    for (const CollapseCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string out;
        {
            TLogLineWriter writer([&out](const std::string& line) { out += line; });
            for (const TLine& line : c.written)
                writer.Write(line.text, line.when);
        }
        EXPECT_EQ(out, Stamped(c.expected));
    }
}

// A flush tells what was held back once; the writer's end adds nothing, and
// the same line after a flush is held back again.
TEST(LogLines, AFlushTellsTheRepeatsOnce) {
    const std::time_t t = 1796000000;
    std::vector<std::string> out;
    {
        TLogLineWriter writer([&out](const std::string& line) { out.push_back(line); });
        writer.Write("Timer activated.", t);
        writer.Write("Timer activated.", t + 1);
        writer.Write("Timer activated.", t + 2);
        writer.Flush();
        writer.Flush();
        EXPECT_EQ(out.size(), 2u);
        writer.Write("Timer activated.", t + 3);
        writer.Write("Timer activated.", t + 4);
        EXPECT_EQ(out.size(), 2u) << "held back again after the flush";
    }
    EXPECT_EQ(out, (std::vector<std::string>{LogLine("Timer activated.", t),
                                             LogLine("Timer activated. (repeated 2 times)", t + 2),
                                             LogLine("Timer activated. (repeated 2 times)", t + 4)}));
}

} // namespace
