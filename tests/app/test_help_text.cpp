// The built-in help text: the designed lines where they still hold, in their
// order and indentation (misspellings included); nothing untrue of this
// version; a section on what it adds; and the text an earlier version wrote,
// recognised as that version's own.
#include "EarlierHelpTexts.h"
#include "HelpText.h"

#include "vcl/TextFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Checks the built-in help lines from several sides: exact lines and their order, phrases in the
// running prose, and the characters and indentation used. Lines() is the one source; Line() reads
// it by number, and Prose() flattens it so that a phrase can be sought across line ends. Tests of
// layout compare whole lines, white space included, while tests of content search the flattened
// prose. Several tests pair iterators from separate Lines() calls, which is valid only while every
// call gives the same unchanged vector. The last test compares a stored help file with the present
// lines.
const std::vector<std::string>& Lines() {
    return BuiltInHelpLines();
}

// Returns line `number`, counted from 1 as a reader of the file counts.
const std::string& Line(std::size_t number) {
    // at() throws for a number past the end, and for 0 too, since 0 - 1 wraps to the largest
    // size_t. A wrong number thus fails the test instead of reading outside the vector.
    return Lines().at(number - 1);
}

std::string TrimmedFront(const std::string& line) {
    const std::size_t first = line.find_first_not_of(" \t");
    // An empty line, or one of blanks and tabs alone, gives npos. It is turned into "" here
    // because substr(npos) would throw.
    return first == std::string::npos ? "" : line.substr(first);
}

// The prose as one text, lines joined by blanks, so that a phrase may run on
// over a line end.
std::string Prose() {
    // Leading tabs are dropped so that "\ttick the" and "\tcheck box" join as "tick the check box
    // ". An empty line still adds its blank, so a paragraph break leaves two blanks and a phrase
    // sought with single ones cannot match across it.
    std::string text;
    for (const std::string& line : Lines())
        text += TrimmedFront(line) + " ";
    return text;
}

// The designed lines quoted exactly, in their order.
std::vector<std::string> DesignedLines() {
    // White space tells a contents entry from its heading: "\t 4.2 To transfer a file emediately"
    // is the entry, "\t4.2 To transfer a file emediately" the heading. Tidying either would make
    // the two the same line, and the order test could no longer tell them apart.
    return {
        "Cadensend 1.1 - Help File 22.9.1998",
        "Varnle Software",
        "\t1. Introduction",
        "\t2. Disclaimer",
        "\t3. Installation",
        "\t4. How to use Cadensend",
        "   \t 4.1 Running Cadensend for the first time",
        "\t 4.2 To transfer a file emediately",
        "\t 4.3 To use timed transfers",
        "\t5. System requirements",
        "\t6. Contact information",
        "\t7. Future versions",
        "\t8. What's new",
        "1. Introduction",
        "2. Disclaimer",
        "3. Installation",
        "4. How to use Cadensend",
        "\t4.1 Running Cadensend for the first time",
        "\t4.2 To transfer a file emediately",
        "\t4.3 To use timed transfers",
        "5. System requirements",
        "6. Contact information",
        "\tVarnle Software",
        "7. Future versions",
        "\t\t- Multiple file transfer",
        "\t\t- Multiple host-support",
        "8. What's new",
        "\tv1.1 A bug fixed with the transfer only if file changed",
        "\tv1.0 First public release",
    };
}

TEST(HelpText, TheHeadIsAsDesignedWithTheNewSectionInTheContents) {
    // Fatal on purpose: with fewer than 22 lines, begin() + 22 below would run past the end. It
    // also covers the end() - 3 further down.
    ASSERT_GE(Lines().size(), 22u);
    const std::vector<std::string> head(Lines().begin(), Lines().begin() + 22);
    EXPECT_EQ(head, (std::vector<std::string>{"",
                                              "Cadensend 1.1 - Help File 22.9.1998",
                                              "Varnle Software",
                                              "",
                                              "",
                                              "",
                                              "\t1. Introduction",
                                              "\t2. Disclaimer",
                                              "\t3. Installation",
                                              "\t4. How to use Cadensend",
                                              "   \t 4.1 Running Cadensend for the first time",
                                              "\t 4.2 To transfer a file emediately",
                                              "\t 4.3 To use timed transfers",
                                              "\t5. System requirements",
                                              "\t6. Contact information",
                                              "\t7. Future versions",
                                              "\t8. What's new",
                                              "\t9. What this version adds",
                                              "",
                                              "",
                                              "",
                                              "1. Introduction"}));
    // The text closes with three empty lines, so a heading found by the contents test has a line
    // after it to look at.
    EXPECT_EQ(std::vector<std::string>(Lines().end() - 3, Lines().end()),
              (std::vector<std::string>{"", "", ""}));
}

TEST(HelpText, TheDesignedLinesStayInTheirOrder) {
    auto at = Lines().begin();
    for (const std::string& designed : DesignedLines()) {
        const auto found = std::find(at, Lines().end(), designed);
        ASSERT_NE(found, Lines().end()) << "missing or out of order: \"" << designed << "\"";
        // The next search starts after this match, so a line that occurs only earlier counts as
        // missing. Other lines may stand between two designed ones, which leaves room for added
        // text.
        at = found + 1;
    }
}

// Each entry of the contents ("\t4. How...", "\t 4.2 To...") has its heading
// ("4. How...", "\t4.2 To..."), in the contents' order.
TEST(HelpText, EachEntryOfTheContentsHasItsHeading) {
    std::vector<std::string> entries;
    for (std::size_t number = 7; !Line(number).empty(); ++number)
        entries.push_back(TrimmedFront(Line(number)));
    ASSERT_EQ(entries.size(), 12u);
    auto at = Lines().begin() + 18;
    for (const std::string& entry : entries) {
        // The character after the first dot decides. In "4. How to use Cadensend" it is a blank,
        // so the heading stands at the margin; in "4.1 Running..." it is "1", so the heading gets
        // a tab.
        const bool subsection = entry.find('.') + 1 < entry.size() && entry[entry.find('.') + 1] != ' ';
        const std::string heading = (subsection ? "\t" : "") + entry;
        const auto found = std::find(at, Lines().end(), heading);
        ASSERT_NE(found, Lines().end()) << "no heading \"" << heading << "\" after the one before";
        EXPECT_TRUE((found - 1)->empty() && (found + 1)->empty()) << heading;
        at = found + 1;
    }
}

TEST(HelpText, SaysNothingUntrueOfThisVersion) {
    const std::string prose = Prose();
    // The search is exact, full stop included: "files beside itself." matches only where the
    // sentence ends there, not where it goes on.
    for (const char* untrue :
         {"never saved anywhere", "Nothing needs installing", "files beside itself."})
        EXPECT_EQ(prose.find(untrue), std::string::npos) << untrue;
}

TEST(HelpText, TellsWhatThisVersionAdds) {
    const std::string prose = Prose();
    // Phrases are matched with their case and inner quotation marks, so renaming a control or an
    // option in the help text means changing it here too. EXPECT rather than ASSERT lets one run
    // report every missing phrase.
    for (const char* told : {"\"Remember password in the keyring\"",
                             "Cadensend never writes the password to a file",
                             "\"Cancel\" or Esc",
                             "apt-get install",
                             "~/.config/cadensend",
                             "\"Passive mode\"",
                             "\"Require explicit FTP over TLS\"",
                             "\"Use explicit FTP over TLS if available\"",
                             "\"Only use plain FTP (insecure)\"",
                             "\"Implicit FTP over TLS\"",
                             "\"Trust this certificate for this server\"",
                             "\"Upload under a temporary name, then rename\"",
                             ".cadensend-part",
                             "checksum",
                             "system tray",
                             "\"Keep running in the tray when the window is closed\"",
                             "notification",
                             "cadensend.log",
                             "\"History\" window",
                             "Ctrl+H",
                             "--headless",
                             "--once",
                             "--password-file",
                             "cadensend.service",
                             "counted, not written again",
                             "--job NAME",
                             "--list-jobs",
                             "SFTP",
                             "~/.ssh/known_hosts",
                             "SHA256"})
        EXPECT_NE(prose.find(told), std::string::npos) << told;
}

// Headings stand at the margin; everything else is indented with tabs, as
// the designed lines are, but for the two designed exceptions.
TEST(HelpText, TheProseIsIndentedWithTabs) {
    for (std::size_t number = 1; number <= Lines().size(); ++number) {
        const std::string& line = Line(number);
        if (line.empty() || line[0] == '\t' || (line[0] >= '1' && line[0] <= '9') || number <= 3)
            continue;
        // rfind with position 0 looks only at the start of the line, so it is a prefix test.
        EXPECT_TRUE(line.rfind("   \t 4.1 ", 0) == 0 || line.rfind(" \tyourself", 0) == 0)
            << "line " << number << ": \"" << line << "\"";
    }
}

TEST(HelpText, ProseNamesTheExampleHostAndTheCheckBox) {
    const std::string host = "ftp.example.org";
    EXPECT_NE(std::find_if(Lines().begin(), Lines().end(),
                           [&](const std::string& line) {
                               // The host must end a line and have something before it. The size
                               // is compared first because the subtraction below would wrap on a
                               // shorter line.
                               return line.size() > host.size() &&
                                      line.compare(line.size() - host.size(), host.size(), host) == 0;
                           }),
              Lines().end());
    const std::string prose = Prose();
    EXPECT_NE(prose.find("tick the check box \"Transfer only if file changed\""), std::string::npos);
    EXPECT_NE(prose.find("Debian 12 (bookworm) with Qt 6"), std::string::npos);
}

TEST(HelpText, OnlySevenBitCharactersAndNoLineEndsInsideALine) {
    for (std::size_t index = 0; index < Lines().size(); ++index) {
        for (char c : Lines()[index]) {
            // Where plain char is signed, a byte such as 0xE4 would be negative and pass the test
            // for less than 0x80; the cast makes it 228, which fails.
            const auto byte = static_cast<unsigned char>(c);
            EXPECT_LT(byte, 0x80) << "line " << index + 1;
            // Tab is the one control character let through; CR (0x0d) and LF (0x0a) fall below
            // 0x20 and fail, as does DEL (0x7f).
            EXPECT_TRUE(byte == '\t' || (byte >= 0x20 && byte != 0x7f)) << "line " << index + 1;
        }
    }
}

// The program has no home page or mail address of its own to give: the text
// names none rather than one nobody answers.
TEST(HelpText, NamesNoAddressNobodyAnswers) {
    for (const std::string& line : Lines()) {
        // "http" covers "https" as well, being its beginning.
        EXPECT_EQ(line.find("http"), std::string::npos) << line;
        EXPECT_EQ(line.find('@'), std::string::npos) << line;
    }
}

// The file 1.1.0 wrote (kept as it wrote it) is recognised as that version's;
// the present text is none of the earlier ones.
TEST(HelpText, TheTextVersion110WroteIsKnownAsAnEarlierOne) {
    const std::vector<std::string> written =
        vcl::TTextFileReader::ReadAllLines(CADENSEND_SOURCE_DIR "/tests/app/data/help-written-by-1.1.0.txt");
    // The count is checked first, so that a stored file cut short or added to shows as that and
    // not as a failure to recognise it.
    ASSERT_EQ(written.size(), 120u);
    EXPECT_TRUE(IsEarlierHelpText(written));
    EXPECT_FALSE(IsEarlierHelpText(Lines()));
}

} // namespace
