// The layer over Qt that the windows rely on: number conversion, the error
// box, checked text files, file ages, the 64-bit progress bar.
#include "AppFixture.h"

#include "vcl/ErrorBox.h"
#include "vcl/FileAge.h"
#include "vcl/IoError.h"
#include "vcl/StrToInt.h"
#include "vcl/TextFile.h"

#include <QMessageBox>
#include <QTimer>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

using namespace apptest;

namespace {

// Compares the results of the vcl functions with expected values, and their failures with the text
// or number of the error thrown. The TextFiles tests share a folder that is made before each of
// them and removed after it; the others need no files. Message boxes are caught by presenters,
// which stay installed until they are cleared, so a test that sets them must also take them away.
// The last test lets a real QMessageBox appear and closes it from a timer, so it needs a running
// QApplication.
struct IntCase {
    const char* text;
    bool ok;
    std::int32_t value;
};

TEST(StrToInt, AcceptsTheIntegerSyntaxAndRejectsTheRest) {
    // Decimal text must fit a signed 32-bit value, but hex after $ may use all 32 bits: $FFFFFFFF
    // wraps to -1, while $100000000 needs a 33rd bit and fails. Blanks are allowed in front but
    // not behind.
    const IntCase cases[] = {
        {"10", true, 10},
        {"  -42", true, -42},
        {"+7", true, 7},
        {"2147483647", true, 2147483647},
        {"-2147483648", true, INT32_MIN},
        {"$1F", true, 31},
        {"$ff", true, 255},
        {"-$10", true, -16},
        {"$FFFFFFFF", true, -1},
        {"2147483648", false, 0},
        {"-2147483649", false, 0},
        {"$100000000", false, 0},
        {"", false, 0},
        {"-", false, 0},
        {"$", false, 0},
        {"10 ", false, 0},
        {"1e3", false, 0},
        {"ten", false, 0},
        {"0x10", false, 0},
    };
    for (const IntCase& c : cases) {
        SCOPED_TRACE(c.text);
        std::int32_t value = 12345;
        EXPECT_EQ(vcl::TryStrToInt(c.text, value), c.ok);
        // The value is compared only after a success, so nothing here promises what a refused text
        // leaves in it.
        if (c.ok) {
            EXPECT_EQ(value, c.value);
        }
    }
    EXPECT_EQ(vcl::StrToInt("$10"), 16);
    try {
        vcl::StrToInt("1O");
        FAIL() << "no conversion error";
    } catch (const vcl::EConvertError& error) {
        EXPECT_STREQ(error.what(), "'1O' is not a valid integer value");
    }
}

TEST(ErrorBox, AppendsAFullStopOnlyAfterCharactersThatSortAfterIt) {
    // The last character decides, by its code against that of the full stop (46): 't' is 116 and
    // '2' is 50, so both get one, while '!' is 33 and ')' is 41 and stay bare. An empty text has
    // no last character and stays empty.
    EXPECT_EQ(vcl::ErrorBoxText("File not found"), "File not found.");
    EXPECT_EQ(vcl::ErrorBoxText("I/O error 32"), "I/O error 32.");
    EXPECT_EQ(vcl::ErrorBoxText("'x' is not a valid integer value"), "'x' is not a valid integer value.");
    EXPECT_EQ(vcl::ErrorBoxText("Stop!"), "Stop!");
    EXPECT_EQ(vcl::ErrorBoxText("(closed)"), "(closed)");
    EXPECT_EQ(vcl::ErrorBoxText("Done."), "Done.");
    EXPECT_EQ(vcl::ErrorBoxText(""), "");
}

// A box still open is not joined by another: the text of the later one goes
// to the status line, on one line. Questions are still asked.
TEST(MessageBoxes, AnOpenBoxIsNotJoinedByAnother) {
    std::vector<std::string> shown;
    std::vector<std::string> toStatus;
    std::vector<std::string> asked;
    bool openDuring = false;
    vcl::SetTextWhileBoxOpen([&](const std::string& text) { toStatus.push_back(text); });
    vcl::SetQuestionPresenter([&](const vcl::TMessageRequest& box) {
        asked.push_back(box.Text);
        return true;
    });
    vcl::SetMessageBoxPresenter([&](const vcl::TMessageRequest& box) {
        shown.push_back(box.Text);
        openDuring = vcl::MessageBoxOpen();
        // Only the first box makes the nested calls; without this guard the second ShowMessage
        // would repeat them and double the entries in toStatus and asked. They run inside the
        // presenter, while the first box still counts as open, which is the state under test.
        if (shown.size() == 1) {
            vcl::ShowErrorMessage("File access denied.");
            vcl::ShowMessage("File does not exist!\n/x/f.txt");
            EXPECT_TRUE(vcl::AskYesNo("Quit?"));
        }
    });
    vcl::ShowMessage("first");
    EXPECT_FALSE(vcl::MessageBoxOpen());
    vcl::ShowMessage("after it closed");
    // The callbacks hold references to this test's local variables, so they are cleared before
    // those go out of scope; a later box would otherwise write to dead memory.
    vcl::SetMessageBoxPresenter({});
    vcl::SetQuestionPresenter({});
    vcl::SetTextWhileBoxOpen({});

    EXPECT_TRUE(openDuring);
    EXPECT_EQ(shown, (std::vector<std::string>{"first", "after it closed"}));
    EXPECT_EQ(toStatus, (std::vector<std::string>{"File access denied.", "File does not exist! /x/f.txt"}));
    EXPECT_EQ(asked, std::vector<std::string>{"Quit?"});
}

TEST(IoError, NumbersAndTextsFromErrno) {
    const std::pair<int, const char*> cases[] = {
        {ENOENT, "File not found"},     {ENOTDIR, "Invalid filename"},  {EMFILE, "Too many open files"},
        {EACCES, "File access denied"}, {EISDIR, "File access denied"}, {ENOSPC, "Disk full"},
    };
    for (const auto& [error, text] : cases)
        EXPECT_EQ(vcl::IoErrorText(vcl::IoErrorFromErrno(error)), text) << error;
    EXPECT_EQ(vcl::IoErrorText(100), "Read beyond end of file");
    EXPECT_EQ(vcl::IoErrorText(106), "Invalid numeric input");
    EXPECT_EQ(vcl::IoErrorText(32), "I/O error 32");
}

class TextFiles : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("cadensend-text-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string Path(const char* name) const { return (dir_ / name).string(); }
    fs::path dir_;
};

TEST_F(TextFiles, LinesEndAtCrLfCrOrLfAndAMissingLineReadsEmpty) {
    // CR LF counts as one line end, so no empty line appears after "one", and the last line needs
    // no end of its own.
    WriteBytes(Path("a"), "one\r\ntwo\nthree\rfour");
    vcl::TTextFileReader reader(Path("a"));
    EXPECT_EQ(reader.ReadLine(), "one");
    EXPECT_EQ(reader.ReadLine(), "two");
    EXPECT_EQ(reader.ReadLine(), "three");
    EXPECT_EQ(reader.ReadLine(), "four");
    EXPECT_TRUE(reader.Eof());
    EXPECT_EQ(reader.ReadLine(), "");
    reader.Close();
    EXPECT_EQ(vcl::TTextFileReader::ReadAllLines(Path("a")).size(), 4u);
}

TEST_F(TextFiles, IntegersSkipBlanksAndFailOnOtherText) {
    // The number is the first word after blanks and line ends, so the empty first line is passed
    // over and " rest" is left alone. A file without a word gives 0, but 12x fails as a whole
    // instead of yielding 12.
    WriteBytes(Path("n"), "  \r\n -1234567 rest\r\n");
    vcl::TTextFileReader reader(Path("n"));
    EXPECT_EQ(reader.ReadInteger(), -1234567);
    WriteBytes(Path("empty"), "");
    EXPECT_EQ(vcl::TTextFileReader(Path("empty")).ReadInteger(), 0);
    WriteBytes(Path("bad"), "12x\r\n");
    try {
        vcl::TTextFileReader(Path("bad")).ReadInteger();
        FAIL() << "no error";
    } catch (const vcl::EInOutError& error) {
        EXPECT_EQ(error.ErrorCode, 106);
    }
}

TEST_F(TextFiles, CheckedOpensRaiseAndTheUncheckedOneDoesNot) {
    EXPECT_EQ(vcl::TTextFileReader::TryOpen(Path("missing")), nullptr);
    try {
        vcl::TTextFileReader reader(Path("missing"));
        FAIL() << "no error";
    } catch (const vcl::EInOutError& error) {
        EXPECT_EQ(error.ErrorCode, 2);
        EXPECT_STREQ(error.what(), "File not found");
    }
    fs::create_directories(dir_ / "dir");
    try {
        vcl::TTextFileWriter writer(Path("dir"));
        FAIL() << "no error";
    } catch (const vcl::EInOutError& error) {
        EXPECT_EQ(error.ErrorCode, 5);
    }
}

TEST_F(TextFiles, WriterEndsEveryLineWithCrLf) {
    vcl::TTextFileWriter writer(Path("w"));
    writer.WriteLine("alpha");
    writer.WriteLine("");
    writer.WriteLine("-5");
    writer.Close();
    EXPECT_EQ(ReadBytes(Path("w")), "alpha\r\n\r\n-5\r\n");
}

TEST_F(TextFiles, AgeIsThePackedLocalTimeOfTheLastWrite) {
    std::tm local{};
    local.tm_year = 2021 - 1900;
    local.tm_mon = 6 - 1;
    local.tm_mday = 15;
    local.tm_hour = 13;
    local.tm_min = 45;
    local.tm_sec = 31;
    local.tm_isdst = -1;
    const std::int32_t packed = vcl::PackFileTime(local);
    // From the top bit down: years since 1980, month, day, hour, minute and half the seconds. 2021
    // gives 41, and 31 seconds give 15, so the odd second is lost.
    EXPECT_EQ(static_cast<std::uint32_t>(packed),
              (41u << 25) | (6u << 21) | (15u << 16) | (13u << 11) | (45u << 5) | 15u);

    WriteBytes(Path("f"), "x");
    const std::time_t when = std::mktime(&local);
    const struct timespec times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, Path("f").c_str(), times, 0), 0);
    EXPECT_EQ(vcl::FileAge(Path("f")), packed);

    // 2107 is 127 years after 1980 and fills all seven year bits, the top one being bit 31. A
    // valid age can thus be negative, so a failure is told by comparing with -1, not by testing
    // for less than zero.
    local.tm_year = 2107 - 1900;
    local.tm_mon = 11;
    EXPECT_LT(vcl::PackFileTime(local), 0) << "a late year sets the sign bit";
    local.tm_year = 1979 - 1900;
    EXPECT_EQ(vcl::PackFileTime(local), -1);
    EXPECT_EQ(vcl::FileAge(Path("missing")), -1);
    EXPECT_EQ(vcl::FileAge(dir_.string()), -1);
}

TEST(ProgressBar64, KeepsA64BitRangeAndHoldsPositionsWithinIt) {
    vcl::TProgressBar64 bar;
    EXPECT_LT(bar.minimum(), bar.maximum()) << "an empty range must not animate as busy";
    EXPECT_EQ(bar.value(), bar.minimum());
    bar.SetPosition(500);
    EXPECT_EQ(bar.GetPosition(), 0);

    // 6 GiB is 6442450944, beyond a 32-bit int, so the int value that Qt shows is scaled: half the
    // size becomes half of kSteps.
    const std::int64_t size = 6LL << 30;
    bar.SetMax(size);
    bar.SetPosition(size / 2);
    EXPECT_EQ(bar.GetPosition(), size / 2);
    EXPECT_EQ(bar.value(), vcl::TProgressBar64::kSteps / 2);
    bar.SetPosition(size + 10);
    EXPECT_EQ(bar.GetPosition(), size);
    EXPECT_EQ(bar.value(), bar.maximum());
    bar.SetMax(0);
    EXPECT_EQ(bar.GetPosition(), 0);
    EXPECT_EQ(bar.value(), bar.minimum());
}

// The real box: found among the top-level widgets and closed with its button.
TEST(ErrorBoxWindow, ShowsTheTextWithErrorIconOkAndTheTitle) {
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QStringList buttons;
    QTimer closer;
    // The box holds RunHandler in an event loop of its own until it is closed, so the reading and
    // the click must come from a timer inside that loop. The timer repeats, because the box may
    // not be visible yet when it first fires.
    QObject::connect(&closer, &QTimer::timeout, [&] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(widget);
            if (box == nullptr || !box->isVisible())
                continue;
            title = box->windowTitle();
            text = box->text();
            icon = box->icon();
            for (QAbstractButton* button : box->buttons())
                buttons << button->text().remove('&');
            box->button(QMessageBox::Ok)->click();
        }
    });
    closer.start(0);
    vcl::RunHandler([] { throw vcl::EInOutError(5); });
    closer.stop();
    EXPECT_EQ(title, "Cadensend");
    EXPECT_EQ(text, "File access denied.");
    EXPECT_EQ(icon, QMessageBox::Critical);
    ASSERT_EQ(buttons.size(), 1);
    EXPECT_EQ(buttons.front(), "OK");
}

} // namespace
