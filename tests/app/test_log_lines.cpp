// The lines of a run without windows: a line identical to the one before is
// held back and told with its count, stamped with the time of its last
// repeat, when another line comes or the writing ends. Whatever a text
// holds, its line is one line, with the control characters shown escaped.
#include "logline.h"
#include "shownname.h"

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

struct EscapeCase {
    const char* name;
    std::string text;
    std::string shown;
};

// The names and replies from outside a line may carry, and how the line
// shows them; ordinary text, UTF-8 included, passes as it is.
TEST(LogLines, AnyTextIsOneLineWithItsControlsEscaped) {
    const std::time_t t = 1796000000;
    const std::string stamp = LogLine("", t).substr(0, 20);
    const EscapeCase cases[] = {
        {"Ordinary", "Upload completed. Verified by size.", "Upload completed. Verified by size."},
        {"Utf8", "kuva \xc3\xa4\xe2\x82\xac \xf0\x9f\x93\xb7.jpg",
         "kuva \xc3\xa4\xe2\x82\xac \xf0\x9f\x93\xb7.jpg"},
        {"Backslash", "C:\\n.jpg", "C:\\n.jpg"},
        {"LineFeed", "a.jpg\nUpload completed.", "a.jpg\\nUpload completed."},
        {"CarriageReturn", "a.jpg\rUpload completed.", "a.jpg\\rUpload completed."},
        {"CrLf", "a\r\nb", "a\\r\\nb"},
        {"Tab", "a\tb", "a\\x09b"},
        {"TerminalEscape", "\x1b[2J\x1b]0;title\x07", "\\x1b[2J\\x1b]0;title\\x07"},
        {"Nul", std::string("a\0b", 3), "a\\x00b"},
        {"Delete", "a\x7f", "a\\x7f"},
        {"NextLineC1",
         "a\xc2\x85"
         "b\xc2\x9b"
         "c",
         "a\\u0085b\\u009bc"},
        {"LineAndParagraphSeparators",
         "a\xe2\x80\xa8"
         "b\xe2\x80\xa9"
         "c",
         "a\\u2028b\\u2029c"},
        {"InvalidBytes", "\xff\xfe", "\\xff\\xfe"},
        {"LoneContinuation", "a\x80", "a\\x80"},
        {"TruncatedSequence", "a\xe2\x80", "a\\xe2\\x80"},
        {"TruncatedBeforeAscii",
         "\xe2\x80"
         "b",
         "\\xe2\\x80b"},
        {"OverlongSlash", "\xc0\xaf", "\\xc0\\xaf"},
        {"OverlongLineSeparator", "\xe0\x80\x8a", "\\xe0\\x80\\x8a"},
        {"Surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
        {"BeyondUnicode", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
    };
    for (const EscapeCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ShownName(c.text), c.shown);
        EXPECT_EQ(ShownName(c.shown), c.shown) << "a shown text shows itself";
        EXPECT_EQ(LogLine(c.text, t), stamp + c.shown + "\n");
    }
}

// A box's designed line breaks become blanks; what its lines hold is still
// escaped by the line.
TEST(LogLines, ABoxIsOneLine) {
    EXPECT_EQ(BoxLine("File does not exist!\n/srv/a.jpg"), "File does not exist! /srv/a.jpg");
    EXPECT_EQ(BoxLine("Cadensend 1.1\r\n\r\nVarnle Software"), "Cadensend 1.1    Varnle Software");
    const std::string line =
        LogLine(BoxLine("File does not exist!\n" + ShownName("/srv/a\nUpload completed.")), 0);
    EXPECT_EQ(line.substr(20), "File does not exist! /srv/a\\nUpload completed.\n");
}

} // namespace
