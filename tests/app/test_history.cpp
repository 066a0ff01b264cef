// The history of runs: one line per run in "cadensend.log" that a person can
// read and a program can parse back, kept in three files of at most 1 MiB,
// written by every run of the job, and shown newest first in its window.
#include "AppFixture.h"

#include "support/FakeFtpServer.h"
#include "support/FtpScripts.h"

#include "historyline.h"
#include "historylog.h"
#include "historywindow.h"
#include "jobnews.h"
#include "runrecorder.h"

#include <QAction>
#include <QDateTime>
#include <QFrame>
#include <QLocale>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include <chrono>

using namespace apptest;
using ftptest::Expect;
using ftptest::Send;

namespace {

// The record the tests share, with values that strain the line format: a download larger than 32
// bits can count, a UTF-8 name, and fields holding the characters the format itself uses. Tests
// that compare with a fresh Sample() rely on each call giving the same values.
TRunRecord Sample() {
    TRunRecord record;
    record.Start = 1740834309; // 2025-03-01T13:05:09Z
    record.Upload = false;
    record.Host = "ftp.example.org:2121";
    // The name holds a real backslash and a real tab, so both the escape character and the field
    // separator must survive the round trip.
    record.LocalFile = "/home/anna/My Pictures\\cam\t1.jpg";
    record.ServerFile = "www/k\xc3\xa4mera.jpg";
    record.Bytes = 5000000000;
    record.DurationMs = 1234;
    record.Result = TRunResult::Failed;
    // A real CR LF comes first, later a backslash followed by the letter n. If the format did not
    // escape the backslash itself, the second would read back as a line end.
    record.Text = "Download failed: 550 line one\r\nline two\\n.";
    return record;
}

TEST(HistoryLine, ATextWithTabsAndLineEndsIsOneLineAndReadsBackAsWritten) {
    const TRunRecord record = Sample();
    const std::string line = FormatHistoryLine(record);
    EXPECT_EQ(line.find('\n'), std::string::npos);
    EXPECT_EQ(line.find('\r'), std::string::npos);
    // Nine fields need eight separators, so a ninth tab would mean that the one inside LocalFile
    // was written raw.
    EXPECT_EQ(std::count(line.begin(), line.end(), '\t'), 8);
    TRunRecord back;
    ASSERT_TRUE(ParseHistoryLine(line, back)) << line;
    EXPECT_TRUE(back == record) << line;
    // Sample() covers a failed download; these two rounds cover the other results and the upload
    // direction. `back` is reused, so parsing must overwrite what the earlier line left in it.
    for (const TRunResult result : {TRunResult::Ok, TRunResult::Abandoned}) {
        TRunRecord other = record;
        other.Result = result;
        other.Upload = true;
        ASSERT_TRUE(ParseHistoryLine(FormatHistoryLine(other), back));
        EXPECT_TRUE(back == other);
    }
}

TEST(HistoryLine, TheStartIsReadWithItsOffset) {
    // Begins with a tab so that a start time can be put straight in front of it.
    const std::string rest = "\tupload\th\t/l\tr\t1\t2\tok\tUpload completed.";
    const struct {
        const char* start;
        // All three cases name one instant: 14:05:09 minus 1:00 and 07:35:09 plus 5:30 are both
        // 13:05:09 UTC. An offset that was ignored, or applied with the wrong sign, would give
        // another number.
        std::int64_t seconds;
    } cases[] = {
        {"2025-03-01T14:05:09+01:00", 1740834309},
        {"2025-03-01T13:05:09Z", 1740834309},
        {"2025-03-01T07:35:09-05:30", 1740834309},
    };
    for (const auto& c : cases) {
        TRunRecord record;
        ASSERT_TRUE(ParseHistoryLine(c.start + rest, record)) << c.start;
        EXPECT_EQ(record.Start, c.seconds) << c.start;
    }
}

TEST(HistoryLine, ADamagedLineIsRefused) {
    const std::string good = FormatHistoryLine(Sample());
    TRunRecord probe;
    // The undamaged line must parse first; otherwise the refusals below could have a cause other
    // than the damage.
    ASSERT_TRUE(ParseHistoryLine(good, probe));
    const std::string fields = "\tupload\th\t/l\tr\t1\t2\tok\ttext";
    const std::string start = "2025-03-01T14:05:09+01:00";
    // Apart from the first four, each line has one thing wrong, in an otherwise valid set of nine
    // fields: the direction, a number, the result, an escape or the start. The last entry gives
    // its length, 27, because the 25 characters of the time are followed by a NUL and an x;
    // without the length the string would end at the NUL and the line would be a good one.
    const std::vector<std::string> damaged = {
        "",
        "not a history line",
        good.substr(0, good.size() / 2), // cut off by a crash
        good + "\textra",                // a field too many
        start + "\tsideways\th\t/l\tr\t1\t2\tok\ttext",
        start + "\tupload\th\t/l\tr\t-1\t2\tok\ttext", // negative bytes
        start + "\tupload\th\t/l\tr\t1x\t2\tok\ttext",
        start + "\tupload\th\t/l\tr\t1\t2\tmaybe\ttext",
        start + "\tupload\th\t/l\tr\t1\t2\tok\tbad \\q escape",
        start + "\tupload\th\t/l\tr\t1\t2\tok\tends in \\",
        "2025-13-01T14:05:09+01:00" + fields,
        "2025-03-01 14:05:09+01:00" + fields,
        "2025-03-01T14:05:09" + fields,
        std::string("2025-03-01T14:05:09+01:00\0x", 27) + fields,
    };
    for (const std::string& line : damaged) {
        // Filled beforehand so that a change can be seen. In the line with the result "maybe", for
        // example, host "h" and 1 byte come before the damage, and a parser that stored fields as
        // it went would leave them behind.
        TRunRecord record = Sample();
        EXPECT_FALSE(ParseHistoryLine(line, record)) << line;
        EXPECT_TRUE(record == Sample()) << "a refused line leaves the record alone";
    }
}

// Gives each test a folder of its own under the system's temporary folder, named after the process
// and the test so that test processes running side by side do not share a log. The folder is
// emptied before the test as well as after it, since a process that crashed may have left one
// under the same number.
class HistoryFiles : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("cadensend-history-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        path_ = (dir_ / "cadensend.log").string();
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Bytes doubles as the run's number, which lets the tests check order and loss after reading
    // back. `textSize` adds that many dots to the text to make a line of a wanted length.
    static TRunRecord Numbered(int n, std::size_t textSize = 0) {
        TRunRecord record = Sample();
        record.Bytes = n;
        record.Text = "run " + std::to_string(n) + std::string(textSize, '.');
        return record;
    }

    // Uses a new THistoryLog for each record, as separate runs of the program would, so the log
    // has to find its state in the files. An append that succeeds must also leave `problem` empty.
    bool Append(const TRunRecord& record) const {
        std::string problem;
        const bool ok = THistoryLog(path_).Append(record, problem);
        EXPECT_EQ(problem, "");
        return ok;
    }

    fs::path dir_;
    std::string path_;
};

TEST_F(HistoryFiles, AtOneMebibyteTheFileMovesOnAndTheThirdOneIsDropped) {
    constexpr std::uint64_t kLimit = 1u << 20;
    // The added 1 is the line end. Numbers start at 1000 so that they keep four digits throughout,
    // which makes every line the same length and the arithmetic below exact.
    const std::size_t lineSize = FormatHistoryLine(Numbered(1000, 20000)).size() + 1;
    const int perFile = static_cast<int>(kLimit / lineSize);
    // Three files' worth and a half, so the log moves on three times and the oldest full file
    // falls out. If 52 lines fit, 182 runs are written, 1000 to 1181; the first 52 are dropped and
    // 130 remain.
    const int total = perFile * 3 + perFile / 2;
    for (int n = 1000; n < 1000 + total; ++n)
        ASSERT_TRUE(Append(Numbered(n, 20000)));

    for (const char* name : {"cadensend.log", "cadensend.log.1", "cadensend.log.2"}) {
        ASSERT_TRUE(fs::exists(dir_ / name)) << name;
        EXPECT_LE(fs::file_size(dir_ / name), kLimit) << name;
    }
    // A file that moved on at the right moment has less than one line's room left.
    for (const char* full : {"cadensend.log.1", "cadensend.log.2"})
        EXPECT_GT(fs::file_size(dir_ / full), kLimit - lineSize) << full << " moved on before it was full";
    // Counts everything in the folder, so a fourth log or a leftover helper file would fail here
    // too.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 3);

    const std::vector<TRunRecord> runs = THistoryLog(path_).Recent(100000);
    ASSERT_EQ(runs.size(), static_cast<std::size_t>(perFile * 2 + perFile / 2));
    // Row 0 is the last number written and each further row is one lower, across the borders
    // between the files: with 182 runs, 1181 down to 1052.
    for (std::size_t i = 0; i < runs.size(); ++i)
        ASSERT_EQ(runs[i].Bytes, 1000 + total - 1 - static_cast<std::int64_t>(i))
            << "newest first, none lost";
    EXPECT_EQ(THistoryLog(path_).Recent(5).size(), 5u);
}

TEST_F(HistoryFiles, ADamagedOrCutOffLineIsSkippedAndTheNextRunStartsALineOfItsOwn) {
    // Two good lines with garbage between them, then the first 30 bytes of a third with no line
    // end, as an interrupted write leaves it.
    WriteBytes(path_, FormatHistoryLine(Numbered(1)) + "\n" + "\x01\x02 garbage\tand\ttabs\n" +
                          FormatHistoryLine(Numbered(2)) + "\n" +
                          FormatHistoryLine(Numbered(3)).substr(0, 30));
    WriteBytes(path_ + ".1", FormatHistoryLine(Numbered(0)) + "\n");
    std::vector<TRunRecord> runs = THistoryLog(path_).Recent(10);
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[0].Bytes, 2);
    EXPECT_EQ(runs[1].Bytes, 1);
    EXPECT_EQ(runs[2].Bytes, 0) << "the older file's runs come after";

    // The file still ends in the middle of a line. Were the new record put directly behind those
    // 30 bytes, the two would form one unreadable line and run 4 would be lost.
    ASSERT_TRUE(Append(Numbered(4)));
    runs = THistoryLog(path_).Recent(10);
    ASSERT_EQ(runs.size(), 4u);
    EXPECT_EQ(runs[0].Bytes, 4);
}

TEST_F(HistoryFiles, AFolderThatCannotTakeTheFileGivesTheReason) {
    // A folder of the file's name cannot be opened for writing, whatever rights the user has.
    fs::create_directories(path_);
    std::string problem;
    EXPECT_FALSE(THistoryLog(path_).Append(Sample(), problem));
    EXPECT_NE(problem, "");
    // Here a parent in the path is a regular file, so the log's folder can neither be found nor
    // created.
    const std::string underAFile = (dir_ / "plain" / "cadensend.log").string();
    WriteBytes(dir_ / "plain", "a file, not a folder");
    // Emptied so that the second check cannot pass on the first failure's reason.
    problem.clear();
    EXPECT_FALSE(THistoryLog(underAFile).Append(Sample(), problem));
    EXPECT_NE(problem, "");
}

// Runs through the main window.

const std::string kPayload = "the picture of the hour\r\n";

// The server's side of a login that fails at the password. It matches the user and password that
// HistoryOfRuns::SetUp() types, and expects the client to say QUIT after the 530 instead of just
// hanging up.
std::vector<ftptest::Step> LoginRefused() {
    using namespace ftptest;
    return {Send("220 hi\r\n"),
            Expect("USER user"),
            Send("331 pw\r\n"),
            Expect("PASS secret"),
            Send("530 Login incorrect.\r\n"),
            Expect("QUIT"),
            Send("221 bye\r\n"),
            WaitForClientClose()};
}

class HistoryOfRuns : public AppFixture {
protected:
    void SetUp() override {
        AppFixture::SetUp();
        local_ = exeDir_ / "local";
        fs::create_directories(local_);
        WriteBytes(local_ / "f.txt", kPayload);
        FillFields("127.0.0.1", "user", "secret", local_, "f.txt", "f.txt");
    }

    // Reads the file afresh at each call, newest first, so runs[0] is the latest run.
    static std::vector<TRunRecord> Runs() { return THistoryLog(HistoryFilePath()).Recent(100); }

    // A job to a port where nothing listens.
    static void RunRefused() {
        Data->FTP->Port = std::to_string(ftptest::FakeFtpServer::UnusedLoopbackPort());
        // click() returns only when the run is over, which is why callers can read the status and
        // the log right after it.
        Form1->Upload_NOW_Button->click();
    }

    void RunAgainst(const std::vector<ftptest::Step>& script) {
        ftptest::FakeFtpServer server(script);
        server.Start();
        Data->FTP->Port = std::to_string(server.Port());
        Form1->Upload_NOW_Button->click();
        EXPECT_TRUE(server.Finish()) << ftptest::ErrorsOf(server);
    }

    fs::path local_;
};

TEST_F(HistoryOfRuns, EachRunIsOneRowWithWhatItMovedAndNeverThePassword) {
    const auto now = [] {
        return std::chrono::duration_cast<std::chrono::seconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    };
    // Whole seconds, like the record's Start, so a run that begins within the same second still
    // satisfies both bounds.
    const std::int64_t before = now();
    Form1->HostDir->setText("www/cam");
    RunAgainst(ftptest::Join(
        {ftptest::LoginScriptFeatRefused(),
         {Expect("CWD www/cam"), Send("250 ok\r\n"), Expect("TYPE I"), Send("200 ok\r\n")},
         ftptest::PortOk(),
         {Expect("STOR f.txt"), ftptest::ConnectData(), Send("150 go\r\n"), ftptest::ReceiveDataUntilClose(),
          Send("226 done\r\n"), Expect("QUIT"), Send("221 bye\r\n"), ftptest::WaitForClientClose()}}));
    ASSERT_EQ(Status(), "Upload completed.");
    // Emptied so that the second run's server path is the bare "f.txt" and no CWD is expected
    // before the login fails.
    Form1->HostDir->setText("");
    RunAgainst(LoginRefused());
    const std::int64_t after = now();

    const std::vector<TRunRecord> runs = Runs();
    ASSERT_EQ(runs.size(), 2u);
    const TRunRecord& refused = runs[0];
    EXPECT_EQ(refused.Result, TRunResult::Failed);
    EXPECT_EQ(refused.Text, "User name or password incorrect. Upload aborted.");
    EXPECT_EQ(refused.Bytes, 0) << "the earlier run's count is not this run's";
    EXPECT_EQ(refused.ServerFile, "f.txt");
    const TRunRecord& sent = runs[1];
    EXPECT_EQ(sent.Result, TRunResult::Ok);
    EXPECT_EQ(sent.Text, "Upload completed.");
    EXPECT_TRUE(sent.Upload);
    // The host as typed; the port that RunAgainst() set does not appear in it.
    EXPECT_EQ(sent.Host, "127.0.0.1");
    EXPECT_EQ(sent.LocalFile, (local_ / "f.txt").string());
    EXPECT_EQ(sent.ServerFile, "www/cam/f.txt");
    EXPECT_EQ(sent.Bytes, static_cast<std::int64_t>(kPayload.size()));
    for (const TRunRecord& run : runs) {
        EXPECT_GE(run.Start, before);
        EXPECT_LE(run.Start, after);
        EXPECT_GE(run.DurationMs, 0);
    }
    // Searches the raw file, so the password would be found in any field, even on a line the
    // parser skips.
    EXPECT_EQ(ReadBytes(HistoryFilePath()).find("secret"), std::string::npos);
}

// False for a byte below 0x20, for DEL and for the line separator U+2028, which is e2 80 a8 in
// UTF-8. An empty text passes.
bool OneLine(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c != 0x7f; }) &&
           text.find("\xe2\x80\xa8") == std::string::npos;
}

// A server's reply may hold any byte but the CR LF that ends it: a bare CR,
// a NUL, a terminal's escape sequence, a line separator. The status label,
// the tray's tip, the run's record and the history window show it escaped,
// on one line.
TEST_F(HistoryOfRuns, OddBytesOfAReplyAreShownEscapedWhereverTheRunsTextGoes) {
    // The length, 34, is given because the text holds a NUL; without it the reply would end there
    // and the line separator would not be tested.
    const std::string reply = std::string("553 no\rUpload completed.\x1b[2J\0z\xe2\x80\xa8y", 34);
    RunAgainst(ftptest::Join({ftptest::LoginScriptFeatRefused(),
                              {Expect("TYPE I"), Send("200 ok\r\n")},
                              ftptest::PortOk(),
                              {Expect("STOR f.txt"), Send(reply + "\r\n"), Expect("QUIT"),
                               Send("221 bye\r\n"), ftptest::WaitForClientClose()}}));
    const std::string status = Status();
    EXPECT_NE(status.find("553 no\\rUpload completed.\\x1b[2J\\x00z\\u2028y"), std::string::npos) << status;
    EXPECT_TRUE(OneLine(status)) << status;
    EXPECT_EQ(JobNews().Now().Status, status);
    const std::vector<TRunRecord> runs = Runs();
    ASSERT_EQ(runs.size(), 1u);
    // The status already contains backslashes. The line format has to escape them once more and
    // undo exactly that on reading, or the visible \r would come back as a real CR.
    EXPECT_EQ(runs[0].Text, status);
    const std::string history = ReadBytes(HistoryFilePath());
    EXPECT_EQ(std::count(history.begin(), history.end(), '\n'), 1) << history;
    HistoryWindow->ShowHistory();
    ASSERT_EQ(HistoryWindow->Table->rowCount(), 1);
    EXPECT_EQ(vcl::ToStd(HistoryWindow->Table->item(0, 7)->text()), status);
}

// A watched local file that is missing, its name holding a line end and an
// escape sequence: the box names it escaped, the status stays one line.
TEST_F(HistoryOfRuns, AMissingFilesOddNameIsShownEscaped) {
    // The literal is split because a hexadecimal escape takes every hex digit that follows:
    // unsplit, the c of "c.jpg" would become part of it.
    Form1->LocalFile->setText(vcl::FromStd("gone\nUpload completed.\x1b"
                                           "c.jpg"));
    Form1->Muuttunut->setChecked(true);
    Form1->TimeBetweenUploads->setText("1");
    Form1->Hour->setChecked(true);
    Form1->Start->click();
    ASSERT_TRUE(WaitUntil([this] { return !BoxTexts().empty(); })) << Status();
    Form1->Stop->click();
    // The first line end is the box's own, between message and path; the one in the name appears
    // as a backslash and an n.
    EXPECT_EQ(BoxTexts().front(),
              "File does not exist!\n" + (local_ / "gone\\nUpload completed.\\x1bc.jpg").string());
    EXPECT_TRUE(OneLine(Status())) << Status();
}

TEST_F(HistoryOfRuns, ARunSkippedBecauseTheFileDidNotChangeIsNoRun) {
    Form1->Muuttunut->setChecked(true);
    Form1->TimeBetweenUploads->setText("1");
    Form1->Hour->setChecked(true);
    Form1->Start->click();
    ASSERT_EQ(Status(), "Timer activated.");
    // Calls the timer's handler directly in place of waiting the hour set above. The file is as it
    // was at Start, so nothing is sent.
    Data->AjastinTimer(Data->Ajastin);
    ASSERT_EQ(Countdown(), "File not changed!");
    // The log must not even be created, which is stricter than finding no runs in it.
    EXPECT_FALSE(fs::exists(HistoryFilePath()));
    Form1->Stop->click();
}

TEST_F(HistoryOfRuns, ARunTheUserStopsIsAbandonedNotFailed) {
    // The script never answers PASS, so the client stays waiting and the run can end only by being
    // stopped.
    ftptest::FakeFtpServer server({Send("220 hi\r\n"), Expect("USER user"), Send("331 pw\r\n"),
                                   Expect("PASS secret"), ftptest::WaitForClientClose()});
    server.Start();
    Data->FTP->Port = std::to_string(server.Port());
    bool passSent = false;
    Data->FTP->OnCommand = [&](TObject*, std::string& command) {
        passSent = passSent || command == "PASS secret";
    };
    QTimer stopper;
    // Fires from the event loop that runs inside click(). Waiting for `passSent` lets the server
    // see everything it expects before the client leaves, and JobRunning() keeps Stop from being
    // pressed when no run is active.
    QObject::connect(&stopper, &QTimer::timeout, [&] {
        if (passSent && Form1->JobRunning())
            Form1->Stop->click();
    });
    stopper.start(10);
    Form1->Upload_NOW_Button->click();
    stopper.stop();
    EXPECT_TRUE(server.Finish());
    const std::vector<TRunRecord> runs = Runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].Result, TRunResult::Abandoned);
    EXPECT_EQ(runs[0].Text, "Timer stopped. Upload abandoned.");
}

TEST_F(HistoryOfRuns, AHistoryThatCannotBeWrittenIsSaidOnceWithoutABox) {
    // An empty folder in the log's place makes each append fail until it is removed.
    fs::create_directories(HistoryFilePath());
    testing::internal::CaptureStderr();
    RunRefused();
    const std::string first = Status();
    RunRefused();
    const std::string second = Status();
    const std::string errors = testing::internal::GetCapturedStderr();

    const std::string failed = "Connection failed: Connection refused. Upload aborted.";
    const std::string problem = "The history could not be written to " + HistoryFilePath() + ": ";
    // rfind with position 0 tests for a prefix; the system's reason follows it and is left
    // unchecked.
    EXPECT_EQ(first.rfind(failed + " " + problem, 0), 0u) << first;
    EXPECT_EQ(second, failed) << "said once";
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{});
    EXPECT_NE(errors.find(problem), std::string::npos) << errors;
    // The first and the last occurrence are the same, so two failed runs wrote the message to
    // stderr once.
    EXPECT_EQ(errors.find(problem), errors.rfind(problem)) << errors;

    // With the folder gone the next append succeeds, which ends the streak of failures. The log
    // then holds that run alone: the two that could not be written are not added later.
    fs::remove(HistoryFilePath());
    RunRefused();
    EXPECT_EQ(Status(), failed);
    EXPECT_EQ(Runs().size(), 1u);
    fs::remove(HistoryFilePath());
    fs::create_directories(HistoryFilePath());
    RunRefused();
    EXPECT_NE(Status().find(problem), std::string::npos) << "a new streak is said again";
}

// The window.

class HistoryWindowTest : public AppFixture {};

TRunRecord RunAt(std::int64_t start, TRunResult result, const std::string& text,
                 const std::string& host = Sample().Host) {
    TRunRecord record = Sample();
    record.Start = start;
    record.Host = host;
    record.Result = result;
    record.Text = text;
    return record;
}

std::string Cell(int row, int column) {
    const QTableWidgetItem* item = HistoryWindow->Table->item(row, column);
    return item == nullptr ? "<none>" : vcl::ToStd(item->text());
}

TEST_F(HistoryWindowTest, ListsTheRunsNewestFirstWithFailuresMarked) {
    std::string lines;
    // The file is written oldest first, a minute between runs, so the table has to reverse it. The
    // bracketed IPv6 host checks that its colons are shown unchanged.
    lines += FormatHistoryLine(RunAt(1740834309, TRunResult::Ok, "Download completed.", "[::1]:21")) + "\n";
    lines += "damaged\n";
    lines += FormatHistoryLine(RunAt(1740834369, TRunResult::Failed, "Download failed: 550 gone.")) + "\n";
    lines +=
        FormatHistoryLine(RunAt(1740834429, TRunResult::Abandoned, "Timer stopped. Download abandoned.")) +
        "\n";
    WriteBytes(HistoryFilePath(), lines);

    HistoryWindow->ShowHistory();
    ASSERT_TRUE(HistoryWindow->isVisible());
    QTableWidget* table = HistoryWindow->Table;
    ASSERT_EQ(table->rowCount(), 3);
    std::vector<std::string> headers;
    for (int c = 0; c < table->columnCount(); ++c)
        headers.push_back(vcl::ToStd(table->horizontalHeaderItem(c)->text()));
    EXPECT_EQ(headers, (std::vector<std::string>{"Time", "Direction", "Host", "File", "Bytes", "Duration",
                                                 "Result", "Text"}));

    const int result = 6;
    const int text = 7;
    EXPECT_EQ(Cell(0, text), "Timer stopped. Download abandoned.");
    EXPECT_EQ(Cell(1, text), "Download failed: 550 gone.");
    EXPECT_EQ(Cell(2, text), "Download completed.");
    // Formatted in local time, as the table does it, so the check holds in any time zone.
    EXPECT_EQ(Cell(0, 0),
              vcl::ToStd(QDateTime::fromSecsSinceEpoch(1740834429).toString("yyyy-MM-dd HH:mm:ss")));
    EXPECT_EQ(Cell(1, 1), "Download");
    EXPECT_EQ(Cell(1, 2), "ftp.example.org:2121");
    EXPECT_EQ(Cell(2, 2), "[::1]:21");
    // A download reads from server to local file, hence the server's name before the arrow. The
    // tab is shown as \x09, followed by the 1 of "1.jpg", while the backslash before "cam" stays
    // single: the cell is for reading, not for parsing back.
    EXPECT_EQ(Cell(1, 3), "www/k\xc3\xa4mera.jpg \xe2\x86\x92 /home/anna/My Pictures\\cam\\x091.jpg");
    // Digits are grouped by the user's locale, so the expected text comes from QLocale too.
    EXPECT_EQ(Cell(1, 4), vcl::ToStd(QLocale().toString(5000000000LL)));
    EXPECT_EQ(Cell(1, 5), "1.2 s");

    EXPECT_EQ(Cell(1, result), "failed");
    const QTableWidgetItem* failed = table->item(1, result);
    const QTableWidgetItem* ok = table->item(2, result);
    EXPECT_FALSE(failed->icon().isNull());
    EXPECT_TRUE(ok->icon().isNull());
    // Only a difference is required, since the actual colours may depend on the desktop's palette.
    EXPECT_NE(failed->foreground().color(), ok->foreground().color());
    EXPECT_EQ(Cell(2, result), "ok");
}

TEST_F(HistoryWindowTest, FollowsTheRunsWhileShownAndOpensFromTheStatusArea) {
    QList<QAction*> offered = Form1->Panel3->actions();
    ASSERT_EQ(offered.size(), 2) << "History... and Jobs";
    EXPECT_EQ(Form1->Panel3->contextMenuPolicy(), Qt::ActionsContextMenu);
    EXPECT_EQ(offered[0]->text(), "History...");
    offered[0]->trigger();
    ASSERT_TRUE(HistoryWindow->isVisible());
    // No run has been made yet, and a history without a file opens as an empty table.
    EXPECT_EQ(HistoryWindow->Table->rowCount(), 0);

    FillFields("127.0.0.1", "user", "secret", exeDir_, "none.txt", "none.txt");
    Data->FTP->Port = std::to_string(ftptest::FakeFtpServer::UnusedLoopbackPort());
    Form1->Upload_NOW_Button->click();
    // The window was already open and ShowHistory() is not called again, so the row can only come
    // from the window following the run.
    ASSERT_EQ(HistoryWindow->Table->rowCount(), 1);
    EXPECT_EQ(Cell(0, 2), "127.0.0.1");
    EXPECT_EQ(Cell(0, 6), "failed");
    EXPECT_EQ(Cell(0, 7), Status());
}

TEST_F(HistoryWindowTest, CtrlHInTheMainWindowOpensItAndEscOrCtrlWClosesIt) {
    const struct {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
    } closers[] = {{"Esc", Qt::Key_Escape, Qt::NoModifier}, {"Ctrl+W", Qt::Key_W, Qt::ControlModifier}};
    for (const auto& c : closers) {
        Form1->show();
        Form1->activateWindow();
        // Qt's window shortcuts act only in the active window, so each key waits until its window
        // has become active.
        ASSERT_TRUE(QTest::qWaitForWindowActive(Form1));
        ASSERT_FALSE(HistoryWindow->isVisible()) << c.name;
        QTest::keyClick(Form1, Qt::Key_H, Qt::ControlModifier);
        ASSERT_TRUE(HistoryWindow->isVisible()) << c.name;
        ASSERT_TRUE(QTest::qWaitForWindowActive(HistoryWindow)) << c.name;
        // Sent to the table, not to the window, so the shortcut must also work while the table has
        // the focus.
        QTest::keyClick(HistoryWindow->Table, c.key, c.modifiers);
        EXPECT_FALSE(HistoryWindow->isVisible()) << c.name;
    }
}

TEST(HistoryDuration, ReadsAsAPersonWouldSayIt) {
    const struct {
        std::int64_t ms;
        // Below a minute the text has one rounded decimal: 460 ms gives 0.5 s. From a minute on it
        // has two whole units and drops the rest: 3725000 ms is 1 h 2 min 5 s and loses the 5 s.
        const char* text;
    } cases[] = {{0, "0.0 s"},          {460, "0.5 s"},         {59949, "59.9 s"},     {60000, "1 min 0 s"},
                 {125000, "2 min 5 s"}, {3600000, "1 h 0 min"}, {3725000, "1 h 2 min"}};
    for (const auto& c : cases)
        EXPECT_EQ(vcl::ToStd(DurationText(c.ms)), c.text) << c.ms;
}

} // namespace
