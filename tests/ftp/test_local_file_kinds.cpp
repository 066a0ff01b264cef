// What the local file may be: only a regular file, or a link to one, is sent
// or replaced. A FIFO, a device, a socket, a directory or a file another
// program holds locked ends the transfer at once with the cause in its text;
// nothing waits on it, a FIFO is never opened, nothing is written beside a
// refused download target, and the same session then moves a plain file.
#include "FtpTestLoop.h"
#include "LocalFile.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <future>
#include <set>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

using namespace ftptest;
using namespace ftploop;
namespace fs = std::filesystem;

namespace {

const std::string kOld = "the target as it was";
const std::string kPlain = "a plain file, moved after the refusal";

enum class Kind { Fifo, CharDevice, DevNull, Socket, Directory, LinkToRegular, LinkToFifo, Locked };

struct KindRow {
    const char* name;
    Kind kind;
    const char* cause; // empty: the transfer works
};

const KindRow kRows[] = {
    {"FIFO", Kind::Fifo, "not a regular file (a FIFO)"},
    {"character device", Kind::CharDevice, "not a regular file (a character device)"},
    {"/dev/null", Kind::DevNull, "not a regular file (a character device)"},
    {"unix socket", Kind::Socket, "not a regular file (a socket)"},
    {"directory", Kind::Directory, "not a regular file (a directory)"},
    {"link to a regular file", Kind::LinkToRegular, ""},
    {"link to a FIFO", Kind::LinkToFifo, "not a regular file (a FIFO)"},
    {"locked by another program", Kind::Locked, "locked by another program"},
};

struct Outcome {
    bool moved = false;
    std::int32_t requestError = 0;
    std::string message;
    bool plainMoved = false;
    std::string plainMessage;
};

// The local file of one row, made in `dir`; `watch` is set to the entry the
// client must never open, `holder` to a descriptor that keeps a lock.
struct Made {
    std::string local;
    std::string watch;
    int holder = -1;
    std::string skip;
};

Made MakeLocal(const KindRow& row, const fs::path& dir) {
    Made made;
    made.local = (dir / "local.bin").string();
    switch (row.kind) {
    case Kind::Fifo:
        if (::mkfifo(made.local.c_str(), 0666) != 0)
            made.skip = "mkfifo failed";
        made.watch = made.local;
        break;
    case Kind::CharDevice:
        // A twin of /dev/null that only this test watches.
        if (::mknod(made.local.c_str(), S_IFCHR | 0666, ::makedev(1, 3)) != 0)
            made.skip = "mknod failed";
        made.watch = made.local;
        break;
    case Kind::DevNull:
        made.local = "/dev/null";
        break;
    case Kind::Socket: {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", made.local.c_str());
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            made.skip = "cannot bind a unix socket there";
        ::close(fd);
        made.watch = made.local;
        break;
    }
    case Kind::Directory:
        fs::create_directory(made.local);
        made.watch = made.local;
        break;
    case Kind::LinkToRegular:
        testfiles::WriteFile(dir / "real.bin", kOld);
        fs::create_symlink("real.bin", made.local);
        break;
    case Kind::LinkToFifo:
        if (::mkfifo((dir / "fifo").c_str(), 0666) != 0)
            made.skip = "mkfifo failed";
        fs::create_symlink("fifo", made.local);
        made.watch = (dir / "fifo").string();
        break;
    case Kind::Locked:
        testfiles::WriteFile(made.local, kOld);
        made.holder = ::open(made.local.c_str(), O_RDONLY | O_CLOEXEC);
        if (made.holder < 0 || ::flock(made.holder, LOCK_EX) != 0)
            made.skip = "cannot lock the file";
        break;
    }
    return made;
}

// The server's side: the refused transfer sends nothing after PORT; the
// plain one that follows goes through on the same session.
std::vector<Step> Script(bool upload, bool works) {
    const std::vector<Step> upTransfer = {Expect("STOR f"), ConnectData(), Send("150 go\r\n"),
                                          ReceiveDataUntilClose(), Send("226 done\r\n")};
    const std::vector<Step> downTransfer = {Expect("RETR f"), Send("150 go\r\n"), ConnectData(),
                                            SendData(kPlain), CloseData(),        Send("226 done\r\n")};
    const std::vector<Step>& transfer = upload ? upTransfer : downTransfer;
    std::vector<Step> script = LoginScript() + PortOk();
    if (works)
        script = script + transfer;
    return script + PortOk() + transfer +
           std::vector<Step>{Expect("QUIT"), Send("221 bye\r\n"), WaitForClientClose()};
}

// Runs on a thread of its own, so that an open that blocks shows as a
// missed deadline instead of a test that never ends.
Outcome Transfer(const FakeFtpServer& server, bool upload, const std::string& local, const fs::path& plain) {
    Outcome outcome;
    TFtpClient client(nullptr);
    Aim(client, server);
    client.HostFileName = "f";
    client.LocalFileName = local;
    client.Timeout = 30;
    if (!client.Login()) {
        outcome.message = "login failed: " + client.GetErrorMessage();
        return outcome;
    }
    outcome.moved = upload ? client.Store() : client.Fetch();
    outcome.requestError = client.GetRequestError();
    outcome.message = client.GetErrorMessage();
    client.LocalFileName = plain.string();
    outcome.plainMoved = upload ? client.Store() : client.Fetch();
    outcome.plainMessage = client.GetErrorMessage();
    client.Logout();
    return outcome;
}

// Opening a FIFO for reading and writing never waits, and it wakes whoever
// waits in an open of either end.
void UnblockFifos(const fs::path& dir) {
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (!entry.is_fifo())
            continue;
        const int fd = ::open(entry.path().c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0)
            ::close(fd);
    }
}

std::set<std::string> Entries(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.insert(entry.path().filename().string());
    return names;
}

TEST(LocalFileKinds, OnlyARegularFileIsSentOrReplaced) {
    for (const bool upload : {true, false}) {
        for (const KindRow& row : kRows) {
            SCOPED_TRACE(std::string(upload ? "upload from " : "download to ") + row.name);
            ScratchDir scratch;
            ASSERT_FALSE(scratch.Path().empty());
            const fs::path dir = scratch.Path();
            const fs::path plain = dir / "plain.bin";
            if (upload)
                testfiles::WriteFile(plain, kPlain);
            Made made = MakeLocal(row, dir);
            if (!made.skip.empty()) {
                std::printf("  row \"%s\" skipped: %s\n", row.name, made.skip.c_str());
                continue;
            }
            const int watcher = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
            ASSERT_GE(watcher, 0);
            if (!made.watch.empty()) {
                ASSERT_GE(::inotify_add_watch(watcher, made.watch.c_str(), IN_OPEN | IN_ACCESS | IN_MODIFY),
                          0);
            }
            const std::set<std::string> before = Entries(dir);
            const bool works = row.cause[0] == '\0';

            FakeFtpServer server(Script(upload, works));
            server.Start();
            std::packaged_task<Outcome()> task([&] { return Transfer(server, upload, made.local, plain); });
            std::future<Outcome> result = task.get_future();
            std::thread worker(std::move(task));
            const bool inTime = result.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
            EXPECT_TRUE(inTime) << "the transfer is stuck on the local file";
            if (!inTime)
                UnblockFifos(dir);
            worker.join();
            const Outcome outcome = result.get();

            if (works) {
                EXPECT_TRUE(outcome.moved) << outcome.message;
                if (upload) {
                    EXPECT_EQ(server.DataReceived(), kOld + kPlain);
                }
                EXPECT_TRUE(fs::is_symlink(made.local));
            } else {
                const std::string text = "Unable to open local file " + made.local + ": " + row.cause;
                EXPECT_FALSE(outcome.moved);
                EXPECT_EQ(outcome.message, upload ? "426 " + text : text);
                EXPECT_EQ(outcome.requestError, upload ? 426 : 550);
            }
            EXPECT_TRUE(outcome.plainMoved) << "the next transfer: " << outcome.plainMessage;
            EXPECT_TRUE(server.Finish()) << ErrorsOf(server);

            if (!made.watch.empty()) {
                inotify_event events[8];
                EXPECT_LT(::read(watcher, events, sizeof events), 0) << "the client opened " << made.watch;
            }
            ::close(watcher);
            if (made.holder >= 0)
                ::close(made.holder);
            // A refused target keeps what it was, and nothing is left beside it.
            if (!upload && !works) {
                std::set<std::string> expected = before;
                expected.insert("plain.bin");
                EXPECT_EQ(Entries(dir), expected);
            }
            if (row.kind == Kind::Fifo) {
                EXPECT_TRUE(fs::is_fifo(made.local));
            }
            if (row.kind == Kind::Locked) {
                EXPECT_EQ(testfiles::ReadFile(made.local), kOld);
            }
            if (row.kind == Kind::LinkToRegular) {
                EXPECT_EQ(testfiles::ReadFile(dir / "real.bin"), upload ? kOld : kPlain);
            }
        }
    }
}

// Resuming writes into the file itself: the same refusal, the same causes.
TEST(LocalFileKinds, ResumingRefusesWhatIsNoRegularFile) {
    ScratchDir scratch;
    ASSERT_FALSE(scratch.Path().empty());
    const fs::path fifo = scratch.Path() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
    const struct {
        std::string name;
        const char* cause;
    } cases[] = {{fifo.string(), "not a regular file (a FIFO)"},
                 {"/dev/null", "not a regular file (a character device)"},
                 {scratch.Path().string(), "not a regular file (a directory)"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        std::future<bool> opened = std::async(std::launch::async, [&] {
            return static_cast<bool>(TLocalFile::OpenForWritingAt(c.name, 3, 16, &error));
        });
        const bool inTime = opened.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
        EXPECT_TRUE(inTime) << "the open is stuck";
        if (!inTime)
            UnblockFifos(scratch.Path());
        EXPECT_FALSE(opened.get());
        EXPECT_EQ(error, c.cause);
    }
}

// What takes the target's name while the download runs is judged as the
// target was at the start: a FIFO is not renamed over.
TEST(LocalFileKinds, ATargetThatBecomesAFifoDuringTheDownloadStays) {
    ScratchDir scratch;
    ASSERT_FALSE(scratch.Path().empty());
    const fs::path local = scratch.Path() / "local.bin";
    testfiles::WriteFile(local, kOld);
    FakeFtpServer server(LoginScript() + PortOk() +
                         std::vector<Step>{Expect("RETR f"), Send("150 go\r\n"), ConnectData(),
                                           SendData(kPlain), CloseData(), Send("226 done\r\n"),
                                           WaitForClientClose()});
    server.Start();
    TFtpClient client(nullptr);
    Aim(client, server);
    client.HostFileName = "f";
    client.LocalFileName = local.string();
    client.Timeout = 30;
    bool swapped = false;
    client.OnProgress = [&](TObject*, std::int64_t, bool&) {
        if (!swapped)
            swapped = fs::remove(local) && ::mkfifo(local.c_str(), 0666) == 0;
    };
    ASSERT_TRUE(client.Login()) << client.GetErrorMessage();
    EXPECT_FALSE(client.Fetch());
    EXPECT_TRUE(swapped);
    EXPECT_EQ(client.GetErrorMessage(),
              "426 Error saving local file: " + (fs::canonical(scratch.Path()) / "local.bin").string() +
                  ": not a regular file (a FIFO)");
    EXPECT_TRUE(fs::is_fifo(local));
    EXPECT_EQ(Entries(scratch.Path()), std::set<std::string>{"local.bin"}) << "the replacement is gone";
    client.AbortRequest();
    EXPECT_TRUE(server.Finish()) << ErrorsOf(server);
}

} // namespace
