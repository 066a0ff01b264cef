// Jobs through the windows against FTP servers on loopback: a real vsftpd for
// what a user meets, a scripted server for the corners a real one avoids.
#include "AppFixture.h"
#include "UnprivilegedFiles.h"

#include "support/FakeFtpServer.h"
#include "support/FtpScripts.h"
#include "support/TestFiles.h"
#include "support/TestFtpServer.h"

#include "historylog.h"
#include "hosttiedot.h"
#include "statefile.h"
#include "vcl/FileAge.h"

#include <QTimer>

#include <fcntl.h>
#include <future>
#include <random>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <thread>

using namespace apptest;

namespace {

// Random bytes that begin with every byte value once.
std::string RandomBytes(std::size_t size, unsigned seed) {
    // The seed makes the bytes repeatable. The loop then writes 0 to 255 over the start, so CR,
    // LF, NUL and 0xFF surely occur, the bytes a text conversion would be likely to change. A size
    // of 10 gets just 0 to 9.
    std::string bytes = testfiles::RandomBytes(size, seed);
    for (int i = 0; i < 256 && static_cast<std::size_t>(i) < size; ++i)
        bytes[static_cast<std::size_t>(i)] = static_cast<char>(i);
    return bytes;
}

// The search resumes one byte after a match, so overlapping matches count too: "aa" occurs twice
// in "aaa". The vsftpd log is shared by a suite's tests, so several of them take a count first and
// check the difference.
std::size_t CountOf(const std::string& text, const std::string& what) {
    std::size_t count = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++count;
    return count;
}

// True when the text occurs in no file under the directory.
bool NoFileContains(const fs::path& dir, const std::string& text) {
    // Reads regular files only, so a FIFO in the directory cannot block the search. It stops at
    // the first match and names that file, which the caller's EXPECT_TRUE alone could not do.
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        if (entry.is_regular_file() && ReadBytes(entry.path()).find(text) != std::string::npos) {
            ADD_FAILURE() << entry.path() << " holds the text";
            return false;
        }
    }
    return true;
}

// The job reads the socket error number the client offers, not the text,
// to know a failure of the client's own.
TEST(FtpFailureText, KeepsTheServersTextAndPutsTheClientsOwnInWords) {
    // Each row gives the client's error text, its socket error number, the timeout in seconds and
    // the words expected. A period is added only where the text lacks one: "550 No such file"
    // gains it, "550 Permission denied." does not. With a nonzero number the reply code in front
    // and the "(Winsock error ...)" tail go; with 0 the same refused-connection text stays whole.
    const struct {
        const char* error;
        std::int32_t socketError;
        int timeout;
        const char* text;
    } cases[] = {
        {"550 Permission denied.", 0, 15, "550 Permission denied."},
        {"550 No such file", 0, 15, "550 No such file."},
        {"426 Timeout", 0, 15, "no answer from the server within 15 seconds."},
        {"426 Timeout", 0, 1, "no answer from the server within 1 second."},
        {"426 Timeout (data connection from 10.0.0.7 refused)", 0, 15,
         "no answer from the server within 15 seconds (data connection from 10.0.0.7 refused)."},
        {"500 Connection refused (Winsock error #10061)", 10061, 15, "Connection refused."},
        {"425 Cannot open data connection to 192.0.2.1:5000: Connection refused", 10061, 15,
         "Cannot open data connection to 192.0.2.1:5000: Connection refused."},
        {"426 Data connection lost: Connection reset by peer (Winsock error #10054)", 10054, 15,
         "Data connection lost: Connection reset by peer."},
        {"500 The server's certificate is not trusted: it has expired. SHA-256 fingerprint: AB:CD", 12003, 15,
         "The server's certificate is not trusted: it has expired. SHA-256 fingerprint: AB:CD."},
        // A server's reply that happens to look like the client's own is the
        // server's: only the number decides.
        {"500 Connection refused (Winsock error #10061)", 0, 15,
         "500 Connection refused (Winsock error #10061)."},
        {"530 User hunter2 unknown", 0, 15, "530 User *** unknown."},
        {"", 0, 15, "the FTP client could not start the request."},
        {"426 Error writing local file: No space left on device", 0, 15,
         "Error writing local file: No space left on device."},
        {"426 Unable to open local file /home/u/cam.jpg", 0, 15,
         "Unable to open local file /home/u/cam.jpg."},
        {"426 Error saving local file: Permission denied", 0, 15,
         "Error saving local file: Permission denied."},
        {"426 Error reading file", 0, 15, "Error reading file."},
        {"426 Connection closed; transfer aborted.", 0, 15, "426 Connection closed; transfer aborted."},
        {"426 Control connection closed", 0, 15, "426 Control connection closed."},
    };
    // "hunter2" stands for the password here: the row whose server reply repeats it must come out
    // with *** in its place.
    for (const auto& c : cases)
        EXPECT_EQ(DescribeFtpFailure(c.error, c.socketError, c.timeout, "hunter2"), c.text) << c.error;
}

// Jobs against one vsftpd shared by the suite. Its files and its log outlive a single test, so a
// test that counts commands or expects a file to be absent must allow for what earlier ones left,
// by its own file names or by a count taken first.
class VsftpdJobs : public AppFixture {
protected:
    static void TearDownTestSuite() { servers_.Clear(); }

    void SetUp() override {
        server_ = servers_.Get("vsftpd");
        // The assertion leaves SetUp() at once and GoogleTest then skips the test body, so no test
        // runs with a null server_.
        ASSERT_NE(server_, nullptr) << servers_.StartError("vsftpd");
        AppFixture::SetUp();
        local_ = exeDir_ / "local";
        fs::create_directories(local_);
        // The server's port goes to the client and not into the host field. Tests that type a
        // port, or want another one, change this afterwards; it is set again for the next test.
        Data->FTP->Port = std::to_string(server_->Port());
        Data->FTP->Timeout = 60; // a hang guard on a loaded machine
    }

    void Fill(const std::string& localFile, const std::string& hostFile) {
        FillFields(server_->Host(), server_->User(), server_->Password(), local_, localFile, hostFile);
    }

    // The log lies beside the server's root. It quotes the commands it received, so the tests
    // search with the quotes: "STOR cam.jpg" in quotes does not match a longer file name.
    std::string ServerLog() const { return ReadBytes(server_->Root().parent_path() / "vsftpd.log"); }

    // The click returns when the job is over, since the job turns the event loop itself. That is
    // why the tests read Status() on the next line.
    static void TransferNow() { Form1->Upload_NOW_Button->click(); }

    static SharedTestFtpServers servers_;
    TestFtpServer* server_ = nullptr;
    fs::path local_;
};

SharedTestFtpServers VsftpdJobs::servers_;

TEST_F(VsftpdJobs, FilesGoUpAndComeBackByteForByteInBinaryType) {
    // The first file mixes line endings that a text-mode transfer would rewrite. The second is 64
    // MiB and 17 bytes, long enough for several turns of the event loop and no round number of
    // blocks.
    const std::pair<std::string, std::string> files[] = {
        {"lines.txt", "dos\r\nunix\nmixed\r\n\r\n\n\rlast"},
        {"picture.bin", RandomBytes((64 << 20) + 17, 5)},
    };
    // A zero-delay timer set at the first progress event can only run while
    // the transfer keeps Qt's events flowing.
    std::vector<std::int64_t> positions;
    std::string seenDuringTransfer;
    auto progress = Data->FTP->OnProgress;
    Data->FTP->OnProgress = [&](TObject* sender, std::int64_t count, bool& abort) {
        // The program's own handler goes first, as it moves the bar whose position is recorded
        // below. An empty positions marks the first event of a transfer, so the vector is cleared
        // before each one.
        progress(sender, count, abort);
        if (positions.empty())
            QTimer::singleShot(0, [&] { seenDuringTransfer = Status(); });
        positions.push_back(Form1->ProgressBar->GetPosition());
    };
    for (const auto& [name, bytes] : files) {
        SCOPED_TRACE(name);
        WriteBytes(local_ / name, bytes);
        Form1->Upload->setChecked(true);
        Fill(name, name);
        // Setting the text from code moves no focus, so the field's exit handler, which checks the
        // local file, is called by hand.
        Form1->LocalFileExit(Form1->LocalFile);
        positions.clear();
        TransferNow();
        // The small file can be gone before the zero-delay timer gets its turn, so only the big
        // one is asked for the text in between.
        if (bytes.size() > (1u << 20)) {
            EXPECT_EQ(seenDuringTransfer, "Uploading...");
        }
        EXPECT_EQ(Status(), "Upload completed.");
        EXPECT_TRUE(ReadBytes(server_->Root() / name) == bytes) << "server copy differs";
        ASSERT_FALSE(positions.empty());
        EXPECT_EQ(positions.back(), static_cast<std::int64_t>(bytes.size()));
        EXPECT_EQ(Form1->ProgressBar->GetPosition(), 0) << "back at 0 when the job returns";

        Form1->Download->setChecked(true);
        Form1->LocalFile->setText(QString::fromStdString("back-" + name));
        positions.clear();
        TransferNow();
        // One read notification takes up to 16 receives of a megabyte, so a
        // download of a few megabytes on loopback can end inside one slice
        // of the loop; this one takes several.
        if (bytes.size() > (32u << 20)) {
            EXPECT_EQ(seenDuringTransfer, "Downloading...");
        }
        EXPECT_EQ(Status(), "Download completed.");
        EXPECT_TRUE(ReadBytes(local_ / ("back-" + name)) == bytes) << "downloaded copy differs";
    }
    const std::string log = ServerLog();
    // Two files in two directions make 4. The whole log is counted, with no count taken
    // beforehand, so this holds only while no earlier test has moved a file through the same
    // server.
    EXPECT_EQ(CountOf(log, "\"TYPE I\""), 4u);
    EXPECT_EQ(CountOf(log, "\"CWD"), 0u) << "an empty server directory sends no CWD";
    EXPECT_FALSE(Data->FTP->ControlOpen());
}

TEST_F(VsftpdJobs, ADownloadWithoutALocalNameTakesTheServerFileName) {
    WriteBytes(server_->Root() / "report.txt", "report\r\n");
    // With the local name empty, the job takes "report.txt" from the server's name and also writes
    // it into the field, as checked below.
    Fill("", "report.txt");
    Form1->Download->setChecked(true);
    TransferNow();
    EXPECT_EQ(Status(), "Download completed.");
    EXPECT_EQ(Form1->LocalFile->text(), "report.txt");
    EXPECT_EQ(ReadBytes(local_ / "report.txt"), "report\r\n");
}

TEST_F(VsftpdJobs, TheServerDirectoryIsUsedAndAMissingOneFailsTheJob) {
    fs::create_directories(server_->Root() / "incoming");
    // The directory belongs to whoever runs the test, while the server stores the file as its
    // login user, who needs the right to write there.
    fs::permissions(server_->Root() / "incoming", fs::perms::all);
    WriteBytes(local_ / "page.html", "<html></html>\r\n");
    Fill("page.html", "page.html");
    Form1->HostDir->setText("incoming");
    TransferNow();
    EXPECT_EQ(Status(), "Upload completed.");
    EXPECT_EQ(ReadBytes(server_->Root() / "incoming" / "page.html"), "<html></html>\r\n");

    // Only the directory changes. The job has to end at the refused CWD: had it gone on to STOR,
    // the file would have landed in the login directory, where the last check looks.
    Form1->HostDir->setText("no-such-dir");
    TransferNow();
    EXPECT_EQ(Status(), "Upload failed: 550 Failed to change directory.");
    EXPECT_FALSE(fs::exists(server_->Root() / "page.html")) << "stored outside the server directory";
}

TEST_F(VsftpdJobs, ARefusedTransferIsReportedWithTheServersReason) {
    Fill("absent.txt", "absent.txt");
    Form1->Download->setChecked(true);
    TransferNow();
    EXPECT_EQ(Status(), "Download failed: 550 Failed to open file.");
}

TEST_F(VsftpdJobs, AWrongPasswordIsRecognised) {
    WriteBytes(local_ / "f.txt", "x");
    Fill("f.txt", "f.txt");
    // Comes after Fill(), which puts the right password in the field. One letter more is wrong
    // whatever the password is.
    Form2->Password->setText(QString::fromStdString(server_->Password() + "x"));
    TransferNow();
    EXPECT_EQ(Status(), "User name or password incorrect. Upload aborted.");
    EXPECT_FALSE(fs::exists(server_->Root() / "f.txt"));
}

TEST_F(VsftpdJobs, AnUnknownHostIsRecognisedInBothDirections) {
    WriteBytes(local_ / "f.txt", "x");
    Fill("f.txt", "f.txt");
    // The empty label between the two dots makes this an invalid host name. The directions differ
    // only in the last words of the text.
    Form2->HostName->setText("foo..bar");
    const std::pair<QRadioButton*, const char*> directions[] = {
        {Form1->Upload, "Hostname invalid! Upload aborted."},
        {Form1->Download, "Hostname invalid! Download aborted."},
    };
    for (const auto& [direction, status] : directions) {
        direction->setChecked(true);
        TransferNow();
        EXPECT_EQ(Status(), status);
    }
}

TEST_F(VsftpdJobs, ARefusedConnectionSaysWhy) {
    WriteBytes(local_ / "f.txt", "x");
    Fill("f.txt", "f.txt");
    // Nothing listens on this port, so the system refuses the connection at once and no timeout is
    // involved.
    Data->FTP->Port = std::to_string(ftptest::FakeFtpServer::UnusedLoopbackPort());
    TransferNow();
    EXPECT_EQ(Status(), "Connection failed: Connection refused. Upload aborted.");
}

// Start with change detection at one-second intervals: the first tick finds
// the file as recorded, the second a new age, the third the age the second
// recorded. Exactly one upload, with the new content.
TEST_F(VsftpdJobs, ATimedUploadRunsOnlyWhenTheFileChanged) {
    const fs::path file = local_ / "cam.jpg";
    WriteBytes(file, "first");
    Fill("cam.jpg", "cam.jpg");
    Form2->Ok->click();
    Form1->TimeBetweenUploads->setText("1");
    Form1->Second->setChecked(true);
    Form1->Muuttunut->setChecked(true);
    // The count goes up before the program's handler runs, but a tick carries its upload to the
    // end before it returns to the loop that WaitUntil() turns. Once the test sees a count of 2,
    // the second tick's upload is over.
    int ticks = 0;
    auto tick = Data->Ajastin->OnTimer;
    Data->Ajastin->OnTimer = [&](QObject* sender) {
        ++ticks;
        tick(sender);
    };
    Form1->Start->click();
    ASSERT_EQ(Status(), "Timer activated.");

    ASSERT_TRUE(WaitUntil([&] { return ticks >= 1; }));
    // The file must change between the first tick and the second. Had a second tick already come,
    // the trace that follows would be one tick off.
    ASSERT_EQ(ticks, 1);
    EXPECT_EQ(Countdown(), "File not changed!");
    WriteBytes(file, "second");
    // UTIME_OMIT leaves the access time alone; the modification time is set to a fixed second far
    // from the recorded one, so the change shows however soon the second write follows the first.
    const struct timespec times[2] = {{0, UTIME_OMIT}, {1500000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    ASSERT_TRUE(WaitUntil([&] { return ticks >= 2; }));
    EXPECT_EQ(Status(), "Timer activated.");
    ASSERT_TRUE(WaitUntil([&] { return ticks >= 3; }));
    // The third tick finds nothing new, which shows that the second recorded the version it sent.
    EXPECT_EQ(Countdown(), "File not changed!");
    Form1->Stop->click();

    EXPECT_EQ(CountOf(ServerLog(), "\"STOR cam.jpg\""), 1u);
    EXPECT_EQ(ReadBytes(server_->Root() / "cam.jpg"), "second");
    EXPECT_TRUE(boxes_.empty());
    // The password is in the dialog's field, but neither the host file nor another file of the run
    // may hold it. The host file has just the host and the user.
    EXPECT_TRUE(NoFileContains(exeDir_, server_->Password()));
    EXPECT_EQ(ReadBytes(exeDir_ / "hostname.dat"), server_->Host() + "\r\n" + server_->User() + "\r\n");
}

// A timed run that fails must not count the change as sent: the next tick
// tries the same version again instead of finding the file "not changed".
TEST_F(VsftpdJobs, AFailedTimedRunIsTriedAgainAtTheNextTick) {
    const std::size_t storedBefore = CountOf(ServerLog(), "\"STOR cam.jpg\"");
    const fs::path file = local_ / "cam.jpg";
    WriteBytes(file, "first");
    Fill("cam.jpg", "cam.jpg");
    // This directory does not exist yet, so a run fails at CWD. The first tick still finds the
    // file unchanged and tries nothing.
    Form1->HostDir->setText("later");
    Form2->Ok->click();
    Form1->TimeBetweenUploads->setText("1");
    Form1->Second->setChecked(true);
    Form1->Muuttunut->setChecked(true);
    int ticks = 0;
    std::vector<std::string> afterTick;
    std::vector<std::string> statusBefore; // as it stood through the countdown
    std::vector<std::string> statusAfter;
    auto tick = Data->Ajastin->OnTimer;
    Data->Ajastin->OnTimer = [&](QObject* sender) {
        ++ticks;
        // Taken before the handler, so entry 2 is the text that stood while the program waited for
        // the third tick.
        statusBefore.push_back(Status());
        tick(sender);
        afterTick.push_back(Countdown());
        statusAfter.push_back(Status());
    };
    Form1->Start->click();
    ASSERT_TRUE(WaitUntil([&] { return ticks >= 1; }));
    WriteBytes(file, "second");
    const struct timespec times[2] = {{0, UTIME_OMIT}, {1500000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    ASSERT_TRUE(WaitUntil([&] { return ticks >= 2; })); // the server directory is missing: this run fails
    EXPECT_FALSE(fs::exists(server_->Root() / "later" / "cam.jpg"));
    // Made after the failed second tick and before the third. The file itself is not touched
    // again, so only a version still counted as unsent can bring about the upload.
    fs::create_directories(server_->Root() / "later");
    fs::permissions(server_->Root() / "later", fs::perms::all);
    ASSERT_TRUE(WaitUntil([&] { return ticks >= 3; }));
    ASSERT_TRUE(WaitUntil([&] { return ticks >= 4; }));
    Form1->Stop->click();

    EXPECT_EQ(ReadBytes(server_->Root() / "later" / "cam.jpg"), "second")
        << "the failed version was never retried";
    // One STOR and not two, because the second tick's run ended at CWD, before it came to that
    // command.
    EXPECT_EQ(CountOf(ServerLog(), "\"STOR cam.jpg\"") - storedBefore, 1u);
    ASSERT_EQ(afterTick.size(), 4u);
    EXPECT_EQ(afterTick[0], "File not changed!");
    EXPECT_EQ(afterTick[3], "File not changed!") << "once sent, the version is not sent again";

    // The failure stays readable until a run succeeds.
    const std::string failed =
        "Timer activated. Last run failed: Upload failed: 550 Failed to change directory.";
    // By tick: the first finds no change, the second fails, the third sends the same version and
    // clears the failure, the fourth finds it sent.
    EXPECT_EQ(statusAfter,
              (std::vector<std::string>{"Timer activated.", failed, "Timer activated.", "Timer activated."}));
    EXPECT_EQ(statusBefore[2], failed);
    EXPECT_EQ(Form1->StatusBar->toolTip().toStdString(), "") << "a short text needs no tooltip";
}

// Two versions written inside one two-second slot, the second with the size
// of the first: only the time in nanoseconds tells them apart. Each reaches
// the server.
TEST_F(VsftpdJobs, VersionsWrittenWithinOneTwoSecondSlotAreAllSent) {
    const std::size_t storedBefore = CountOf(ServerLog(), "\"STOR cam.jpg\"");
    const fs::path file = local_ / "cam.jpg";
    const fs::path onServer = server_->Root() / "cam.jpg";
    // Sets the modification time by hand: the second is fixed and only the nanoseconds vary, so
    // the versions cannot drift into different slots on a slow machine.
    auto writeVersion = [&](const std::string& bytes, long nanoseconds) {
        WriteBytes(file, bytes);
        const struct timespec times[2] = {{0, UTIME_OMIT}, {1700000000, nanoseconds}};
        ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    };
    // This version is there when Start records the file, so it is not sent. Only the two that
    // follow are, hence the count of 2 at the end. All three texts are eight bytes long.
    writeVersion("version0", 100000000);
    Fill("cam.jpg", "cam.jpg");
    Form2->Ok->click();
    Form1->TimeBetweenUploads->setText("1");
    Form1->Second->setChecked(true);
    Form1->Muuttunut->setChecked(true);
    Form1->Start->click();
    ASSERT_EQ(Status(), "Timer activated.");
    // The two-second age all the versions share. The check further down proves the premise: a test
    // with differing ages would pass without looking at nanoseconds.
    const std::int32_t slot = vcl::FileAge(file.string());

    writeVersion("version1", 500000000);
    ASSERT_TRUE(WaitUntil([&] { return ReadBytes(onServer) == "version1"; }));
    writeVersion("version2", 900000000);
    EXPECT_EQ(vcl::FileAge(file.string()), slot) << "all three in one slot";
    ASSERT_TRUE(WaitUntil([&] { return ReadBytes(onServer) == "version2"; }));
    Form1->Stop->click();
    EXPECT_EQ(CountOf(ServerLog(), "\"STOR cam.jpg\"") - storedBefore, 2u);
    // 1700000000 seconds and 900000000 nanoseconds in one number: the state file holds the last
    // version sent at full precision.
    EXPECT_EQ(ReadStateFile().Stamp.ModifiedNs, 1700000000900000000LL);
    EXPECT_TRUE(boxes_.empty());
}

// A version written while the previous one is on its way is sent at the next
// tick: the run records the version it took, not the one it finds after.
TEST_F(VsftpdJobs, AVersionWrittenDuringAnUploadIsSentNextTime) {
    const fs::path file = local_ / "cam.jpg";
    const std::string first = testfiles::RandomBytes(4 << 20, 1);
    const std::string second = testfiles::RandomBytes(4 << 20, 2);
    WriteBytes(file, first);
    Fill("cam.jpg", "cam.jpg");
    Form2->Ok->click();
    Form1->TimeBetweenUploads->setText("1");
    Form1->Second->setChecked(true);
    Form1->Muuttunut->setChecked(true);
    Form1->Start->click();
    const struct timespec times[2] = {{0, UTIME_OMIT}, {1600000000, 0}};
    // Start has recorded the file as it is; moving its time makes it count as changed while its
    // bytes stay those of the first version, so the next tick sends it.
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);

    bool rewritten = false;
    auto progress = Data->FTP->OnProgress;
    Data->FTP->OnProgress = [&](TObject* sender, std::int64_t count, bool& abort) {
        progress(sender, count, abort);
        // Waits until bytes of the first version have gone out, so the rewrite surely falls inside
        // the upload. The write itself is left to the event loop, not done inside the client's
        // callback.
        if (!rewritten && Data->FTP->GetTransferredBytes() > 0) {
            rewritten = true;
            QTimer::singleShot(0, [&] { WriteBytes(file, second); });
        }
    };
    // The running upload cannot produce this: its copy on the server begins with bytes of the
    // first version. A match therefore needs a further run that found the file changed.
    ASSERT_TRUE(WaitUntil([&] { return rewritten && ReadBytes(server_->Root() / "cam.jpg") == second; }));
    Form1->Stop->click();
    EXPECT_TRUE(boxes_.empty());
}

// A local file the user may read but not write (another user's, mode 0644)
// has a time stamp like any other: the check reads the directory entry only.
TEST_F(VsftpdJobs, AFileTheUserMayOnlyReadIsCheckedAndSentOnlyWhenChanged) {
    const std::size_t storedBefore = CountOf(ServerLog(), "\"STOR cam.jpg\"");
    const fs::path file = local_ / "cam.jpg";
    WriteBytes(file, "owned by root");
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                              fs::perms::others_read);
    // The user of the scopes below is not the directory's owner, so without this the program could
    // not save what it recorded.
    fs::permissions(exeDir_, fs::perms::all); // the state file is the user's to write
    Fill("cam.jpg", "cam.jpg");
    Form2->Ok->click();
    Form1->TimeBetweenUploads->setText("1");
    Form1->Second->setChecked(true);
    Form1->Muuttunut->setChecked(true);
    int ticks = 0;
    std::vector<std::string> afterTick;
    auto tick = Data->Ajastin->OnTimer;
    Data->Ajastin->OnTimer = [&](QObject* sender) {
        ++ticks;
        tick(sender);
        afterTick.push_back(Countdown());
    };
    {
        // Other rights apply only while this object lives. The file is rewritten between the two
        // scopes, because the user in them may not write it.
        const TUnprivilegedFiles asNobody;
        Form1->Start->click();
        ASSERT_TRUE(WaitUntil([&] { return ticks >= 2; }));
    }
    WriteBytes(file, "owned by root, changed");
    const struct timespec times[2] = {{0, UTIME_OMIT}, {1600000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    {
        const TUnprivilegedFiles asNobody;
        ASSERT_TRUE(WaitUntil([&] { return ticks >= 4; }));
        Form1->Stop->click();
    }
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{});
    ASSERT_EQ(afterTick.size(), 4u);
    EXPECT_EQ(afterTick[0], "File not changed!");
    EXPECT_EQ(afterTick[1], "File not changed!");
    // Entry 2 is left out: the third tick is the one that uploads, and the fourth must find the
    // file unchanged again.
    EXPECT_EQ(afterTick[3], "File not changed!");
    EXPECT_EQ(CountOf(ServerLog(), "\"STOR cam.jpg\"") - storedBefore, 1u);
    EXPECT_EQ(ReadBytes(server_->Root() / "cam.jpg"), "owned by root, changed");
    // The length of "owned by root, changed", so the state file describes the version that was
    // sent and not the 13 bytes of the first.
    EXPECT_EQ(ReadStateFile().Stamp.Size, 22);
}

TEST_F(VsftpdJobs, AMissingLocalFileIsReportedAsTheLocalReason) {
    Fill("absent.txt", "absent.txt");
    TransferNow();
    // The status names the full path and the system's own reason, without a reply code in front,
    // as for the client's other local-file errors.
    EXPECT_EQ(Status(), "Upload failed: Unable to open local file " + (local_ / "absent.txt").string() +
                            ": No such file or directory.");
    EXPECT_FALSE(fs::exists(server_->Root() / "absent.txt"));
}

// The port typed with the host name serves the job; the field and the host
// file keep the text as typed.
TEST_F(VsftpdJobs, AHostNameWithAPortConnectsThere) {
    WriteBytes(local_ / "f.txt", "to the typed port");
    Fill("f.txt", "f.txt");
    // Replaces the test server's port, so the upload can reach this server only by the port typed
    // with the host name. It also gives the last check a value to find restored.
    Data->FTP->Port = "ftp";
    const std::string typed = server_->Host() + ":" + std::to_string(server_->Port());
    Form2->HostName->setText(QString::fromStdString(typed));
    Form2->Ok->click();
    EXPECT_EQ(ReadBytes(exeDir_ / "hostname.dat"), typed + "\r\n" + server_->User() + "\r\n");
    TransferNow();
    EXPECT_EQ(Status(), "Upload completed.");
    EXPECT_EQ(ReadBytes(server_->Root() / "f.txt"), "to the typed port");
    EXPECT_EQ(vcl::ToStd(Form2->HostName->text()), typed);
    EXPECT_EQ(Data->FTP->Port, "ftp") << "the client's own setting is back";
}

// An IPv6 address in brackets with its port, typed as such, reaches a server
// that listens on ::1 only.
TEST_F(VsftpdJobs, AnIpv6AddressWithAPortConnectsThere) {
    // A server of this test's own, bound to ::1; the suite's shared one stays untouched, and its
    // port remains in Data->FTP->Port. The typed port has to win for the run to get here.
    ServerPlacement placement;
    placement.address = "::1";
    const std::unique_ptr<TestFtpServer> v6 = MakeTestFtpServer("vsftpd", placement);
    std::string error;
    ASSERT_TRUE(v6->Start(&error)) << error;
    for (const bool passive : {false, true}) {
        SCOPED_TRACE(passive ? "passive" : "active");
        // The content differs between the two passes, so the passive one cannot succeed on the
        // file the active one left.
        WriteBytes(local_ / "six.txt", passive ? "over IPv6, passive" : "over IPv6, active");
        // An IPv6 address is itself full of colons, so the brackets show where it ends and the
        // port begins.
        FillFields("[::1]:" + std::to_string(v6->Port()), v6->User(), v6->Password(), local_, "six.txt",
                   "six.txt");
        Form2->Passive->setChecked(passive);
        TransferNow();
        EXPECT_EQ(Status(), "Upload completed.");
        EXPECT_EQ(ReadBytes(v6->Root() / "six.txt"), passive ? "over IPv6, passive" : "over IPv6, active");
    }
}

// The check's text goes once the fields are right: the run leaves its own.
TEST_F(VsftpdJobs, ASuccessfulRunAfterAFailedCheckLeavesItsOwnText) {
    WriteBytes(local_ / "f.txt", "x");
    Fill("f.txt", "f.txt");
    // An empty host name stops the job at the field check, which also opens the host dialog. After
    // the correction, closing with Ok and transferring again must replace the check's text with
    // the run's.
    Form2->HostName->clear();
    TransferNow();
    EXPECT_EQ(Status(), "No host name given!");
    EXPECT_TRUE(Form2->isVisible());
    Form2->HostName->setText(QString::fromStdString(server_->Host()));
    Form2->Ok->click();
    TransferNow();
    EXPECT_EQ(Status(), "Upload completed.");

    Form1->Download->setChecked(true);
    // The same again for a field of the main window and a download, so the other direction's text
    // is covered too.
    Form1->HostFile->clear();
    TransferNow();
    EXPECT_EQ(Status(), "No host file given!");
    Form1->HostFile->setText("f.txt");
    Form1->LocalFile->setText("back.txt");
    TransferNow();
    EXPECT_EQ(Status(), "Download completed.");
    EXPECT_EQ(ReadBytes(local_ / "back.txt"), "x");
}

using ftptest::Expect;
using ftptest::Send;
using ftptest::Step;

class ScriptedJobs : public AppFixture {
protected:
    // Starts a scripted server and fills in the fields, but begins no job: the test clicks for
    // itself. A second call replaces the server and writes "payload" to f.txt again, so a loop can
    // call it once per pass.
    void Run(std::vector<Step> script) {
        server_ = std::make_unique<ftptest::FakeFtpServer>(std::move(script));
        server_->Start();
        WriteBytes(exeDir_ / "f.txt", "payload");
        FillFields("127.0.0.1", "user", "secret", exeDir_, "f.txt", "f.txt");
        Data->FTP->Port = std::to_string(server_->Port());
    }
    std::unique_ptr<ftptest::FakeFtpServer> server_;
};

// A FIFO under the local file's name: the local-file check and the job look
// at it without opening it (a watchdog would have to open its other end to
// free a wait), and the status names what it is. An upload of it ends before
// the server is reached at all.
TEST_F(ScriptedJobs, AFifoAsTheLocalFileIsNamedAndNeverOpened) {
    for (const bool upload : {true, false}) {
        SCOPED_TRACE(upload ? "upload" : "download");
        std::vector<Step> script = {Send("220 hi\r\n"),    Expect("USER user"), Send("331 pw\r\n"),
                                    Expect("PASS secret"), Send("230 in\r\n"),  Expect("FEAT"),
                                    Send("502 no\r\n"),    Expect("TYPE I"),    Send("200 ok\r\n")};
        // A download asks for the size before it opens a data port, so its script needs this step.
        // After PORT comes QUIT and no RETR: the job has to give up on the local file before
        // asking for the server's.
        if (!upload)
            script = script + std::vector<Step>{Expect("SIZE f.txt"), Send("550 no size\r\n")};
        Run(script + std::vector<Step>{Expect("PORT *"), Send("200 ok\r\n"), Expect("QUIT"),
                                       Send("221 bye\r\n"), ftptest::WaitForClientClose()});
        const fs::path fifo = exeDir_ / "f.txt";
        // Run() has just written a regular file under this name, and mkfifo() fails on a name that
        // exists.
        fs::remove(fifo);
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
        (upload ? Form1->Upload : Form1->Download)->setChecked(true);
        // The kernel notes each opening of the FIFO from here on, before the program first looks
        // at it. Being non-blocking, the read at the end fails at once when nothing was noted.
        const int watcher = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        ASSERT_GE(::inotify_add_watch(watcher, fifo.c_str(), IN_OPEN), 0);
        std::promise<void> finished;
        bool freed = false;
        // A program waiting on the FIFO would block the main thread, so the rescue needs one of
        // its own. After 60 seconds it opens both ends at once, which on Linux does not wait and
        // frees a blocked reader or writer.
        std::thread watchdog([&, done = finished.get_future()] {
            if (done.wait_for(std::chrono::seconds(60)) == std::future_status::ready)
                return;
            freed = true;
            ::close(::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
        });
        Form1->LocalFileExit(nullptr);
        Form1->Upload_NOW_Button->click();
        // Must come before join(), which would otherwise wait out the 60 seconds. freed is read
        // only after the join, so the two threads do not race for it.
        finished.set_value();
        watchdog.join();
        EXPECT_FALSE(freed) << "the program waited on the FIFO";
        EXPECT_EQ(Status(), upload ? "Upload failed: " + fifo.string() +
                                         " is not a regular file (a FIFO). Nothing was sent."
                                   : "Download failed: Unable to open local file " + fifo.string() +
                                         ": not a regular file (a FIFO).");
        inotify_event events[4];
        EXPECT_LT(::read(watcher, events, sizeof events), 0) << "the FIFO was opened";
        ::close(watcher);
        if (upload) {
            // No client came, so the script cannot have been played. The short limit merely ends
            // the wait, and the result is ignored in favour of the empty command list.
            server_->Finish(std::chrono::milliseconds(1));
            EXPECT_EQ(server_->Commands(), std::vector<std::string>{}) << "the upload connected";
        } else {
            EXPECT_TRUE(server_->Finish());
        }
        EXPECT_TRUE(fs::is_fifo(fifo));
        // The next pass needs the name free: Run() writes f.txt, and writing to a FIFO left there
        // would wait for a reader.
        fs::remove(fifo);
    }
}

TEST_F(ScriptedJobs, AnotherRefusalOfTheLoginSaysWhyInsteadOfConnecting) {
    // The same 530 code as a wrong password, but another text. The status must then quote the
    // server's reason and not blame the user name or password.
    Run({Send("220 hi\r\n"), Expect("USER user"), Send("331 pw\r\n"), Expect("PASS secret"),
         Send("530 Not allowed here.\r\n"), Expect("QUIT"), Send("221 bye\r\n"),
         ftptest::WaitForClientClose()});
    Form1->Upload_NOW_Button->click();
    EXPECT_EQ(Status(), "Connection failed: 530 Not allowed here. Upload aborted.");
    EXPECT_TRUE(server_->Finish());
}

TEST_F(ScriptedJobs, ASilentServerTimesOutInWords) {
    // The pause of 2.5 seconds outlasts the timeout of one second set below, so the client gives
    // up while the server is still silent.
    Run({Send("220 hi\r\n"), Expect("USER user"), ftptest::Pause(2500)});
    Data->FTP->Timeout = 1;
    Form1->Upload_NOW_Button->click();
    EXPECT_EQ(Status(), "Connection failed: no answer from the server within 1 second. Upload aborted.");
    // Result ignored: the client left in the middle of the script.
    server_->Finish();
}

// While the first job waits for the server, a click and a transfer tick
// arrive: neither starts a job or reports anything, and the tick re-arms.
TEST_F(ScriptedJobs, ClicksAndTicksDuringAJobStartNoSecondOne) {
    // The pause of 1.5 seconds between USER and its reply keeps the first job waiting; the
    // single-shot timer at 300 ms goes off well inside it.
    Run({Send("220 hi\r\n"),    Expect("USER user"),
         ftptest::Pause(1500),  Send("331 pw\r\n"),
         Expect("PASS secret"), Send("230 in\r\n"),
         Expect("FEAT"),        Send("502 no\r\n"),
         Expect("TYPE I"),      Send("200 ok\r\n"),
         Expect("PORT *"),      Send("200 ok\r\n"),
         Expect("STOR f.txt"),  ftptest::ConnectData(),
         Send("150 go\r\n"),    ftptest::ReceiveDataUntilClose(),
         Send("226 done\r\n"),  Expect("QUIT"),
         Send("221 bye\r\n"),   ftptest::WaitForClientClose()});
    std::string statusBeforeNested;
    std::string statusAfterNested;
    bool armedAfterTick = false;
    // Runs in the event loop the first job turns. The tick is called directly with Timer_Running
    // set by hand, as the schedule was not started. The flag and both timers are put back before
    // the job goes on, so no real tick can follow.
    QTimer::singleShot(300, [&] {
        statusBeforeNested = Status();
        Form1->Upload_NOW_Button->click();
        Timer_Running = true;
        Data->AjastinTimer(Data->Ajastin);
        armedAfterTick = Data->Ajastin->GetEnabled() && Data->Ajastin_Jaljella->GetEnabled();
        Timer_Running = false;
        Data->Ajastin->SetEnabled(false);
        Data->Ajastin_Jaljella->SetEnabled(false);
        statusAfterNested = Status();
    });
    Form1->Upload_NOW_Button->click();
    EXPECT_EQ(statusBeforeNested, "Connecting...");
    EXPECT_EQ(statusAfterNested, statusBeforeNested);
    EXPECT_TRUE(armedAfterTick);
    EXPECT_EQ(Status(), "Upload completed.");
    ASSERT_TRUE(server_->Finish());
    EXPECT_EQ(server_->DataReceived(), "payload");
    // One login in all that the server received: the nested click and the tick opened no
    // connection of their own.
    EXPECT_EQ(CountOf(server_->ControlBytesReceived(), "USER "), 1u);
}

// The direction is read once per click: switching it while the job runs
// starts no second job in the other direction.
TEST_F(ScriptedJobs, SwitchingTheDirectionDuringAJobStartsNoSecondOne) {
    // The job is held for 800 ms after USER, and the switch comes at 300 ms, when the direction
    // has been read and STOR has not yet been sent.
    Run({Send("220 hi\r\n"),    Expect("USER user"),    ftptest::Pause(800), Send("331 pw\r\n"),
         Expect("PASS secret"), Send("230 in\r\n"),     Expect("FEAT"),      Send("502 no\r\n"),
         Expect("TYPE I"),      Send("200 ok\r\n"),     Expect("PORT *"),    Send("200 ok\r\n"),
         Expect("STOR f.txt"),  ftptest::ConnectData(), Send("150 go\r\n"),  ftptest::ReceiveDataUntilClose(),
         Send("226 done\r\n"),  Expect("QUIT"),         Send("221 bye\r\n"), ftptest::WaitForClientClose()});
    QTimer::singleShot(300, [] { Form1->Download->setChecked(true); });
    Form1->Upload_NOW_Button->click();
    EXPECT_EQ(Status(), "Upload completed.");
    ASSERT_TRUE(server_->Finish());
    EXPECT_EQ(server_->DataReceived(), "payload");
    // A download in the new direction would have rewritten the local file.
    EXPECT_EQ(ReadBytes(exeDir_ / "f.txt"), "payload");
}

// One reply to SIZE and the bar it must lead to. maximum counts only when busy is false, and the
// check at the end skips it otherwise.
struct SizeCase {
    const char* name;
    const char* sizeReply;
    bool busy;            // during the transfer
    std::int64_t maximum; // during the transfer, when not busy
};

// A download's bar is scaled to the size the server gives, not to the last
// local file checked; without a size it is a busy bar until the job ends.
TEST_F(ScriptedJobs, ADownloadsBarIsScaledToTheServersSize) {
    // 256 KiB is 262144 bytes, the number in the "size given" reply; change the two together.
    const std::string bytes = testfiles::RandomBytes(256 << 10, 4);
    const SizeCase cases[] = {
        {"size given", "213 262144\r\n", false, 262144},
        {"size refused", "550 Could not get file size.\r\n", true, 0},
        {"SIZE unknown", "500 Unknown command.\r\n", true, 0},
    };
    for (const SizeCase& c : cases) {
        SCOPED_TRACE(c.name);
        Run({Send("220 hi\r\n"),
             Expect("USER user"),
             Send("331 pw\r\n"),
             Expect("PASS secret"),
             Send("230 in\r\n"),
             Expect("FEAT"),
             Send("502 no\r\n"),
             Expect("TYPE I"),
             Send("200 ok\r\n"),
             Expect("SIZE f.txt"),
             Send(c.sizeReply),
             Expect("PORT *"),
             Send("200 ok\r\n"),
             Expect("RETR f.txt"),
             ftptest::ConnectData(),
             Send("150 go\r\n"),
             ftptest::SendData(bytes, 16 << 10, 5),
             ftptest::CloseData(),
             Send("226 done\r\n"),
             Expect("QUIT"),
             Send("221 bye\r\n"),
             ftptest::WaitForClientClose()});
        Form1->Download->setChecked(true);
        // A wrong scale on purpose, so a bar the download failed to set would show 7.
        Form1->ProgressBar->SetMax(7); // what a local-file check may have left
        bool seen = false;
        bool busy = false;
        std::int64_t maximum = -1;
        auto progress = Data->FTP->OnProgress;
        Data->FTP->OnProgress = [&](TObject* sender, std::int64_t count, bool& abort) {
            // The program's handler first, then the look at the bar, and only at the first event:
            // the scale must be right from the start of the transfer.
            progress(sender, count, abort);
            if (seen)
                return;
            seen = true;
            busy = Form1->ProgressBar->GetBusy();
            maximum = Form1->ProgressBar->GetMax();
        };
        Form1->Upload_NOW_Button->click();
        // Each pass wraps the handler anew, so the original goes back here; otherwise the wrappers
        // would pile up and refer to variables of a pass that has ended.
        Data->FTP->OnProgress = progress;
        EXPECT_EQ(Status(), "Download completed.");
        ASSERT_TRUE(server_->Finish());
        EXPECT_TRUE(ReadBytes(exeDir_ / "f.txt") == bytes);
        ASSERT_TRUE(seen);
        EXPECT_EQ(busy, c.busy);
        if (!c.busy) {
            EXPECT_EQ(maximum, c.maximum);
        }
        EXPECT_FALSE(Form1->ProgressBar->GetBusy()) << "the busy bar stops with the job";
        // Qt draws a busy bar when minimum and maximum are both 0, so the usual step count shows
        // that the widget itself is back to normal.
        EXPECT_EQ(Form1->ProgressBar->maximum(), vcl::TProgressBar64::kSteps);
    }
}

} // namespace

namespace {

// Covers the part common to a job's start, up to the binary type. A test adds its transfer steps
// and then QuitScript(). FEAT is refused, so no optional command is offered to the client.
std::vector<Step> LoginScript() {
    return {Send("220 hi\r\n"),    Expect("USER user"), Send("331 pw\r\n"),
            Expect("PASS secret"), Send("230 in\r\n"),  Expect("FEAT"),
            Send("502 no\r\n"),    Expect("TYPE I"),    Send("200 ok\r\n")};
}

std::vector<Step> QuitScript() {
    return {Expect("QUIT"), Send("221 bye\r\n"), ftptest::WaitForClientClose()};
}

} // namespace

// A download's target need not exist: leaving the field says nothing, the
// run fetches the file and the history has it; with "only if changed" a
// missing target counts as changed. An upload's file still has to exist.
TEST_F(ScriptedJobs, ADownloadToANewFileNameRunsAndAnUploadOfAMissingFileDoesNot) {
    // The size of 7 is the length of "fetched". The server's name stays f.txt while the local one
    // becomes new.txt, so the check at the end cannot meet the file Run() wrote.
    std::vector<Step> download = {
        Expect("SIZE f.txt"), Send("213 7\r\n"),      Expect("PORT *"),   Send("200 ok\r\n"),
        Expect("RETR f.txt"), ftptest::ConnectData(), Send("150 go\r\n"), ftptest::SendData("fetched"),
        ftptest::CloseData(), Send("226 done\r\n")};
    Run(LoginScript() + download + QuitScript());
    Form1->Download->setChecked(true);
    Form1->Muuttunut->setChecked(true);
    Form1->LocalFile->setText("new.txt");
    Form1->LocalFileExit(Form1->LocalFile);
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{});
    // Asked with the stamp of a file that does not exist: if that counted as unchanged, a timed
    // download would not fetch it the first time.
    EXPECT_FALSE(Form1->LocalFileUnchanged(vcl::FileStamp((exeDir_ / "new.txt").string())));
    Form1->Upload_NOW_Button->click();
    EXPECT_EQ(Status(), "Download completed.");
    EXPECT_EQ(ReadBytes(exeDir_ / "new.txt"), "fetched");
    EXPECT_TRUE(server_->Finish());
    const std::vector<TRunRecord> runs = THistoryLog(HistoryFilePath()).Recent(10);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].Text, "Download completed.");
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{});

    Form1->Upload->setChecked(true);
    // The same missing file is no fault for a download but one for an upload, so leaving the field
    // now brings both the box and the status text.
    Form1->LocalFile->setText("absent.txt");
    Form1->LocalFileExit(Form1->LocalFile);
    EXPECT_EQ(BoxTexts(),
              std::vector<std::string>{"File does not exist!\n" + (exeDir_ / "absent.txt").string()});
    EXPECT_EQ(Status(), "File does not exist!");
}

// A host file that cannot be read (a folder or a FIFO at its name) is
// ignored: the dialog's fields stay, and the buttons work without a box.
// Saving onto a folder is refused in the error box, the folder left alone.
TEST_F(ScriptedJobs, AHostFileThatCannotBeReadIsIgnored) {
    for (const bool folder : {true, false}) {
        SCOPED_TRACE(folder ? "folder" : "FIFO");
        // Each pass starts with no boxes, so one raised by the folder cannot be blamed on the
        // FIFO.
        boxes_.clear();
        std::vector<Step> upload = {Expect("PORT *"),     Send("200 ok\r\n"),
                                    Expect("STOR f.txt"), ftptest::ConnectData(),
                                    Send("150 go\r\n"),   ftptest::ReceiveDataUntilClose(),
                                    Send("226 done\r\n")};
        Run(LoginScript() + upload + QuitScript());
        const fs::path hostFile = exeDir_ / "hostname.dat";
        // The second pass finds the folder of the first under this name, and mkfifo() would fail
        // on it.
        fs::remove_all(hostFile);
        if (folder)
            fs::create_directory(hostFile);
        else
            ASSERT_EQ(::mkfifo(hostFile.c_str(), 0666), 0);
        // Opening the dialog is when the host file would be read. The fields must still hold what
        // Run() put there.
        Form1->HostTiedot_Nappi->click();
        EXPECT_EQ(Form2->HostName->text(), "127.0.0.1");
        EXPECT_EQ(Form2->UserName->text(), "user");
        // Hidden rather than closed with Ok, which would save to the host file; saving is tried
        // separately after the loop.
        Form2->hide();
        Form1->Upload_NOW_Button->click();
        EXPECT_EQ(Status(), "Upload completed.");
        EXPECT_TRUE(server_->Finish());
        Form1->TimeBetweenUploads->setText("1");
        // With an interval of one hour no tick can come before Stop, so the start is tested
        // without a second transfer the script has no steps for.
        Form1->Hour->setChecked(true);
        Form1->Start->click();
        EXPECT_EQ(Status(), "Timer activated.");
        Form1->Stop->click();
        EXPECT_EQ(BoxTexts(), std::vector<std::string>{});
        EXPECT_EQ(Form2->HostName->text(), "127.0.0.1");
    }
    // The last pass leaves a FIFO, and the save below is to meet a folder.
    fs::remove(exeDir_ / "hostname.dat");
    fs::create_directory(exeDir_ / "hostname.dat");
    Form2->Ok->click();
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{"File access denied."});
    EXPECT_TRUE(fs::is_directory(exeDir_ / "hostname.dat"));
    fs::remove(exeDir_ / "hostname.dat");
}
