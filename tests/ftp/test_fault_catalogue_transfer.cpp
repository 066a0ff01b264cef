// A catalogue of data-connection, completion and liveness faults, each played
// end to end through the blocking client: Login, then Fetch or Store. Every
// row checks the same promises: no success for a transfer that did not
// complete, no wait past the time-out, no existing local file destroyed by a
// failed download, and nothing left open afterwards.
#include "FtpTestLoop.h"
#include "support/ProcessCounts.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <linux/fs.h>
#include <optional>
#include <set>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace ftptest;
using namespace ftploop;
using proccount::OpenFilesUnder;
namespace fs = std::filesystem;

namespace {

// Every download starts with this text in the local file, so a failed row can prove that the file
// was neither replaced nor cut.
const std::string kPrecious = "precious: the local file as it was before the download";
// Nearly three upload blocks, whatever size the build gives them.
const std::string kPayload = testfiles::RandomBytes(3 * kFtpSendBlockSize - 72, 7);
// The size a source is cut to after the first block has been read.
const std::size_t kTruncatedSize = kFtpSendBlockSize + 476;

// The client with the resume offset reachable, for an upload that must start
// reading at a chosen byte of its source.
class CatalogueClient : public TFtpClient {
public:
    CatalogueClient() : TFtpClient(nullptr) {}
    using TCustomFtpCli::RestartOffset;
};

// What a row may set up beyond the default local file; undone in reverse
// order when the row ends, whatever happened.
struct RowEnv {
    explicit RowEnv(CatalogueClient& c) : client(c) {}
    // Reverse order matters where one step rests on another: SourceFailingAfterOnePage registers
    // the unmapping first and the offset reset second, so the offset is back at 0 before the
    // memory it points to goes away.
    ~RowEnv() {
        for (auto undo = undos.rbegin(); undo != undos.rend(); ++undo)
            (*undo)();
    }
    // A copy would run the same undo steps a second time, for example unmapping memory or
    // unmounting a folder twice.
    RowEnv(const RowEnv&) = delete;
    RowEnv& operator=(const RowEnv&) = delete;

    CatalogueClient& client;
    fs::path dir;
    std::vector<std::function<void()>> undos;
};

// Returns a reason to skip the row, or an empty text to run it.
using Prepare = std::function<std::string(RowEnv&)>;

enum class Direction { Download, Upload };

// The tables fill this with designated initialisers, which must follow the order of declaration. A
// new field therefore goes where the rows can name it in order, and needs a default if existing
// rows are to leave it out.
struct Row {
    const char* name;
    Direction direction;
    std::vector<Step> script; // after the login; the server then waits for the client to close
    bool succeeds;
    std::string message;    // exact; "{local}" stands for LocalFileName, a trailing '*' makes it a prefix
    int requestError;       // -1: any code but 0
    std::string localAfter; // downloads: the local file after the call
    // An empty optional means that the received bytes are not checked, as after a reset, where the
    // amount is a matter of timing. An empty string is a real check: nothing may have arrived.
    std::optional<std::string> serverGot; // uploads: what reached the server
    int timeout = 3;                      // the client's Timeout, seconds
    Prepare prepare = nullptr;
};

// Every transfer in the catalogue begins with PORT. Rows that use this alone expect the client to
// stop before RETR or STOR, because the local file is refused first.
const std::vector<Step> kPortOk = {Expect("PORT *"), Send("200 PORT ok\r\n")};
// The remote name "f" must match the HostFileName that RunRow sets. The steps in rest begin after
// the command has arrived, so an empty rest is a server that takes the command and stays silent.
std::vector<Step> Retr(std::vector<Step> rest) {
    return kPortOk + std::vector<Step>{Expect("RETR f")} + rest;
}
std::vector<Step> Stor(std::vector<Step> rest) {
    return kPortOk + std::vector<Step>{Expect("STOR f")} + rest;
}

// Replaces the first match only, which is enough for messages that hold a placeholder once. Text
// without a match comes back unchanged.
std::string Replace(std::string text, const std::string& what, const std::string& with) {
    const std::size_t at = text.find(what);
    if (at != std::string::npos)
        text.replace(at, what.size(), with);
    return text;
}

// Looks at the last step only. RunRow uses the answer to decide whether the server still has to
// wait for the client to close, which makes no sense after the server itself has closed or reset
// the connection.
bool EndsByClosingControl(const std::vector<Step>& script) {
    return !script.empty() &&
           (script.back().kind == Step::Kind::CloseControl || script.back().kind == Step::Kind::ResetControl);
}

// A set, because a directory iterator gives its entries in no fixed order. Subfolders are listed
// by name but not entered.
std::set<std::string> EntriesOf(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.insert(entry.path().filename().string());
    return names;
}

// ---- Row set-ups ----

// Sets or clears the immutable flag, which stops even root from replacing,
// renaming or creating. False where the file system has no such flag.
bool SetImmutable(const fs::path& path, bool on) {
    // Reading access is enough for the flag calls, which matters when clearing: a file with the
    // flag set cannot be opened for writing, not even by root.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    int flags = 0;
    // FS_IOC_SETFLAGS replaces the whole set of flags, so the present ones are read first and only
    // the immutable bit is changed.
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return ok;
}

std::string ImmutableTarget(RowEnv& env) {
    const fs::path local = env.client.LocalFileName;
    if (!SetImmutable(local, true))
        return "the file system here has no immutable flag";
    // The path is captured by value, so the undo still finds the right file if LocalFileName is
    // changed later. Without this step the scratch folder could not be deleted.
    env.undos.push_back([local] { SetImmutable(local, false); });
    return {};
}

// A file mounted over the local file: writable, so the download starts, but
// nothing can be renamed over a mount point.
std::string MountedTarget(RowEnv& env) {
    // The target gets a folder of its own because CheckLocalFile allows no entry beside local.bin.
    // The file that is mounted over it stays outside, in env.dir, and both hold kPrecious, so the
    // expected content is the same on either side of the mount.
    const fs::path sub = env.dir / "mounted";
    fs::create_directory(sub);
    testfiles::WriteFile(sub / "local.bin", kPrecious);
    testfiles::WriteFile(env.dir / "over.bin", kPrecious);
    env.client.LocalFileName = (sub / "local.bin").string();
    // Mounting needs privileges that the test process may lack. The failure then becomes the
    // reason for skipping the row and is not reported as a fault of the client.
    if (::mount((env.dir / "over.bin").c_str(), env.client.LocalFileName.c_str(), nullptr, MS_BIND,
                nullptr) != 0)
        return std::string("cannot bind-mount a file: ") + std::strerror(errno);
    // MNT_DETACH takes the mount out of the tree at once even if something still uses it, so the
    // scratch folder can be removed afterwards.
    env.undos.push_back([local = env.client.LocalFileName] { ::umount2(local.c_str(), MNT_DETACH); });
    return {};
}

std::string ImmutableDirectory(RowEnv& env) {
    const fs::path sub = env.dir / "locked";
    fs::create_directory(sub);
    testfiles::WriteFile(sub / "local.bin", kPrecious);
    env.client.LocalFileName = (sub / "local.bin").string();
    // The flag goes on last: once the folder is immutable, local.bin could no longer be created in
    // it. It must come off again before the scratch folder is deleted.
    if (!SetImmutable(sub, true))
        return "the file system here has no immutable flag";
    env.undos.push_back([sub] { SetImmutable(sub, false); });
    return {};
}

// A file system of four pages holding the local file: the download's
// replacement fills it and the next write fails with ENOSPC.
std::string TinyFileSystem(RowEnv& env) {
    const fs::path mountPoint = env.dir / "tiny";
    fs::create_directory(mountPoint);
    if (::mount("tmpfs", mountPoint.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=16k") != 0)
        return std::string("cannot mount a small tmpfs: ") + std::strerror(errno);
    // Registered right after the mount and before anything is written to it, so the file system is
    // unmounted even if a later step throws.
    env.undos.push_back([mountPoint] { ::umount2(mountPoint.c_str(), MNT_DETACH); });
    testfiles::WriteFile(mountPoint / "local.bin", kPrecious);
    env.client.LocalFileName = (mountPoint / "local.bin").string();
    return {};
}

// A source whose reads fail with EIO after one good page: this process's
// memory, read through /proc/self/mem from a page of a shared file mapping
// whose second page has lost its backing (the file was shortened under it).
const std::string kPageBytes = testfiles::RandomBytes(4096, 11);
std::string SourceFailingAfterOnePage(RowEnv& env) {
    // The sizes below and kPageBytes are written for pages of 4096 bytes. With larger pages both
    // halves could share one page and no read would fail.
    const long page = ::sysconf(_SC_PAGESIZE);
    if (page != 4096)
        return "the page size here is not 4096";
    const fs::path backing = env.dir / "backing";
    // Two pages are written and mapped, then the file is cut to one. The mapping keeps its length
    // of 8192 bytes, but its second half no longer has any file content behind it.
    testfiles::WriteFile(backing, kPageBytes + kPageBytes);
    const int fd = ::open(backing.c_str(), O_RDWR | O_CLOEXEC);
    // The mapping outlives the descriptor, so closing fd right after the truncation is fine. It is
    // shared, so that the shortening of the file shows through it.
    void* map = ::mmap(nullptr, 2 * 4096, PROT_READ, MAP_SHARED, fd, 0);
    const bool truncated = ::ftruncate(fd, 4096) == 0;
    ::close(fd);
    if (map == MAP_FAILED || !truncated)
        return "cannot map the backing file";
    env.undos.push_back([map] { ::munmap(map, 2 * 4096); });
    env.client.LocalFileName = "/proc/self/mem";
    // An offset in /proc/self/mem is an address in this process, so the upload starts at the first
    // byte of the mapping. It reads 4096 good bytes, and the read that begins at the second page
    // fails with EIO, where touching that page directly would raise SIGBUS.
    env.client.RestartOffset = static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(map));
    env.undos.push_back([&client = env.client] { client.RestartOffset = 0; });
    return {};
}

// Sources that change once the first block has been read.
std::string ChangeAfterFirstBlock(RowEnv& env, std::function<void(const std::string&)> change) {
    // The path is copied now and handed to change later, during the transfer. The client is
    // captured by reference, which holds because RunRow keeps it alive longer than the
    // environment.
    const std::string local = env.client.LocalFileName;
    // This takes the OnProgress slot, which Recorder leaves free. The change is meant for the
    // moment when exactly one block is queued: the client has the file open by then and has more
    // to read. The row with the grown source expects 8 extra bytes, so the change must happen
    // once, not at several progress calls.
    env.client.OnProgress = [local, change, &client = env.client](TObject*, std::int64_t, bool&) {
        if (client.GetQueuedBytes() == kFtpSendBlockSize)
            change(local);
    };
    return {};
}

std::string SourceTruncatedAfterFirstBlock(RowEnv& env) {
    // kTruncatedSize lies 476 bytes past the first block, so there is still something to read
    // after the cut, but the file ends long before the size noted at the opening.
    return ChangeAfterFirstBlock(env,
                                 [](const std::string& local) { fs::resize_file(local, kTruncatedSize); });
}

std::string SourceGrownAfterFirstBlock(RowEnv& env) {
    return ChangeAfterFirstBlock(env, [](const std::string& local) {
        // The appended word is 8 bytes long, and the row's expected message adds the same 8 to the
        // size of kPayload. Change both together.
        std::ofstream(local, std::ios::binary | std::ios::app) << "appended";
    });
}

// Written again in place, the size unchanged; the file's time is set back
// first, so that the rewrite shows however coarse the clock.
std::string SourceRewrittenAfterFirstBlock(RowEnv& env) {
    // Both times are set to a moment in 2001, before the client opens the file. If the file were
    // created and rewritten within one tick of the file system's clock, its modification time
    // might not differ.
    const struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    ::utimensat(AT_FDCWD, env.client.LocalFileName.c_str(), old, 0);
    return ChangeAfterFirstBlock(env, [](const std::string& local) {
        // Opening with in and out together overwrites the first 9 bytes and keeps the length. With
        // out alone the file would be emptied first, and the row would end on the size check
        // instead.
        std::fstream(local, std::ios::binary | std::ios::in | std::ios::out) << "rewritten";
    });
}

// The way careful writers publish a new version: a new file renamed over
// the old one, whose reader keeps the old version whole.
std::string SourceReplacedAfterFirstBlock(RowEnv& env) {
    return ChangeAfterFirstBlock(env, [](const std::string& local) {
        testfiles::WriteFile(local + ".new", "the next version");
        fs::rename(local + ".new", local);
    });
}

std::string DirectoryAsSource(RowEnv& env) {
    // The matching row's script stops after PORT, so the client has to refuse the directory before
    // it sends STOR.
    fs::create_directory(env.dir / "a-directory");
    env.client.LocalFileName = (env.dir / "a-directory").string();
    return {};
}

// A sparse source far larger than what loopback buffers hold.
std::string LargeSparseSource(RowEnv& env) {
    // Growing the file adds a hole that reads as zeros and takes no disk space. With 64 MiB to
    // send, the upload cannot finish into socket buffers while the server is not reading.
    fs::resize_file(env.client.LocalFileName, 64 * 1024 * 1024);
    return {};
}

// ---- The catalogue ----

const std::string kBig = testfiles::RandomBytes(100000, 3);

// Faults around the opening of the data connection. Where the server refuses, its reply is
// expected word for word as the error message and its code as the request error. Rows in which
// nothing more happens expect "426 Timeout" and set a time-out of 1 s, which keeps the whole table
// quick.
std::vector<Row> DataConnectionRows() {
    const auto D = Direction::Download;
    const auto U = Direction::Upload;
    return {
        {.name = "PORT refused with 500",
         .direction = D,
         .script = {Expect("PORT *"), Send("500 PORT not understood\r\n")},
         .succeeds = false,
         .message = "500 PORT not understood",
         .requestError = 500,
         .localAfter = kPrecious,
         .serverGot = std::nullopt},
        {.name = "PORT refused with 501",
         .direction = U,
         .script = {Expect("PORT *"), Send("501 Bad PORT\r\n")},
         .succeeds = false,
         .message = "501 Bad PORT",
         .requestError = 501,
         .localAfter = kPrecious,
         .serverGot = ""},
        {.name = "150, then 425 without a connection",
         .direction = D,
         .script = Retr({Send("150 Opening\r\n"), Pause(100), Send("425 Can't open data connection.\r\n")}),
         .succeeds = false,
         .message = "425 Can't open data connection.",
         .requestError = 425,
         .localAfter = kPrecious,
         .serverGot = std::nullopt},
        {.name = "150, then 425 without a connection (upload)",
         .direction = U,
         .script = Stor({Send("150 Opening\r\n"), Pause(100), Send("425 Can't open data connection.\r\n")}),
         .succeeds = false,
         .message = "425 Can't open data connection.",
         .requestError = 425,
         .localAfter = "",
         .serverGot = ""},
        {.name = "150, then 421 and the server leaves",
         .direction = D,
         .script = Retr({Send("150 Opening\r\n"), Send("421 Service not available\r\n"), CloseControl()}),
         .succeeds = false,
         .message = "421 Service not available",
         .requestError = 421,
         .localAfter = kPrecious,
         .serverGot = std::nullopt},
        {.name = "150, then 421 and the server leaves (upload)",
         .direction = U,
         .script = Stor({Send("150 Opening\r\n"), Send("421 Service not available\r\n"), CloseControl()}),
         .succeeds = false,
         .message = "421 Service not available",
         .requestError = 421,
         .localAfter = "",
         .serverGot = ""},
        {.name = "150 and the server never connects",
         .direction = D,
         .script = Retr({Send("150 Opening\r\n")}),
         .succeeds = false,
         .message = "426 Timeout",
         .requestError = 426,
         .localAfter = kPrecious,
         .serverGot = std::nullopt,
         .timeout = 1},
        {.name = "150 and the server never connects (upload)",
         .direction = U,
         .script = Stor({Send("150 Opening\r\n")}),
         .succeeds = false,
         .message = "426 Timeout",
         .requestError = 426,
         .localAfter = "",
         .serverGot = "",
         .timeout = 1},
        {.name = "no reply and no connection",
         .direction = D,
         .script = Retr({}),
         .succeeds = false,
         .message = "426 Timeout",
         .requestError = 426,
         .localAfter = kPrecious,
         .serverGot = std::nullopt,
         .timeout = 1},
        {.name = "no reply and no connection (upload)",
         .direction = U,
         .script = Stor({}),
         .succeeds = false,
         .message = "426 Timeout",
         .requestError = 426,
         .localAfter = "",
         .serverGot = "",
         .timeout = 1},
        {.name = "450 without a 1xx",
         .direction = D,
         .script = Retr({Send("450 File busy\r\n")}),
         .succeeds = false,
         .message = "450 File busy",
         .requestError = 450,
         .localAfter = kPrecious,
         .serverGot = std::nullopt},
        {.name = "450 without a 1xx (upload)",
         .direction = U,
         .script = Stor({Send("450 File busy\r\n")}),
         .succeeds = false,
         .message = "450 File busy",
         .requestError = 450,
         .localAfter = "",
         .serverGot = ""},
        {.name = "550 without a 1xx (upload)",
         .direction = U,
         .script = Stor({Send("550 Permission denied\r\n")}),
         .succeeds = false,
         .message = "550 Permission denied",
         .requestError = 550,
         .localAfter = "",
         .serverGot = ""},
        {.name = "553 without a 1xx (upload)",
         .direction = U,
         .script = Stor({Send("553 Bad name\r\n")}),
         .succeeds = false,
         .message = "553 Bad name",
         .requestError = 553,
         .localAfter = "",
         .serverGot = ""},
        {.name = "125 instead of 150",
         .direction = D,
         .script = Retr({Send("125 Already open\r\n"), ConnectData(), SendData(kPayload), CloseData(),
                         Send("226 Done\r\n")}),
         .succeeds = true,
         .message = "",
         .requestError = 0,
         .localAfter = kPayload,
         .serverGot = std::nullopt},
        {.name = "data ends before the 150 arrives",
         .direction = D,
         .script = Retr({ConnectData(), SendData(kPayload), CloseData(), Pause(200), Send("150 Opening\r\n"),
                         Send("226 Done\r\n")}),
         .succeeds = true,
         .message = "",
         .requestError = 0,
         .localAfter = kPayload,
         .serverGot = std::nullopt},
        {.name = "data ends before the 150 arrives (upload)",
         .direction = U,
         .script = Stor({ConnectData(), ReceiveDataUntilClose(), Send("150 Opening\r\n"), Pause(100),
                         Send("226 Done\r\n")}),
         .succeeds = true,
         .message = "",
         .requestError = 0,
         .localAfter = "",
         .serverGot = kPayload},
        {.name = "226 before the end of the data",
         .direction = D,
         .script = Retr({Send("150 Opening\r\n"), ConnectData(), SendData(kBig.substr(0, 40000)),
                         Send("226 Done\r\n"), Pause(300), SendData(kBig.substr(40000)), CloseData()}),
         .succeeds = true,
         .message = "",
         .requestError = 0,
         .localAfter = kBig,
         .serverGot = std::nullopt},
        {.name = "226 before the end of the data (upload)",
         .direction = U,
         .script =
             Stor({ConnectData(), Send("150 Opening\r\n226 Done\r\n"), Pause(300), ReceiveDataUntilClose()}),
         .succeeds = true,
         .message = "",
         .requestError = 0,
         .localAfter = "",
         .serverGot = kBig,
         .timeout = 3,
         .prepare =
             [](RowEnv& env) {
                 // The default source is replaced by the larger kBig, which is also what serverGot
                 // compares with. The empty string returned means that the row is to run.
                 testfiles::WriteFile(env.client.LocalFileName, kBig);
                 return std::string();
             }},
        {.name = "150 and 226 in one write before the connection",
         .direction = D,
         .script = Retr({Send("150 Opening\r\n226 Done\r\n"), Pause(100), ConnectData(), SendData(kPayload),
                         CloseData()}),
         .succeeds = true,
         .message = "",
         .requestError = 0,
         .localAfter = kPayload,
         .serverGot = std::nullopt},
        {.name = "another local address reaches the listener first (upload)",
         .direction = U,
         .script = Stor({ConnectData("127.0.0.2"), Pause(200), ConnectData(), Send("150 Opening\r\n"),
                         ReceiveDataUntilClose(), Send("226 Done\r\n")}),
         .succeeds = true,
         .message = "",
         .requestError = 0,
         .localAfter = "",
         .serverGot = kPayload},
    };
}

// Faults after the data connection is up: a bad or absent final reply, a broken connection, and
// trouble with the local file. A download counts as done only with the end of the data, a good
// final reply and a saved file; where one of them fails, kPrecious must still be in place.
std::vector<Row> CompletionRows() {
    const auto D = Direction::Download;
    const auto U = Direction::Upload;
    // All of a good download except the final reply, so that each row can add its own ending.
    const std::vector<Step> fullDownload = {Send("150 Opening\r\n"), ConnectData(), SendData(kPayload),
                                            CloseData()};
    // The last step lasts until the client closes the data connection. A reply that a row adds
    // after it therefore reaches the client when the whole file has already been received.
    const std::vector<Step> fullUpload = {ConnectData(), Send("150 Opening\r\n"), ReceiveDataUntilClose()};
    // The canonical path is used because the message names the file with links resolved, which can
    // differ from LocalFileName. The ending is the system's text for EBUSY, the error of a rename
    // onto a mount point.
    const std::string saveFailed = "426 Error saving local file: {canonical}: Device or resource busy";
    // A local file that cannot be opened for a download gives 550 and a message without a code in
    // front. Failures found later, while writing or saving, give 426. Uploads cut short by a
    // source that changed or failed wait for a reset on the server's side, because an ordinary
    // close would look like the end of a complete file.
    return {
        {.name = "data closed, then 552",
         .direction = D,
         .script = Retr(fullDownload + std::vector<Step>{Send("552 Exceeded\r\n")}),
         .succeeds = false,
         .message = "552 Exceeded",
         .requestError = 552,
         .localAfter = kPrecious,
         .serverGot = std::nullopt},
        {.name = "data closed, then 426 (upload)",
         .direction = U,
         .script = Stor(fullUpload + std::vector<Step>{Send("426 Aborted\r\n")}),
         .succeeds = false,
         .message = "426 Aborted",
         .requestError = 426,
         .localAfter = "",
         .serverGot = kPayload},
        {.name = "data closed, then 451 (upload)",
         .direction = U,
         .script = Stor(fullUpload + std::vector<Step>{Send("451 Local error\r\n")}),
         .succeeds = false,
         .message = "451 Local error",
         .requestError = 451,
         .localAfter = "",
         .serverGot = kPayload},
        {.name = "data closed, then 552 (upload)",
         .direction = U,
         .script = Stor(fullUpload + std::vector<Step>{Send("552 Exceeded\r\n")}),
         .succeeds = false,
         .message = "552 Exceeded",
         .requestError = 552,
         .localAfter = "",
         .serverGot = kPayload},
        {.name = "data done and no 226",
         .direction = D,
         .script = Retr(fullDownload),
         .succeeds = false,
         .message = "426 Timeout",
         .requestError = 426,
         .localAfter = kPrecious,
         .serverGot = std::nullopt,
         .timeout = 1},
        {.name = "data done and no 226 (upload)",
         .direction = U,
         .script = Stor(fullUpload),
         .succeeds = false,
         .message = "426 Timeout",
         .requestError = 426,
         .localAfter = "",
         .serverGot = kPayload,
         .timeout = 1},
        {.name = "226, but the data connection stays open",
         .direction = D,
         .script = Retr({Send("150 Opening\r\n"), ConnectData(), SendData(kPayload), Send("226 Done\r\n")}),
         .succeeds = false,
         .message = "426 Timeout",
         .requestError = 426,
         .localAfter = kPrecious,
         .serverGot = std::nullopt,
         .timeout = 1},
        {.name = "data done, no 226, the server leaves",
         .direction = D,
         .script = Retr(fullDownload + std::vector<Step>{Pause(200), CloseControl()}),
         .succeeds = false,
         .message = "426 Control connection closed",
         .requestError = 426,
         .localAfter = kPrecious,
         .serverGot = std::nullopt},
        {.name = "data done, no 226, the server leaves (upload)",
         .direction = U,
         .script = Stor(fullUpload + std::vector<Step>{Pause(200), CloseControl()}),
         .succeeds = false,
         .message = "426 Control connection closed",
         .requestError = 426,
         .localAfter = "",
         .serverGot = kPayload},
        // The reset shows as a failed send or as a close with an error,
        // whichever the client meets first.
        {.name = "data connection reset during an upload, then 226",
         .direction = U,
         .script = Stor({ConnectData(), Send("150 Opening\r\n"), Pause(300), ResetData(), Pause(300),
                         Send("226 Done\r\n")}),
         .succeeds = false,
         .message = "426 *",
         .requestError = -1,
         .localAfter = "",
         .serverGot = "",
         .timeout = 3,
         .prepare = LargeSparseSource},
        // The reset may drop the page still on its way: what arrived is not
        // the point, the broken connection is.
        {.name = "read error in the middle of an upload: the server sees a reset",
         .direction = U,
         .script =
             Stor({ConnectData(), Send("150 Opening\r\n"), ReceiveDataUntilReset(), Send("226 Done\r\n")}),
         .succeeds = false,
         .message = "426 Error reading file: Input/output error",
         .requestError = 426,
         .localAfter = "",
         .serverGot = std::nullopt,
         .timeout = 3,
         .prepare = SourceFailingAfterOnePage},
        {.name = "a directory as the upload's source",
         .direction = U,
         .script = kPortOk,
         .succeeds = false,
         .message = "426 Unable to open local file {local}: not a regular file (a directory)",
         .requestError = 426,
         .localAfter = "",
         .serverGot = "",
         .timeout = 3,
         .prepare = DirectoryAsSource},
        // What reached the server is no version the file ever had: the
        // upload fails and the server sees a reset, not an end of file.
        {.name = "source shortened during the upload",
         .direction = U,
         .script =
             Stor({ConnectData(), Send("150 Opening\r\n"), ReceiveDataUntilReset(), Send("226 Done\r\n")}),
         .succeeds = false,
         .message = "426 Error reading file: the file changed while it was read (" +
                    std::to_string(kPayload.size()) + " bytes when opened, " +
                    std::to_string(kTruncatedSize) + " at the end)",
         .requestError = 426,
         .localAfter = "",
         .serverGot = std::nullopt,
         .timeout = 3,
         .prepare = SourceTruncatedAfterFirstBlock},
        {.name = "source grown during the upload",
         .direction = U,
         .script =
             Stor({ConnectData(), Send("150 Opening\r\n"), ReceiveDataUntilReset(), Send("226 Done\r\n")}),
         .succeeds = false,
         .message = "426 Error reading file: the file changed while it was read (" +
                    std::to_string(kPayload.size()) + " bytes when opened, " +
                    std::to_string(kPayload.size() + 8) + " at the end)",
         .requestError = 426,
         .localAfter = "",
         .serverGot = std::nullopt,
         .timeout = 3,
         .prepare = SourceGrownAfterFirstBlock},
        {.name = "source rewritten in place during the upload, same size",
         .direction = U,
         .script =
             Stor({ConnectData(), Send("150 Opening\r\n"), ReceiveDataUntilReset(), Send("226 Done\r\n")}),
         .succeeds = false,
         .message = "426 Error reading file: the file changed while it was read (written again since it was "
                    "opened)",
         .requestError = 426,
         .localAfter = "",
         .serverGot = std::nullopt,
         .timeout = 3,
         .prepare = SourceRewrittenAfterFirstBlock},
        {.name = "source replaced by a new file during the upload: the old version goes whole",
         .direction = U,
         .script =
             Stor({ConnectData(), Send("150 Opening\r\n"), ReceiveDataUntilClose(), Send("226 Done\r\n")}),
         .succeeds = true,
         .message = "",
         .requestError = 0,
         .localAfter = "",
         .serverGot = kPayload,
         .timeout = 3,
         .prepare = SourceReplacedAfterFirstBlock},
        {.name = "target is immutable: refused as an open for writing would be",
         .direction = D,
         .script = kPortOk,
         .succeeds = false,
         .message = "Unable to open local file {local}: Operation not permitted",
         .requestError = 550,
         .localAfter = kPrecious,
         .serverGot = std::nullopt,
         .timeout = 3,
         .prepare = ImmutableTarget},
        {.name = "target is a mount point: the replacement cannot take its place",
         .direction = D,
         .script = Retr(fullDownload + std::vector<Step>{Send("226 Done\r\n")}),
         .succeeds = false,
         .message = saveFailed,
         .requestError = 426,
         .localAfter = kPrecious,
         .serverGot = std::nullopt,
         .timeout = 3,
         .prepare = MountedTarget},
        {.name = "target directory is immutable: nothing can be created",
         .direction = D,
         .script = kPortOk,
         .succeeds = false,
         .message = "Unable to open local file {local}: Operation not permitted",
         .requestError = 550,
         .localAfter = kPrecious,
         .serverGot = std::nullopt,
         .timeout = 3,
         .prepare = ImmutableDirectory},
        {.name = "local file system fills up during the download",
         .direction = D,
         .script = Retr({Send("150 Opening\r\n"), ConnectData(),
                         SendData(testfiles::RandomBytes(64 * 1024, 5)), CloseData(), Send("226 Done\r\n")}),
         .succeeds = false,
         .message = "426 Error writing local file: No space left on device",
         .requestError = 426,
         .localAfter = kPrecious,
         .serverGot = std::nullopt,
         .timeout = 3,
         .prepare = TinyFileSystem},
        {.name = "empty file",
         .direction = D,
         .script = Retr({Send("150 Opening\r\n"), ConnectData(), CloseData(), Send("226 Done\r\n")}),
         .succeeds = true,
         .message = "",
         .requestError = 0,
         .localAfter = "",
         .serverGot = std::nullopt},
        {.name = "empty file (upload)",
         .direction = U,
         .script = Stor(fullUpload + std::vector<Step>{Send("226 Done\r\n")}),
         .succeeds = true,
         .message = "",
         .requestError = 0,
         .localAfter = "",
         .serverGot = "",
         .timeout = 3,
         .prepare =
             [](RowEnv& env) {
                 // An empty source still has to open and close a data connection: the script waits
                 // for the close before it sends 226.
                 testfiles::WriteFile(env.client.LocalFileName, "");
                 return std::string();
             }},
    };
}

// These rows fix what the time-out measures: the time since data last moved, not the length of the
// transfer. The slow download runs for about 3.5 times its limit and must succeed, while the two
// stalled transfers must end.
std::vector<Row> LivenessRows() {
    const auto D = Direction::Download;
    const auto U = Direction::Upload;
    // 1400 bytes in pieces of 100 make the fourteen pieces mentioned below; 14 times 250 ms is 3.5
    // s against a time-out of 1 s.
    const std::string trickled = testfiles::RandomBytes(1400, 9);
    return {
        // Fourteen pieces 250 ms apart: about 3.5 s, never a second without data.
        {.name = "slow but steady download outlasts the time-out",
         .direction = D,
         .script = Retr({Send("150 Opening\r\n"), ConnectData(), SendData(trickled, 100, 250), CloseData(),
                         Send("226 Done\r\n")}),
         .succeeds = true,
         .message = "",
         .requestError = 0,
         .localAfter = trickled,
         .serverGot = std::nullopt,
         .timeout = 1},
        {.name = "stalled download",
         .direction = D,
         .script = Retr({Send("150 Opening\r\n"), ConnectData(), SendData(kPayload.substr(0, 10))}),
         .succeeds = false,
         .message = "426 Timeout",
         .requestError = 426,
         .localAfter = kPrecious,
         .serverGot = std::nullopt,
         .timeout = 1},
        // The server never reads: once the buffers are full nothing moves.
        {.name = "stalled upload",
         .direction = U,
         .script = Stor({ConnectData(), Send("150 Opening\r\n")}),
         .succeeds = false,
         .message = "426 Timeout",
         .requestError = 426,
         .localAfter = "",
         .serverGot = std::nullopt,
         .timeout = 1,
         .prepare = LargeSparseSource},
    };
}

// The row's message with its placeholders filled in.
std::string ExpectedMessage(const Row& row, const TFtpClient& client) {
    // LocalFileName is read from the client after the transfer, because a set-up may have pointed
    // it at another file than the default.
    std::string message = Replace(row.message, "{local}", client.LocalFileName);
    // The path is resolved only if the message asks for it, since fs::canonical throws when the
    // file does not exist.
    if (message.find("{canonical}") != std::string::npos)
        message = Replace(message, "{canonical}", fs::canonical(client.LocalFileName).string());
    return message;
}

void CheckOutcome(const Row& row, const TFtpClient& client) {
    const std::string message = ExpectedMessage(row, client);
    if (!message.empty() && message.back() == '*') {
        // Searching backwards from position 0 can match only at the very start, so this is a
        // prefix test. For "426 *" the star is dropped and the message must begin with "426 ".
        EXPECT_EQ(client.GetErrorMessage().rfind(message.substr(0, message.size() - 1), 0), 0u)
            << client.GetErrorMessage();
    } else {
        EXPECT_EQ(client.GetErrorMessage(), message);
    }
    if (row.requestError >= 0) {
        EXPECT_EQ(client.GetRequestError(), row.requestError);
    } else {
        // Used where the exact code depends on which sign of the fault the client meets first;
        // success is still ruled out.
        EXPECT_NE(client.GetRequestError(), 0);
    }
    // Whatever the outcome, the data socket must be closed as soon as Fetch or Store has returned.
    // The check runs before CheckServer aborts, so the abort cannot be what closed it.
    EXPECT_EQ(client.GetTransferSocket()->GetState(), wsClosed);
}

void CheckLocalFile(const Row& row, const TFtpClient& client, const fs::path& scratch) {
    // Holds for uploads as well: the source must be closed again by the transfer itself. The
    // client object still exists here, so its destructor cannot hide a file left open.
    EXPECT_EQ(OpenFilesUnder(scratch), std::vector<std::string>{});
    if (row.direction != Direction::Download)
        return;
    // Read through LocalFileName while the row's set-up is still in force. For the mount rows this
    // is the file on the mounted side.
    const std::string content = testfiles::ReadFile(client.LocalFileName);
    EXPECT_TRUE(content == row.localAfter) << content.size() << " bytes in the local file";
    // No replacement left behind beside it.
    EXPECT_EQ(EntriesOf(fs::path(client.LocalFileName).parent_path()), std::set<std::string>{"local.bin"});
}

// Lets the server's script end, then checks what it saw.
void CheckServer(const Row& row, TFtpClient& client, FakeFtpServer& server) {
    // Closing the client's side lets the script's final wait end. Without it Finish would sit
    // there until the server's own limit of 15 s and report an error.
    client.AbortRequest();
    const bool clean = server.Finish();
    std::string errors;
    for (const std::string& e : server.Errors())
        errors += e + "; ";
    EXPECT_TRUE(clean) << errors;
    // Compared after Finish, when the script is over and no more bytes can be added.
    if (row.serverGot) {
        EXPECT_TRUE(server.DataReceived() == *row.serverGot)
            << server.DataReceived().size() << " bytes reached the server";
    }
}

class FaultCatalogue : public ::testing::Test {
protected:
    // Plays one row from set-up to clean-up with a client, server and folder of its own. The local
    // variables are destroyed in reverse order, so env must stay below scratch and client: its
    // undo steps use the client, and they have to unmount and unlock before the folder is deleted.
    void RunRow(const Row& row) {
        SCOPED_TRACE(row.name);
        // HasFailure speaks for the whole test and stays true after the first failed row.
        // Remembering its value here limits the trace output to the row that failed first.
        const bool failedBefore = HasFailure();
        ScratchDir scratch;
        ASSERT_FALSE(scratch.Path().empty());
        CatalogueClient client;
        Recorder rec(client);
        RowEnv env(client);
        env.dir = scratch.Path();
        client.HostFileName = "f";
        client.LocalFileName = (scratch.Path() / "local.bin").string();
        // Written before the set-up runs, so that the set-up may resize, lock or replace the file,
        // or point LocalFileName elsewhere.
        testfiles::WriteFile(client.LocalFileName,
                             row.direction == Direction::Download ? kPrecious : kPayload);
        // A set-up that the machine does not allow skips this one row and prints why; the rest of
        // the table still runs. Steps already registered are undone on this return too.
        if (row.prepare) {
            const std::string skip = row.prepare(env);
            if (!skip.empty()) {
                std::printf("  row \"%s\" skipped: %s\n", row.name, skip.c_str());
                return;
            }
        }
        // For scripts that do not end by closing, a final wait is added, which keeps the control
        // connection open. The client must then finish the transfer on its own and cannot rely on
        // a disconnect.
        const bool leaves = EndsByClosingControl(row.script);
        FakeFtpServer server(LoginScript() + row.script +
                             (leaves ? std::vector<Step>{} : std::vector<Step>{WaitForClientClose()}));
        // Longer than the time-outs of 1 s and 3 s that the rows use, so that the client gives up
        // first and the server does not cut in.
        server.SetTimeout(std::chrono::seconds(15));
        server.Start();
        Aim(client, server);
        ASSERT_TRUE(client.Login()) << client.GetErrorMessage();
        // Set after the login, so that the short limit applies to the transfer alone and a slow
        // machine does not fail at the login.
        client.Timeout = row.timeout;

        const auto start = std::chrono::steady_clock::now();
        const bool ok = row.direction == Direction::Download ? client.Fetch() : client.Store();
        const auto spent = std::chrono::steady_clock::now() - start;

        EXPECT_EQ(ok, row.succeeds);
        // With a time-out of 1 s the limit is 11 s. The margin also covers the row that is meant
        // to run for 3.5 s.
        EXPECT_LT(spent, std::chrono::seconds(row.timeout + 10)); // a hang guard only
        // The order counts: outcome and local file are examined in the state that the transfer
        // left behind, before CheckServer calls AbortRequest.
        CheckOutcome(row, client);
        CheckLocalFile(row, client, scratch.Path());
        CheckServer(row, client, server);
        if (HasFailure() && !failedBefore) {
            for (const std::string& line : rec.Traces)
                std::printf("  trace: %s\n", line.c_str());
        }
    }
    // A failed ASSERT in RunRow leaves only that function, so the rows after it are still played.
    void RunRows(const std::vector<Row>& rows) {
        for (const Row& row : rows)
            RunRow(row);
    }
};

TEST_F(FaultCatalogue, DataConnection) {
    RunRows(DataConnectionRows());
}

TEST_F(FaultCatalogue, Completion) {
    RunRows(CompletionRows());
}

TEST_F(FaultCatalogue, Liveness) {
    RunRows(LivenessRows());
}

} // namespace

// The server ends an idle session. The client notices without being asked,
// reports no request, and the next transfer fails at once with a clear
// message instead of waiting; a new login then works again.
TEST(FaultCatalogueIdle, ServerClosingAnIdleControlConnection) {
    ScratchDir scratch;
    const std::string local = (scratch.Path() / "local.bin").string();
    testfiles::WriteFile(local, kPrecious);
    TFtpClient client(nullptr);
    Recorder rec(client);
    client.Timeout = 20;
    client.HostFileName = "f";
    client.LocalFileName = local;
    // The server closes 100 ms after the login, when no request is running, so the client can
    // learn of it only through its event loop.
    FakeFtpServer leaving(LoginScript() + std::vector<Step>{Pause(100), CloseControl()});
    leaving.Start();
    Aim(client, leaving);
    ASSERT_TRUE(client.Login()) << client.GetErrorMessage();

    ASSERT_TRUE(RunUntil([&] { return !client.ControlOpen(); }, 5000));
    EXPECT_EQ(rec.SessionsClosed, 1);
    // Gives a wrongly reported request time to arrive, since the count below is checked only once.
    RunFor(100);
    EXPECT_EQ(rec.Dones.size(), 1u); // the login's only
    EXPECT_EQ(client.GetClientState(), ftpBetweenSteps);

    // Both directions are tried one after the other on the same dead session, so the first refusal
    // must leave the client ready for the second.
    for (const bool upload : {false, true}) {
        SCOPED_TRACE(upload ? "Store" : "Fetch");
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(upload ? client.Store() : client.Fetch());
        // The client's Timeout is 20 s here, so staying below 10 s shows that it did not wait for
        // it.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)); // not the time-out
        EXPECT_EQ(client.GetErrorMessage(), "500 FTP component not connected");
        EXPECT_NE(client.GetRequestError(), 0);
        EXPECT_EQ(client.GetClientState(), ftpIdle);
        // The file is the target for Fetch and the source for Store; neither refused call may
        // touch it.
        EXPECT_EQ(testfiles::ReadFile(local), kPrecious);
    }
    EXPECT_TRUE(leaving.Finish());

    const std::string bytes = testfiles::RandomBytes(2000, 4);
    // This test builds its script without RunRow, so the final wait for the client is written out.
    FakeFtpServer next(LoginScript() + Retr({Send("150 Opening\r\n"), ConnectData(), SendData(bytes),
                                             CloseData(), Send("226 Done\r\n"), WaitForClientClose()}));
    next.Start();
    // The same client object is pointed at a new port and logs in again, which proves that nothing
    // from the lost session gets in the way.
    Aim(client, next);
    ASSERT_TRUE(client.Login()) << client.GetErrorMessage();
    EXPECT_TRUE(client.Fetch()) << client.GetErrorMessage();
    EXPECT_TRUE(testfiles::ReadFile(local) == bytes);
    client.AbortRequest();
    EXPECT_TRUE(next.Finish());
}

// A server whose data side reads slowly through a small receive window, as
// behind a slow link: an upload's bytes wait in this host's send buffer and
// drain steadily. The scripted server reads as fast as it can, so this one
// plays its own short script: login, PORT, STOR, the slow read, 226.
class SlowReadingServer {
public:
    // Listening starts here, not in the thread, so a client may connect as soon as Start has been
    // called. If one of the calls fails, port_ stays 0, which the test checks for before it goes
    // on.
    SlowReadingServer(std::size_t piece, int pauseMs) : piece_(piece), pauseMs_(pauseMs) {
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = Loopback(0);
        socklen_t length = sizeof address;
        if (::bind(listen_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::listen(listen_, 1) == 0 &&
            ::getsockname(listen_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            port_ = ntohs(address.sin_port);
    }
    // The thread is joined before the listening socket is closed, because Run takes its connection
    // from that socket.
    ~SlowReadingServer() {
        Finish();
        ::close(listen_);
    }
    // The object owns a descriptor and a thread that holds its address, so a copy would close the
    // descriptor twice.
    SlowReadingServer(const SlowReadingServer&) = delete;
    SlowReadingServer& operator=(const SlowReadingServer&) = delete;

    std::uint16_t Port() const { return port_; }
    void Start() {
        thread_ = std::thread([this] { Run(); });
    }
    // Waits for the script to end; the bytes that arrived.
    std::size_t Finish() {
        // May be called again, as the destructor does after the test has. received_ is written by
        // the thread without a lock, and the join is what makes reading it here correct.
        if (thread_.joinable())
            thread_.join();
        return received_;
    }

private:
    static sockaddr_in Loopback(std::uint16_t port) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        return address;
    }
    // Every wait of the script ends after this, whatever the client does.
    static void GuardReads(int fd) {
        timeval guard{20, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
    }
    static void Say(int fd, const std::string& line) {
        // MSG_NOSIGNAL keeps a client that has already gone from ending the test process with
        // SIGPIPE. A failed send is passed over, since the next read ends as well.
        [[maybe_unused]] const ssize_t sent = ::send(fd, line.data(), line.size(), MSG_NOSIGNAL);
    }
    // Reads one byte at a time so that nothing beyond the line end is taken from the next command.
    // The '\r' stays in the result, so even a blank "\r\n" line is not empty; an empty result
    // normally means that the connection closed, failed or hit the read guard.
    static std::string Hear(int fd) {
        std::string line;
        char c;
        while (::recv(fd, &c, 1, 0) == 1 && c != '\n')
            line += c;
        return line;
    }
    int ConnectData(const std::string& portCommand) {
        // The six numbers of PORT are four for the address and two for the port, as high and low
        // byte: 195,80 gives 195 * 256 + 80 = 50000. The address is parsed but not used, as the
        // connection goes to the loopback address.
        unsigned h[4], p[2];
        if (std::sscanf(portCommand.c_str(), "PORT %u,%u,%u,%u,%u,%u", &h[0], &h[1], &h[2], &h[3], &p[0],
                        &p[1]) != 6)
            return -1;
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Set before connect, because the receive window is negotiated while the connection is
        // being set up. A small window keeps most of the file waiting on the sending side, which
        // is the situation the test needs.
        const int window = 4096;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
        GuardReads(fd);
        const sockaddr_in address = Loopback(static_cast<std::uint16_t>(p[0] * 256 + p[1]));
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }
    // Sleeps before each read and takes at most piece_ bytes, so 1000 bytes every 100 ms give at
    // most 10000 bytes a second. It ends when the client closes its side, or on an error or an
    // expired read guard.
    void ReadSlowly(int fd) {
        std::vector<char> buffer(piece_);
        for (;;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs_));
            const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
            if (n <= 0)
                return;
            received_ += static_cast<std::size_t>(n);
        }
    }
    // Plays one session in a fixed order. The text of USER, PASS and STOR is not looked at; only
    // the PORT line is kept, for the data connection.
    void Run() {
        const int control = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        GuardReads(control);
        Say(control, "220 ready\r\n");
        Hear(control); // USER
        Say(control, "331 password please\r\n");
        Hear(control); // PASS
        Say(control, "230 logged in\r\n");
        const std::string port = Hear(control);
        Say(control, "200 PORT ok\r\n");
        Hear(control); // STOR
        // The data connection is made before the 150 is sent. If it fails, the slow read is left
        // out and the byte count stays 0, which the test then reports.
        const int data = ConnectData(port);
        Say(control, "150 Opening\r\n");
        if (data >= 0) {
            ReadSlowly(data);
            ::close(data);
        }
        // Sent only when all data has been read. For some three seconds the client has nothing
        // left to do but wait for this line, which is the stretch where a time-out that looks at
        // its own sends would fire.
        Say(control, "226 Done\r\n");
        // An empty result ends the loop, so the connection stays open until the client leaves and
        // the server is not the first to close.
        while (!Hear(control).empty()) {
        } // until the client goes
        ::close(control);
    }

    std::size_t piece_;
    int pauseMs_;
    int listen_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
    std::size_t received_ = 0;
};

// Thirty pieces of 1000 bytes, 100 ms apart: about three seconds of steady
// data with a time-out of one second. The whole file fits into the kernel's
// send buffer at once, so the client's own send steps end long before the
// data has left this host; the wait for the final reply must still see the
// data moving, not abort with "426 Timeout" a second after the last block
// was handed to the kernel.
TEST(FaultCatalogueSlowUpload, SlowButSteadyUploadOutlastsTheTimeout) {
    ScratchDir scratch;
    const std::string bytes = testfiles::RandomBytes(30000, 8);
    const std::string local = (scratch.Path() / "local.bin").string();
    testfiles::WriteFile(local, bytes);
    // 30000 bytes in pieces of 1000, each after a pause of 100 ms, take at least three seconds,
    // three times the time-out set below.
    SlowReadingServer server(1000, 100);
    ASSERT_NE(server.Port(), 0);
    server.Start();
    TFtpClient client(nullptr);
    client.HostName = "127.0.0.1";
    client.Port = std::to_string(server.Port());
    client.UserName = "user";
    client.PassWord = "secret";
    client.HostFileName = "f";
    client.LocalFileName = local;
    ASSERT_TRUE(client.Login()) << client.GetErrorMessage();
    // Shortened only after the login, so that the limit of one second applies to the upload.
    client.Timeout = 1;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(client.Store()) << client.GetErrorMessage();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30)); // a hang guard only
    // Closes the control connection, which ends the server's last loop at once; otherwise Finish
    // would wait for the read guard of 20 s.
    client.AbortRequest();
    EXPECT_EQ(server.Finish(), bytes.size());
}

// A data socket whose received-byte count starts just below 2^31, as after
// 2 GiB of a download, so that a few more bytes carry it past the top.
class NearlyFullCountSocket : public TWSocket {
public:
    using TWSocket::TWSocket;
    // Leaves room for 100 more bytes. Byte 101 would bring a signed 32-bit count to 2147483648,
    // one more than it can hold, so it has to wrap to -2147483648.
    void StartNearTheTop() { ReadCount = INT32_MAX - 100; }
};

class NearlyFullCountClient : public TFtpClient {
public:
    // Swaps the data socket made by the base class for the counting one and deletes the first,
    // which would otherwise leak. socket and TransferSocket point to the same object; the extra
    // pointer only keeps the derived type, so that the test can call StartNearTheTop.
    NearlyFullCountClient() : TFtpClient(nullptr) {
        delete TransferSocket;
        socket = new NearlyFullCountSocket(this);
        TransferSocket = socket;
    }
    NearlyFullCountSocket* socket;
};

// The byte count of a socket is 32 bits and must wrap, not overflow, when a
// download passes 2 GiB; the undefined-behaviour sanitizer reports a signed
// overflow otherwise.
TEST(FaultCatalogueLargeDownload, ReceivedByteCountWrapsPastTwoGiB) {
    ScratchDir scratch;
    NearlyFullCountClient client;
    client.HostFileName = "f";
    client.LocalFileName = (scratch.Path() / "local.bin").string();
    client.OnProgress = [&client](TObject*, std::int64_t count, bool&) {
        // A count of 0 marks the start of the transfer, before any data is counted. Setting the
        // value before the transfer would have no effect, as the count is reset when the data
        // connection is taken over.
        if (count == 0)
            client.socket->StartNearTheTop(); // the take-over has reset the count
    };
    FakeFtpServer server(LoginScript() + Retr({Send("150 Opening\r\n"), ConnectData(), SendData(kPayload),
                                               CloseData(), Send("226 Done\r\n"), WaitForClientClose()}));
    server.Start();
    Aim(client, server);
    ASSERT_TRUE(client.Login()) << client.GetErrorMessage();
    client.Timeout = 3;
    EXPECT_TRUE(client.Fetch()) << client.GetErrorMessage();
    // The file must be complete even though the socket's count turns negative on the way, so
    // neither its length nor its end may depend on that count.
    EXPECT_TRUE(testfiles::ReadFile(client.LocalFileName) == kPayload);
    client.AbortRequest();
    EXPECT_TRUE(server.Finish());
}
