// What a user meets when a transfer goes wrong, seen through the main window:
// the status line, the message boxes, the local disk and what the server got;
// then closing the main window in every state the program can be in.
#include "AppFixture.h"

#include "support/FakeFtpServer.h"
#include "support/PrivateTmpfs.h"
#include "support/TestFiles.h"

#include "historylog.h"

#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace apptest;
using ftptest::ConnectData;
using ftptest::Expect;
using ftptest::Send;
using ftptest::Step;

namespace {

using Script = std::vector<Step>;

// Stands in the local file before a download. It differs from the upload's content, so a failed
// download that touched the file would show.
const std::string kOldContent = "what was here before\r\n";
const std::string kPayload = "payload of the upload\r\n";

// Strings script parts together in order, so a row writes out only the steps where it leaves the
// normal course.
Script Join(std::initializer_list<Script> parts) {
    Script all;
    for (const Script& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Ends right after PASS, with no reply to it, so that the row decides what follows: 230, 530 or
// silence.
Script Greeted() {
    return {Send("220 hi\r\n"), Expect("USER user"), Send("331 pw\r\n"), Expect("PASS secret")};
}

// Logged in, binary type set, PORT accepted: the transfer command comes next.
Script ReadyForTransfer() {
    return Join({Greeted(),
                 {Send("230 in\r\n"), Expect("FEAT"), Send("502 no\r\n"), Expect("TYPE I"),
                  Send("200 ok\r\n"), Expect("PORT *"), Send("200 ok\r\n")}});
}

// The same for a download, which asks for the file's size first.
Script ReadyForDownload(const std::string& sizeReply = "550 Could not get file size.\r\n") {
    // By default the server does not know the size, so the client cannot tell from the byte count
    // whether a download is complete and has to go by the closing reply.
    return Join(
        {Greeted(),
         {Send("230 in\r\n"), Expect("FEAT"), Send("502 no\r\n"), Expect("TYPE I"), Send("200 ok\r\n"),
          Expect("SIZE f.txt"), Send(sizeReply), Expect("PORT *"), Send("200 ok\r\n")}});
}

Script Quit() {
    return {Expect("QUIT"), Send("221 bye\r\n"), ftptest::WaitForClientClose()};
}

// The PORT arguments change with every run.
std::vector<std::string> WithoutPortArguments(std::vector<std::string> commands) {
    // Without this, lists from two runs would never be equal, as the port in the arguments
    // differs.
    for (std::string& command : commands)
        if (command.rfind("PORT ", 0) == 0)
            command = "PORT *";
    return commands;
}

std::vector<std::string> DirectoryNames(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    // A folder is listed in no fixed order, so the names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    return names;
}

// PartOfTheFile: a beginning of it, all of it at most; what the server kept is
// its own affair once it has refused the transfer.
enum class ServerGot { Nothing, TheWholeFile, PartOfTheFile };

// One way for a transfer to fail: what the server does, and what must then be seen in the window,
// on the disk and at the server. The fields after guardSeconds have defaults, so only the rows
// that need them name them.
struct FaultRow {
    const char* name;
    bool upload;
    Script script; // empty: nothing listens on the port
    int timeout;   // the client's Timeout, seconds
    std::string status;
    std::vector<std::string> boxes;
    // The list shows how far the client got. It ends with QUIT only where the control connection
    // was still usable after the failure.
    std::vector<std::string> commands; // as the server recorded them
    ServerGot serverData;              // what arrived on the data connection
    int guardSeconds;                  // hang guard for the whole job
    // The local file lies on a file system with no room for the download.
    bool localOnFullDisk = false;
    // Another program holds the local file locked.
    bool localLocked = false;
    // Given where the server stops reading in the middle: the file must be too large for the
    // socket buffers, or the client would have sent it all before noticing anything.
    std::size_t uploadSize = 0; // 0: a one-line file
};

void PrintTo(const FaultRow& row, std::ostream* out) {
    *out << row.name;
}

// The usual sequence with QUIT at the end. Rows whose connection is lost or timed out list their
// commands themselves, without it.
const std::vector<std::string> kUpToRetr = {"USER user",  "PASS secret", "FEAT",       "TYPE I",
                                            "SIZE f.txt", "PORT *",      "RETR f.txt", "QUIT"};
const std::vector<std::string> kUpToStor = {"USER user", "PASS secret", "FEAT", "TYPE I",
                                            "PORT *",    "STOR f.txt",  "QUIT"};

// Where the server falls silent, its pause is longer than the client's timeout, 2500 or 3000 ms
// against 1 second, so the client gives up first. The guard is the timeout plus 10 seconds in each
// row: 15 gives 25 and 1 gives 11. Two rows move all the data and still must fail, because the 226
// that confirms it never comes. In LocalWriteErrorOnDownload it is the other way round: the server
// reports success, and the local error has to win.
std::vector<FaultRow> FaultRows() {
    return {
        {.name = "RefusedPort",
         .upload = false,
         .script = {},
         .timeout = 15,
         .status = "Connection failed: Connection refused. Download aborted.",
         .boxes = {},
         .commands = {},
         .serverData = ServerGot::Nothing,
         .guardSeconds = 25},
        {.name = "SilentServer",
         .upload = true,
         .script = {ftptest::Pause(2500)},
         .timeout = 1,
         .status = "Connection failed: no answer from the server within 1 second. Upload aborted.",
         .boxes = {},
         .commands = {},
         .serverData = ServerGot::Nothing,
         .guardSeconds = 11},
        {.name = "Greeting421",
         .upload = false,
         .script = {Send("421 Too many users, try later.\r\n"), ftptest::CloseControl()},
         .timeout = 15,
         .status = "Connection failed: 421 Too many users, try later. Download aborted.",
         .boxes = {},
         .commands = {},
         .serverData = ServerGot::Nothing,
         .guardSeconds = 25},
        {.name = "HttpBannerGreeting",
         .upload = true,
         .script = {Send("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n"), ftptest::CloseControl()},
         .timeout = 2,
         .status = "Connection failed: HTTP/1.1 400 Bad Request. Upload aborted.",
         .boxes = {},
         .commands = {},
         .serverData = ServerGot::Nothing,
         .guardSeconds = 12},
        {.name = "LoginIncorrect",
         .upload = false,
         .script = Join({Greeted(), {Send("530 Login incorrect.\r\n")}, Quit()}),
         .timeout = 15,
         .status = "User name or password incorrect. Download aborted.",
         .boxes = {},
         .commands = {"USER user", "PASS secret", "QUIT"},
         .serverData = ServerGot::Nothing,
         .guardSeconds = 25},
        {.name = "PortRefused",
         .upload = true,
         .script = Join({Greeted(),
                         {Send("230 in\r\n"), Expect("FEAT"), Send("502 no\r\n"), Expect("TYPE I"),
                          Send("200 ok\r\n"), Expect("PORT *"), Send("500 Illegal PORT command.\r\n")},
                         Quit()}),
         .timeout = 15,
         .status = "Upload failed: 500 Illegal PORT command.",
         .boxes = {},
         .commands = {"USER user", "PASS secret", "FEAT", "TYPE I", "PORT *", "QUIT"},
         .serverData = ServerGot::Nothing,
         .guardSeconds = 25},
        {.name = "GoAheadThen425WithoutConnecting",
         .upload = true,
         .script = Join({ReadyForTransfer(),
                         {Expect("STOR f.txt"), Send("150 Opening data connection.\r\n"),
                          Send("425 Can't open data connection.\r\n")},
                         Quit()}),
         .timeout = 15,
         .status = "Upload failed: 425 Can't open data connection.",
         .boxes = {},
         .commands = kUpToStor,
         .serverData = ServerGot::Nothing,
         .guardSeconds = 25},
        {.name = "Retr550",
         .upload = false,
         .script =
             Join({ReadyForDownload(), {Expect("RETR f.txt"), Send("550 f.txt: No such file.\r\n")}, Quit()}),
         .timeout = 15,
         .status = "Download failed: 550 f.txt: No such file.",
         .boxes = {},
         .commands = kUpToRetr,
         .serverData = ServerGot::Nothing,
         .guardSeconds = 25},
        {.name = "Stor553",
         .upload = true,
         .script = Join(
             {ReadyForTransfer(), {Expect("STOR f.txt"), Send("553 Could not create file.\r\n")}, Quit()}),
         .timeout = 15,
         .status = "Upload failed: 553 Could not create file.",
         .boxes = {},
         .commands = kUpToStor,
         .serverData = ServerGot::Nothing,
         .guardSeconds = 25},
        {.name = "DownloadDataClosedThen426",
         .upload = false,
         .script = Join({ReadyForDownload(),
                         {Expect("RETR f.txt"), ConnectData(), Send("150 Opening data connection.\r\n"),
                          ftptest::SendData("the first half of"), ftptest::CloseData(),
                          Send("426 Connection closed; transfer aborted.\r\n")},
                         Quit()}),
         .timeout = 15,
         .status = "Download failed: 426 Connection closed; transfer aborted.",
         .boxes = {},
         .commands = kUpToRetr,
         .serverData = ServerGot::Nothing,
         .guardSeconds = 25},
        {.name = "DownloadStalls",
         .upload = false,
         .script = Join({ReadyForDownload(),
                         {Expect("RETR f.txt"), ConnectData(), Send("150 Opening data connection.\r\n"),
                          ftptest::SendData("the first half of"), ftptest::Pause(3000)}}),
         .timeout = 1,
         .status = "Download failed: no answer from the server within 1 second.",
         .boxes = {},
         .commands = {"USER user", "PASS secret", "FEAT", "TYPE I", "SIZE f.txt", "PORT *", "RETR f.txt"},
         .serverData = ServerGot::Nothing,
         .guardSeconds = 11},
        {.name = "UploadDataClosedThen426",
         .upload = true,
         .script = Join({ReadyForTransfer(),
                         {Expect("STOR f.txt"), ConnectData(), Send("150 Opening data connection.\r\n"),
                          ftptest::CloseData(), Send("426 Connection closed; transfer aborted.\r\n")},
                         Quit()}),
         .timeout = 15,
         .status = "Upload failed: 426 Connection closed; transfer aborted.",
         .boxes = {},
         .commands = kUpToStor,
         .serverData = ServerGot::PartOfTheFile,
         .guardSeconds = 25,
         .uploadSize = 4u << 20},
        {.name = "UploadStalls",
         .upload = true,
         .script = Join({ReadyForTransfer(),
                         {Expect("STOR f.txt"), ConnectData(), Send("150 Opening data connection.\r\n"),
                          ftptest::Pause(3000)}}),
         .timeout = 1,
         .status = "Upload failed: no answer from the server within 1 second.",
         .boxes = {},
         .commands = {"USER user", "PASS secret", "FEAT", "TYPE I", "PORT *", "STOR f.txt"},
         .serverData = ServerGot::PartOfTheFile,
         .guardSeconds = 11,
         .uploadSize = 32u << 20},
        {.name = "SilentAtSize",
         .upload = false,
         .script = Join({Greeted(),
                         {Send("230 in\r\n"), Expect("FEAT"), Send("502 no\r\n"), Expect("TYPE I"),
                          Send("200 ok\r\n"), Expect("SIZE f.txt"), ftptest::Pause(2500)}}),
         .timeout = 1,
         .status = "Download failed: no answer from the server within 1 second.",
         .boxes = {},
         .commands = {"USER user", "PASS secret", "FEAT", "TYPE I", "SIZE f.txt"},
         .serverData = ServerGot::Nothing,
         .guardSeconds = 11},
        {.name = "DownloadDataDoneButControlClosedWithout226",
         .upload = false,
         .script = Join(
             {ReadyForDownload(),
              {Expect("RETR f.txt"), ConnectData(), Send("150 Opening data connection.\r\n"),
               ftptest::SendData("the whole new file\r\n"), ftptest::CloseData(), ftptest::CloseControl()}}),
         .timeout = 15,
         .status = "Download failed: 426 Control connection closed.",
         .boxes = {},
         .commands = {"USER user", "PASS secret", "FEAT", "TYPE I", "SIZE f.txt", "PORT *", "RETR f.txt"},
         .serverData = ServerGot::Nothing,
         .guardSeconds = 25},
        {.name = "UploadDataDoneButControlClosedWithout226",
         .upload = true,
         .script = Join({ReadyForTransfer(),
                         {Expect("STOR f.txt"), ConnectData(), Send("150 Opening data connection.\r\n"),
                          ftptest::ReceiveDataUntilClose(), ftptest::CloseControl()}}),
         .timeout = 15,
         .status = "Upload failed: 426 Control connection closed.",
         .boxes = {},
         .commands = {"USER user", "PASS secret", "FEAT", "TYPE I", "PORT *", "STOR f.txt"},
         .serverData = ServerGot::TheWholeFile,
         .guardSeconds = 25},
        {.name = "LocalWriteErrorOnDownload",
         .upload = false,
         .script = Join({ReadyForDownload(),
                         {Expect("RETR f.txt"), ConnectData(), Send("150 Opening data connection.\r\n"),
                          ftptest::SendData("no room for this"), ftptest::CloseData(),
                          Send("226 Transfer complete.\r\n")},
                         Quit()}),
         .timeout = 15,
         .status = "Download failed: Error writing local file: No space left on device.",
         .boxes = {},
         .commands = kUpToRetr,
         .serverData = ServerGot::Nothing,
         .guardSeconds = 25,
         .localOnFullDisk = true},
        {.name = "LocalFileLockedByAnotherProgram",
         .upload = true,
         .script = Join({ReadyForTransfer(), Quit()}),
         .timeout = 15,
         .status = "Upload failed: Unable to open local file {local}: locked by another program.",
         .boxes = {},
         .commands = {"USER user", "PASS secret", "FEAT", "TYPE I", "PORT *", "QUIT"},
         .serverData = ServerGot::Nothing,
         .guardSeconds = 25,
         .localLocked = true},
    };
}

class FaultWindows : public AppFixture, public ::testing::WithParamInterface<FaultRow> {
protected:
    void SetUp() override {
        AppFixture::SetUp();
        // A folder with nothing else in it, so that a listing with just f.txt proves no partial
        // file was left.
        local_ = exeDir_ / "local";
        fs::create_directories(local_);
    }

    // The local side of a job on f.txt, with the file as the direction wants it.
    void FillFor(bool upload, std::uint16_t port, const std::string& uploadBytes = kPayload) {
        // For an upload the file holds what is to be sent; for a download it holds the old content
        // that a failure must leave alone.
        WriteBytes(local_ / "f.txt", upload ? uploadBytes : kOldContent);
        FillFields("127.0.0.1", "user", "secret", local_, "f.txt", "f.txt");
        (upload ? Form1->Upload : Form1->Download)->setChecked(true);
        // The port is set on the FTP component, as the host field holds the address alone.
        Data->FTP->Port = std::to_string(port);
    }

    // The window is free again: a job against a fresh server goes through.
    void ExpectASecondJobSucceeds() {
        EXPECT_TRUE(Form1->Upload_NOW_Button->isEnabled());
        EXPECT_FALSE(Form1->JobRunning());
        // An open control connection would be taken for a session already logged in, and the new
        // server's script, which waits for USER, would not be met.
        EXPECT_FALSE(Data->FTP->ControlOpen()) << "a stale session would skip the next log-in";
        ftptest::FakeFtpServer next(Join({ReadyForTransfer(),
                                          {Expect("STOR f.txt"), ConnectData(), Send("150 go\r\n"),
                                           ftptest::ReceiveDataUntilClose(), Send("226 done\r\n")},
                                          Quit()}));
        next.Start();
        // Writes the file and fills the fields again, which also points the job back at local_
        // after the row that worked on the full disk.
        FillFor(true, next.Port());
        // Some rows leave a timeout of 1 second behind, which is too tight for a job that has to
        // succeed on a busy machine.
        Data->FTP->Timeout = 15;
        Form1->Upload_NOW_Button->click();
        EXPECT_EQ(Status(), "Upload completed.");
        ASSERT_TRUE(next.Finish());
        EXPECT_EQ(next.DataReceived(), kPayload);
    }

    fs::path local_;
};

TEST_P(FaultWindows, TheWindowSaysWhatWentWrongAndStaysUsable) {
    const FaultRow& row = GetParam();
    std::unique_ptr<ftptest::FakeFtpServer> server;
    // Used as it stands when the row has no script: nothing listens there, so the connect is
    // refused at once.
    std::uint16_t port = ftptest::FakeFtpServer::UnusedLoopbackPort();
    if (!row.script.empty()) {
        server = std::make_unique<ftptest::FakeFtpServer>(row.script);
        server->Start();
        port = server->Port();
    }
    // Random bytes do not repeat in a pattern, so lost or shifted data cannot pass for a beginning
    // of the file; the fixed seed 11 makes them the same on each run.
    const std::string uploadBytes =
        row.uploadSize > 0 ? testfiles::RandomBytes(row.uploadSize, 11) : kPayload;
    FillFor(row.upload, port, uploadBytes);
    fs::path localDir = local_;
    // One page, which the old file fills.
    std::unique_ptr<PrivateTmpfs> fullDisk;
    // The file system holds a single page of 4 KiB. The old file has only 22 bytes but takes that
    // page, so nothing is left for the new data and the write ends with "No space left on device".
    // Where the mount is not possible, the row is skipped.
    if (row.localOnFullDisk) {
        fullDisk = std::make_unique<PrivateTmpfs>(exeDir_ / "full", "4k");
        if (!fullDisk->Mounted())
            GTEST_SKIP() << fullDisk->Problem();
        localDir = fullDisk->Path();
        WriteBytes(localDir / "f.txt", kOldContent);
        // Typed over the folder that FillFor put in; the later checks use localDir for the same
        // reason.
        Form1->LocalDir->setText(QString::fromStdString(localDir.string() + "/"));
    }
    int holder = -1;
    if (row.localLocked) {
        // A flock belongs to the open file and not to the process, so this second open in the same
        // process shuts the program out just as another program would.
        holder = ::open((local_ / "f.txt").c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    }
    Data->FTP->Timeout = row.timeout;
    std::string status = row.status;
    // The path is known only now, so the row writes {local}, 7 characters, and the real name goes
    // in here.
    if (const std::size_t at = status.find("{local}"); at != std::string::npos)
        status.replace(at, 7, (localDir / "f.txt").string());

    // The click returns when the job is over, so the time around it is the length of the whole
    // job, waits for the server included.
    QElapsedTimer clock;
    clock.start();
    Form1->Upload_NOW_Button->click();
    EXPECT_LT(clock.elapsed(), row.guardSeconds * 1000) << "hang guard";

    // Released before the file is read and before the second job, which has to open the same file.
    if (holder >= 0)
        ::close(holder);
    EXPECT_EQ(Status(), status);
    // The list is empty in each row: a failed transfer is told in the status line and must not
    // stop the user with a box.
    EXPECT_EQ(BoxTexts(), row.boxes);
    // The bar has to be back at the start, even when the transfer broke off halfway.
    EXPECT_EQ(Form1->ProgressBar->GetPosition(), 0);
    const std::vector<TRunRecord> runs = THistoryLog(HistoryFilePath()).Recent(10);
    ASSERT_EQ(runs.size(), 1u) << "one history row for the run";
    EXPECT_EQ(runs[0].Result, TRunResult::Failed);
    // The history keeps the very words of the status line, so the user can read later what the
    // window said.
    EXPECT_EQ(runs[0].Text, status);
    EXPECT_EQ(runs[0].Upload, row.upload);
    EXPECT_EQ(runs[0].LocalFile, (localDir / "f.txt").string());
    // Compared inside EXPECT_TRUE, so that a failure does not print the content, which can be 32
    // MiB.
    EXPECT_TRUE(ReadBytes(localDir / "f.txt") == (row.upload ? uploadBytes : kOldContent))
        << "local file changed";
    EXPECT_EQ(DirectoryNames(localDir), std::vector<std::string>{"f.txt"})
        << "no partial file left beside it";
    if (server) {
        // Must come before the records are read: it waits for the server's side to end and tells
        // whether the script was followed.
        EXPECT_TRUE(server->Finish()) << "the server's side went otherwise than scripted";
        EXPECT_EQ(WithoutPortArguments(server->Commands()), row.commands);
        const std::string& got = server->DataReceived();
        // The length is checked first, as more bytes than the file has can be no beginning of it.
        // No bytes at all count as one, and so does the whole file.
        const bool aPrefix = got.size() <= uploadBytes.size() && uploadBytes.compare(0, got.size(), got) == 0;
        switch (row.serverData) {
        case ServerGot::Nothing:
            EXPECT_EQ(got.size(), 0u);
            break;
        case ServerGot::TheWholeFile:
            EXPECT_TRUE(got == uploadBytes) << got.size() << " bytes arrived";
            break;
        // How much the server took in before it closed or stalled depends on timing and buffers,
        // so only the order and content of the bytes are fixed.
        case ServerGot::PartOfTheFile:
            EXPECT_TRUE(aPrefix) << got.size() << " bytes arrived";
            break;
        }
    }
    // Run after each fault, to show that no session, lock or busy window outlived it.
    ExpectASecondJobSucceeds();
    const std::vector<TRunRecord> after = THistoryLog(HistoryFilePath()).Recent(10);
    ASSERT_EQ(after.size(), 2u);
    // The newest run comes first, so the successful job is at 0 and the failed one has moved to 1.
    EXPECT_EQ(after[0].Result, TRunResult::Ok);
    EXPECT_EQ(after[0].Text, "Upload completed.");
    EXPECT_EQ(after[0].Bytes, static_cast<std::int64_t>(kPayload.size()));
    // Searches the raw file and not the records, so the password would be found in any field.
    EXPECT_EQ(ReadBytes(HistoryFilePath()).find("secret"), std::string::npos) << "never the password";
}

INSTANTIATE_TEST_SUITE_P(Catalogue, FaultWindows, ::testing::ValuesIn(FaultRows()),
                         [](const ::testing::TestParamInfo<FaultRow>& info) { return info.param.name; });

// Closing the main window, the way the user ends the program: the close event
// inside the running event loop, then the objects destroyed as the program's
// entry does once the loop has returned.

std::vector<std::string> OpenDescriptorTargets() {
    // Gathers what the descriptors point to, such as a path or a socket, and leaves out their
    // numbers, which may be given out differently each time. The listing's own descriptor is in it
    // too, but in both measurements alike.
    std::vector<std::string> targets;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        // A descriptor can be closed between the listing and the look at it; the error code turns
        // that into "?" instead of an exception.
        std::error_code error;
        const fs::path target = fs::read_symlink(entry.path(), error);
        targets.push_back(error ? "?" : target.string());
    }
    std::sort(targets.begin(), targets.end());
    return targets;
}

// Lets Qt finish what it keeps for itself: objects whose deletion it put off
// and the threads of its pool, which otherwise linger for half a minute.
void SettleQt() {
    // Deletions put off with deleteLater are not carried out by a plain round of events outside
    // the loop, so they are asked for by name.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QThreadPool::globalInstance()->waitForDone();
}

// What the process holds, less what Qt keeps for itself and tidies on its own
// schedule (the file dialog gathers file information and MIME data in the
// background): Qt names the threads it starts and gives each an eventfd for
// its event dispatcher, and reads its data files under /usr. The threads of
// the socket layer and of the fake server carry the executable's name.
struct Held {
    // Sorted by the function that fills it, since the comparison goes entry by entry and order
    // would otherwise count as a difference.
    std::vector<std::string> descriptors;
    // Only threads with the program's own name get in, so the entries are all alike and what is
    // really compared is how many there are.
    std::vector<std::string> threads;
    bool operator==(const Held&) const = default;
};

void PrintTo(const Held& held, std::ostream* out) {
    *out << ::testing::PrintToString(held.descriptors) << " in threads "
         << ::testing::PrintToString(held.threads);
}

std::string FirstLine(const std::string& text) {
    // The kernel ends a thread's name with a line break. Without any break, find gives npos and
    // the whole text is returned.
    return text.substr(0, text.find('\n'));
}

// A thread's name, or empty when the thread ended while it was being read.
std::string ThreadName(const fs::path& task) {
    try {
        // The folder of a thread vanishes with the thread, so reading it may fail at any moment
        // and that is no error here.
        return FirstLine(ReadBytes(task / "comm"));
    } catch (const std::exception&) {
        return "";
    }
}

bool KeptByQt(const std::string& target) {
    return target == "anon_inode:[eventfd]" || target.rfind("/usr/", 0) == 0;
}

// The picture taken before and after a test. The main thread is in both, so a thread left behind
// shows as one entry more.
Held HeldByTheProgram() {
    const std::string ownName = FirstLine(ReadBytes("/proc/self/comm"));
    Held held;
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        const std::string name = ThreadName(task.path());
        // A new thread carries the name of the one that started it until it is renamed. The empty
        // name of a thread that has just ended never equals ownName, so it is not counted.
        if (name == ownName)
            held.threads.push_back(name);
    }
    for (const std::string& target : OpenDescriptorTargets())
        if (!KeptByQt(target))
            held.descriptors.push_back(target);
    return held;
}

bool AnyTargetUnder(const std::vector<std::string>& targets, const fs::path& dir) {
    // Compares the beginning of the path, so files at any depth below the folder are found.
    return std::any_of(targets.begin(), targets.end(),
                       [&](const std::string& target) { return target.rfind(dir.string(), 0) == 0; });
}

// A loopback listener whose accept queue is full, so that a further connect
// stays pending: the client is still connecting when the window closes.
class FullListener {
public:
    FullListener() {
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        // The port stays 0, which lets the system choose a free one; getsockname then writes it
        // into the same address, ready for the fillers.
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(listen_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(listen_, 0) != 0 ||
            ::getsockname(listen_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            ADD_FAILURE() << "no listener";
        port_ = ntohs(address.sin_port);
        // Nobody accepts, and with a backlog of 0 there is hardly room in the queue, so three
        // connections fill it. They are non-blocking because one that finds no room would
        // otherwise hang the test itself.
        for (int i = 0; i < 3; ++i) {
            const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            ::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address);
            fillers_.push_back(filler);
        }
    }
    // The fillers stay open as long as the listener, for closing them early would undo what keeps
    // the queue full. All are closed here, since the test counts descriptors afterwards.
    ~FullListener() {
        for (const int fd : fillers_)
            ::close(fd);
        ::close(listen_);
    }
    // A copy would close the same descriptors a second time.
    FullListener(const FullListener&) = delete;
    FullListener& operator=(const FullListener&) = delete;
    std::uint16_t Port() const { return port_; }

private:
    int listen_ = -1;
    std::uint16_t port_ = 0;
    std::vector<int> fillers_;
};

// Who starts the job: nobody, the button for one transfer, or the schedule, which makes its runs
// from the timer.
enum class StartBy { Nothing, TransferNow, Schedule };
// The moment at which the window is closed; ReadyToClose says how each one is recognised.
enum class CloseWhen { AtOnce, Connecting, CommandSent, DataMoving, RunFinished };

// One state of the program to close in. With no script and no pendingConnect there is nothing to
// connect to, which suits only a row that starts no job.
struct CloseRow {
    const char* name;
    StartBy start;
    bool upload;
    Script script; // empty: no server
    bool pendingConnect;
    CloseWhen when;
    std::string command; // for CommandSent
    std::size_t uploadSize;
    bool jobRunning = false; // when the window closes: the question comes, answered "Yes"
};

void PrintTo(const CloseRow& row, std::ostream* out) {
    *out << row.name;
}

// The login reply never comes, so the client is still waiting for it when the window closes; the
// script ends when the client goes away.
Script WaitsAfterPass() {
    return Join({Greeted(), {ftptest::WaitForClientClose()}});
}

// The scripts of the rows that close during a job never finish the job: they stop replying or keep
// the data connection open, so the job cannot end before the window does. The upload of 16 MiB
// keeps data moving long enough to be caught. ScheduleBetweenRuns alone serves a whole run, and
// there no question may come, since no transfer is running.
std::vector<CloseRow> CloseRows() {
    return {
        {"Idle", StartBy::Nothing, true, {}, false, CloseWhen::AtOnce, "", 0},
        {"OneShotJobConnecting", StartBy::TransferNow, true, {}, true, CloseWhen::Connecting, "", 0, true},
        {"WaitingForTheLoginReply", StartBy::TransferNow, false, WaitsAfterPass(), false,
         CloseWhen::CommandSent, "PASS secret", 0, true},
        {"TransferringUp", StartBy::TransferNow, true,
         Join({ReadyForTransfer(),
               {Expect("STOR f.txt"), ConnectData(), Send("150 go\r\n"), ftptest::ReceiveDataUntilReset(),
                ftptest::WaitForClientClose()}}),
         false, CloseWhen::DataMoving, "", 16u << 20, true},
        {"TransferringDown", StartBy::TransferNow, false,
         Join({ReadyForDownload(),
               {Expect("RETR f.txt"), ConnectData(), Send("150 go\r\n"),
                ftptest::SendData(testfiles::RandomBytes(64 << 10, 3)), ftptest::WaitForClientClose()}}),
         false, CloseWhen::DataMoving, "", 0, true},
        {"ScheduleBetweenRuns", StartBy::Schedule, true,
         Join({ReadyForTransfer(),
               {Expect("STOR f.txt"), ConnectData(), Send("150 go\r\n"), ftptest::ReceiveDataUntilClose(),
                Send("226 done\r\n")},
               Quit()}),
         false, CloseWhen::RunFinished, "", 0},
        {"TimedRunInFlight",
         StartBy::Schedule,
         true,
         {Send("220 hi\r\n"), Expect("USER user"), ftptest::WaitForClientClose()},
         false,
         CloseWhen::CommandSent,
         "USER user",
         0,
         true},
    };
}

class Closing : public AppFixture, public ::testing::WithParamInterface<CloseRow> {
protected:
    void SetUp() override {
        AppFixture::SetUp();
        // What Qt sets up once, on the first window shown, is not the
        // program's to release: count after it.
        Form1->show();
        QCoreApplication::processEvents();
        // The first set of objects is made, shown and destroyed only to get Qt's one-time work
        // done. before_ is counted while no program objects exist, so the test too must destroy
        // its objects before it compares. The second set is the one it works with.
        DestroyApplicationObjects();
        SettleQt();
        before_ = HeldByTheProgram();
        CreateApplicationObjects();
        local_ = exeDir_ / "local";
        fs::create_directories(local_);
    }

    // Asked every 10 ms by the watcher. sent holds the commands so far, and sinceStart is in
    // milliseconds.
    bool ReadyToClose(const CloseRow& row, const std::vector<std::string>& sent, qint64 sinceStart) const {
        switch (row.when) {
        case CloseWhen::AtOnce:
            return true;
        case CloseWhen::Connecting:
            // The status line says so from the start of the attempt; the 300 ms give the look-up
            // of the name and the connect itself time to get under way.
            return Status() == "Connecting..." && sinceStart > 300;
        case CloseWhen::CommandSent:
            // The command is noted as the client sends it and the script never answers it, so the
            // client is now waiting for the reply.
            return std::find(sent.begin(), sent.end(), row.command) != sent.end();
        case CloseWhen::DataMoving:
            return Data->FTP->GetTransferredBytes() > 0;
        case CloseWhen::RunFinished:
            // Both parts are needed: before the first run there is no job running either, and QUIT
            // alone is sent while the job is still finishing.
            return std::find(sent.begin(), sent.end(), "QUIT") != sent.end() && !Form1->JobRunning();
        }
        return false;
    }

    static void StartJob(StartBy start) {
        if (start == StartBy::TransferNow)
            Form1->Upload_NOW_Button->click();
        if (start == StartBy::Schedule)
            Form1->Start->click();
    }

    // Runs the program's event loop until the main window has closed in the
    // row's state; false when that state never came.
    bool RunUntilClosed(const CloseRow& row) {
        // The handler set next holds a reference to this local list, so it has to be taken off
        // again before the function returns.
        std::vector<std::string> sent;
        Data->FTP->OnCommand = [&sent](TObject*, std::string& command) { sent.push_back(command); };
        QElapsedTimer clock;
        clock.start();
        bool closed = false;
        bool reached = true;
        qint64 closedAt = 0;
        QTimer watcher;
        // The timer fires inside the program's event loop, during a running job too, which is how
        // the window can be closed in the middle of a transfer.
        QObject::connect(&watcher, &QTimer::timeout, [&] {
            if (closed) {
                // If exec never returned, the test could not fail in the usual way but only hang.
                // So 30 seconds after the close the process is ended, with the row's name on
                // stderr.
                if (clock.elapsed() - closedAt > 30000) {
                    std::fprintf(stderr, "%s: the program did not end after its window closed\n", row.name);
                    std::abort();
                }
                return;
            }
            reached = ReadyToClose(row, sent, clock.elapsed());
            // After 60 seconds the window is closed although the state never came; reached is
            // false then, and the caller reports it. From here on the early return above keeps
            // reached as it is.
            if (reached || clock.elapsed() > 60000) {
                // Set before close, because the question it may raise can let events through, and
                // the next tick would then close the window a second time.
                closed = true;
                closedAt = clock.elapsed();
                Form1->close();
            }
        });
        watcher.start(10);
        // Queued and not called directly, so that the job starts within the running event loop, as
        // it does for a user.
        QTimer::singleShot(0, [&row] { StartJob(row.start); });
        Form1->show();
        vcl::TApplication::exec();
        watcher.stop();
        Data->FTP->OnCommand = nullptr;
        return reached;
    }

    fs::path local_;
    Held before_;
};

TEST_P(Closing, LeavesNothingOpenBehind) {
    const CloseRow& row = GetParam();
    std::unique_ptr<ftptest::FakeFtpServer> server;
    std::unique_ptr<FullListener> listener;
    // Only a starting value: the row that keeps it starts no job and so never connects.
    std::uint16_t port = 21;
    if (!row.script.empty()) {
        server = std::make_unique<ftptest::FakeFtpServer>(row.script);
        server->Start();
        port = server->Port();
    }
    if (row.pendingConnect) {
        listener = std::make_unique<FullListener>();
        port = listener->Port();
    }
    // Random content for the large upload, and otherwise the short text for the direction. It is
    // kept so that the file can be compared with it at the end.
    const std::string localBytes = row.uploadSize > 0 ? testfiles::RandomBytes(row.uploadSize, 7)
                                                      : (row.upload ? kPayload : kOldContent);
    WriteBytes(local_ / "f.txt", localBytes);
    // By name, so that the socket layer starts its resolver thread.
    FillFields("localhost", "user", "secret", local_, "f.txt", "f.txt");
    (row.upload ? Form1->Upload : Form1->Download)->setChecked(true);
    // The script of that row serves one run only. Two seconds between runs leave time to close the
    // window before the next would start; elsewhere the first run is the one that matters.
    Form1->TimeBetweenUploads->setText(row.when == CloseWhen::RunFinished ? "2" : "1");
    Form1->Second->setChecked(true);
    Data->FTP->Port = std::to_string(port);
    Data->FTP->Timeout = 0; // only the closing window may end a wait

    EXPECT_TRUE(RunUntilClosed(row)) << "the state to close in never came";
    // Checked before the objects are destroyed: closing the window must itself have ended the
    // transfer, and not leave the file to a destructor.
    EXPECT_FALSE(AnyTargetUnder(OpenDescriptorTargets(), local_)) << "the local file is still open";
    const std::vector<std::string> question = {"A transfer is running. Stop it and quit?"};
    // The question comes exactly in the rows where a job is running; closing an idle program or
    // one between runs asks nothing.
    EXPECT_EQ(BoxTexts(), row.jobRunning ? question : std::vector<std::string>{});
    if (row.jobRunning) {
        EXPECT_EQ(boxes_[0].Kind, vcl::TMessageKind::Question);
    }

    // Has to come before the server is asked to finish and before the count: sessions still held
    // by the objects end here, and before_ was taken without any such objects.
    DestroyApplicationObjects();
    if (server) {
        EXPECT_TRUE(server->Finish()) << "the server did not see the client go";
        // The server and the listener have sockets, and the server a thread, of their own. They
        // must be gone before the count or they would look like something the program left open.
        server.reset();
    }
    listener.reset();
    // Threads need a moment to end, so the count is repeated for up to 10 seconds. The result is
    // not looked at, as the comparison below fails on its own and prints what is left over.
    WaitUntil(
        [&] {
            SettleQt();
            return HeldByTheProgram() == before_;
        },
        10000);
    EXPECT_EQ(HeldByTheProgram(), before_);
    // An interrupted download must leave the old file as it was, although 64 KiB of the new one
    // may have come in.
    EXPECT_EQ(ReadBytes(local_ / "f.txt"), localBytes);
    EXPECT_EQ(DirectoryNames(local_), std::vector<std::string>{"f.txt"});
}

INSTANTIATE_TEST_SUITE_P(CloseMainWindow, Closing, ::testing::ValuesIn(CloseRows()),
                         [](const ::testing::TestParamInfo<CloseRow>& info) { return info.param.name; });

} // namespace
