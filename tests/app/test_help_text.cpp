/*
 * Checks the built-in help text line by line against tables kept here. Three tables divide the
 * line numbers: lines quoted word for word, lines that must be empty, and ranges of prose of which
 * only the indentation is fixed. One test proves that the tables cover each number from 1 to 120
 * exactly once, and the tests that walk the tables depend on that to leave no line out. Separate
 * tests look at a few phrases within the prose, at the characters used, and at the home page
 * address. Adding or removing a help line means renumbering all the entries after it.
 */
#include "HelpText.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kLineCount = 120;

// Returns line `number`, counted from 1 as a reader of the file counts.
const std::string& Line(std::size_t number) {
    // at() throws for a number past the end, and also for 0, which wraps round to a huge index.
    return BuiltInHelpLines().at(number - 1);
}

struct QuotedLine {
    std::size_t number;
    std::string text;
};

std::vector<QuotedLine> QuotedLines() {
    const std::string homePage = kMakerHomePage;
    return {
        {2, "Cadensend 1.1 - Help File 22.9.1998"},
        {3, "Varnle Software - " + homePage},
        {7, "\t1. Introduction"},
        {8, "\t2. Disclaimer"},
        {9, "\t3. Installation"},
        {10, "\t4. How to use Cadensend"},
        {11, "   \t 4.1 Running Cadensend for the first time"},
        {12, "\t 4.2 To transfer a file emediately"},
        {13, "\t 4.3 To use timed transfers"},
        {14, "\t5. System requirements"},
        {15, "\t6. Contact information"},
        {16, "\t7. Future versions"},
        {17, "\t8. What's new"},
        {21, "1. Introduction"},
        {32, "2. Disclaimer"},
        {42, "3. Installation"},
        {49, "4. How to use Cadensend"},
        {51, "\t4.1 Running Cadensend for the first time"},
        {62, "\t4.2 To transfer a file emediately"},
        {73, "\t4.3 To use timed transfers"},
        {90, "5. System requirements"},
        {96, "6. Contact information"},
        {98, "\tVarnle Software homepage at address: " + homePage},
        {99, "\tEmail: cadensend@example.org"},
        {105, "7. Future versions"},
        {110, "\t\t- Multiple file transfer"},
        {111, "\t\t- Multiple host-support"},
        {114, "8. What's new"},
        {116, "\tv1.1 A bug fixed with the transfer only if file changed"},
        {117, "\tv1.0 First public release"},
    };
}

const std::set<std::size_t> kEmptyLines = {
    1,  4,  5,  6,  18, 19, 20, 22, 30, 31, 33, 37,  40,  41,  43,  47,  48,  50,  52,  56,  61,  63,
    69, 72, 74, 81, 85, 88, 89, 91, 94, 95, 97, 100, 103, 104, 106, 109, 112, 113, 115, 118, 119, 120};

struct ProseRange {
    std::size_t first;
    std::size_t last;
    const char* indentation;
};

// Running prose: each line is its indentation followed directly by text.
constexpr ProseRange kProseRanges[] = {
    {23, 25, "\t"},   {26, 26, " \t"},  {27, 29, "\t"},   {34, 36, "\t"},
    {38, 39, "\t"},   {44, 46, "\t"},   {53, 55, "\t\t"}, {57, 60, "\t\t"},
    {64, 68, "\t\t"}, {70, 71, "\t\t"}, {75, 80, "\t\t"}, {82, 84, "\t\t"},
    {86, 87, "\t\t"}, {92, 93, "\t"},   {101, 102, "\t"}, {107, 108, "\t"},
};

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

TEST(HelpText, HasOneHundredTwentyLines) {
    EXPECT_EQ(BuiltInHelpLines().size(), kLineCount);
}

TEST(HelpText, QuotedLinesAreExactIncludingIndentation) {
    // The size is asserted first, as Line() would throw on a text that is too short and hide the
    // plain cause.
    ASSERT_EQ(BuiltInHelpLines().size(), kLineCount);
    for (const QuotedLine& quoted : QuotedLines()) {
        EXPECT_EQ(Line(quoted.number), quoted.text) << "line " << quoted.number;
    }
}

TEST(HelpText, ExactlyTheListedLinesAreEmpty) {
    ASSERT_EQ(BuiltInHelpLines().size(), kLineCount);
    for (std::size_t number = 1; number <= kLineCount; ++number) {
        if (kEmptyLines.count(number) != 0) {
            EXPECT_TRUE(Line(number).empty()) << "line " << number;
        } else {
            EXPECT_FALSE(Line(number).empty()) << "line " << number;
        }
    }
}

TEST(HelpText, EveryLineIsEitherQuotedEmptyOrProse) {
    // Guards the tables above: together they must cover the whole file once.
    std::set<std::size_t> covered(kEmptyLines);
    // Counts each table entry, repeats included, while the set drops repeats. If a line were
    // listed twice and another left out, this would still reach 120 but the set only 119. With 120
    // different numbers, a lowest of 1 and a highest of 120 leave no room for a gap.
    std::size_t entries = kEmptyLines.size();
    for (const QuotedLine& quoted : QuotedLines()) {
        covered.insert(quoted.number);
        ++entries;
    }
    for (const ProseRange& range : kProseRanges) {
        for (std::size_t number = range.first; number <= range.last; ++number) {
            covered.insert(number);
            ++entries;
        }
    }
    EXPECT_EQ(entries, kLineCount);
    EXPECT_EQ(covered.size(), kLineCount);
    EXPECT_EQ(*covered.begin(), 1u);
    EXPECT_EQ(*covered.rbegin(), kLineCount);
}

TEST(HelpText, ProseLinesCarryTheirNeighboursIndentation) {
    ASSERT_EQ(BuiltInHelpLines().size(), kLineCount);
    for (const ProseRange& range : kProseRanges) {
        const std::string indentation = range.indentation;
        for (std::size_t number = range.first; number <= range.last; ++number) {
            const std::string& line = Line(number);
            // There must be at least one character after the indentation, or the index used below
            // would have no text to look at.
            ASSERT_GT(line.size(), indentation.size()) << "line " << number;
            EXPECT_EQ(line.substr(0, indentation.size()), indentation) << "line " << number;
            // Rejects deeper indentation: a line with three tabs would pass the prefix check for
            // "\t\t" and fail here.
            EXPECT_FALSE(IsBlank(line[indentation.size()])) << "line " << number;
        }
    }
}

TEST(HelpText, ProseNamesTheExampleHostAndTheCheckBox) {
    ASSERT_EQ(BuiltInHelpLines().size(), kLineCount);
    const std::string host = "ftp.example.org";
    const std::string& line55 = Line(55);
    // Keeps the unsigned subtraction below from wrapping when the line is shorter than the host
    // name.
    ASSERT_GE(line55.size(), host.size());
    EXPECT_EQ(line55.substr(line55.size() - host.size()), host);

    EXPECT_NE(Line(87).find("\"Transfer only if file changed\""), std::string::npos);

    const std::string requirements = Line(92) + Line(93);
    EXPECT_NE(requirements.find("Debian 12"), std::string::npos);
    EXPECT_NE(requirements.find("Qt 6"), std::string::npos);
}

TEST(HelpText, OnlySevenBitCharactersAndNoLineEndsInsideALine) {
    for (std::size_t index = 0; index < BuiltInHelpLines().size(); ++index) {
        for (char c : BuiltInHelpLines()[index]) {
            // Where char is signed, a byte of 0x80 or more would be negative and pass the
            // comparison unless it was converted first.
            const auto byte = static_cast<unsigned char>(c);
            EXPECT_LT(byte, 0x80) << "line " << index + 1;
            EXPECT_TRUE(byte == '\t' || (byte >= 0x20 && byte != 0x7f)) << "line " << index + 1;
        }
    }
}

// The quoted lines are built from this same constant and would agree with any value, so only this
// test notices a change of address.
TEST(HelpText, HomePageIsTheMakersAddress) {
    EXPECT_STREQ(kMakerHomePage, "https://cadensend.example.org/");
}

} // namespace
