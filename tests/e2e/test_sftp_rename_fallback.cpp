// The atomic upload against a server without posix-rename@openssh.com
// (asyncssh with it withheld): the old file is removed only once the new one
// is whole under its temporary name, which a reader of the server's disk
// checks all along; a server that dies between that removal and the rename
// leaves the whole new file under the temporary name, and the text says
// where it is. The next run puts it right.
#include "SftpClient.h"
#include "support/AsyncsshServer.h"
#include "support/ScratchDir.h"
#include "support/SftpClientFor.h"
#include "support/StatusLines.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Returns null when the server does not start, with the reason in `error`, so the tests can check
// the pointer and print the text in one ASSERT.
std::unique_ptr<AsyncsshServer> StartedServer(std::vector<std::string> options, std::string* error) {
    auto server = std::make_unique<AsyncsshServer>(std::move(options));
    if (!server->Start(error))
        return nullptr;
    return server;
}

// False means that the file could not be opened, which the reader takes as missing; `bytes` is
// then left as it was. Once open, the stream stays with that file even if the name is removed or
// renamed over meanwhile, so one read never mixes two files.
bool ReadWhole(const fs::path& path, std::string& bytes) {
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return false;
    bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    return true;
}

// Gives -1 for a file that is not there. The overload with an error code is needed because the
// file can vanish at any moment while an upload runs, and the other one would throw in the
// reader's thread.
std::int64_t SizeOf(const fs::path& path) {
    std::error_code error;
    const auto size = fs::file_size(path, error);
    return error ? -1 : static_cast<std::int64_t>(size);
}

// Watches the target and its temporary file while uploads run: the target
// is only ever one of the versions whole, and while it is missing the
// temporary file holds the whole new version.
class DiskReader {
public:
    DiskReader(fs::path target, fs::path part) : target_(std::move(target)), part_(std::move(part)) {}
    // Stops the thread also when an ASSERT leaves the test early; destroying a std::thread that is
    // still joinable would end the program.
    ~DiskReader() { Stop(); }

    // Has to be called before the upload of that version begins, or the reader could meet the new
    // file first and report it as a fault. Earlier versions stay allowed, since the old file is
    // still in place during most of an upload.
    void Expect(const std::string& version) {
        const std::lock_guard<std::mutex> lock(mutex_);
        versions_.insert(version);
        newest_ = static_cast<std::int64_t>(version.size());
    }
    void Start() {
        thread_ = std::thread([this] { Run(); });
    }
    // Can be called more than once: after the first join the thread is no longer joinable, so the
    // call from the destructor does nothing further.
    void Stop() {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    std::vector<std::string> Faults() {
        const std::lock_guard<std::mutex> lock(mutex_);
        return faults_;
    }
    int TargetMissingSeen() const { return missing_; }
    int WholeVersionsSeen() const { return whole_; }

private:
    // Looks again and again without a pause, because the time between the removal and the rename
    // is short.
    void Run() {
        while (!stop_)
            Look();
    }

    // The target is read first, and the temporary file matters only when the target is missing. A
    // target that can be read must equal one of the known versions byte for byte, so a
    // half-written or empty one is a fault.
    void Look() {
        std::string bytes;
        if (ReadWhole(target_, bytes)) {
            const std::lock_guard<std::mutex> lock(mutex_);
            if (versions_.count(bytes) == 0)
                faults_.push_back("the target held " + std::to_string(bytes.size()) + " bytes of no version");
            else
                ++whole_;
            return;
        }
        const std::int64_t partSize = SizeOf(part_);
        if (partSize < 0) {
            // The rename may have happened between the two looks.
            if (!fs::exists(target_)) {
                const std::lock_guard<std::mutex> lock(mutex_);
                faults_.push_back("neither the target nor the temporary file was there");
            }
            return;
        }
        // Counted for every time the target was missing with a temporary file present, whether or
        // not that file was whole.
        ++missing_;
        const std::lock_guard<std::mutex> lock(mutex_);
        // Compares sizes only, against the version last given to Expect: with one of 3 << 20
        // bytes, anything but 3145728 is a fault. The content is checked by the test itself after
        // the upload.
        if (partSize != newest_)
            faults_.push_back("the target was missing while the temporary file had " +
                              std::to_string(partSize) + " of " + std::to_string(newest_) + " bytes");
    }

    fs::path target_;
    fs::path part_;
    // Guards versions_, newest_ and faults_, which the test and the reader's thread both use; the
    // counters and the stop flag are atomic and need no lock.
    std::mutex mutex_;
    std::set<std::string> versions_;
    std::int64_t newest_ = 0;
    std::vector<std::string> faults_;
    std::atomic<bool> stop_{false};
    std::atomic<int> missing_{0};
    std::atomic<int> whole_{0};
    std::thread thread_;
};

class SftpRenameFallback : public ::testing::Test {
protected:
    void Configure(TSftpClient& client, const AsyncsshServer& server) {
        PointAt(client, server);
        client.HostFileName = "target.bin";
        client.LocalFileName = local_.string();
        client.AtomicUpload = true;
        // Collects the client's progress lines from all uploads of one test, so that a test can
        // tell afterwards which steps were taken. The callback holds `this`, and the client lives
        // only within Upload.
        client.OnDisplay = [this](TObject*, const std::string& line) { trace_ += line + "\n"; };
    }

    // One upload of `bytes` as target.bin; false with the client's text.
    bool Upload(const AsyncsshServer& server, const std::string& bytes, std::string& message) {
        testfiles::WriteFile(local_, bytes);
        TSftpClient client(nullptr);
        Configure(client, server);
        bool ok = client.Login();
        EXPECT_FALSE(client.OffersPosixRename()) << "the server must withhold posix-rename";
        // Store runs only after a successful login, and the message is fetched before Logout so
        // that it still speaks of the upload.
        ok = ok && client.Store();
        message = client.GetErrorMessage();
        client.Logout();
        return ok;
    }

    testfiles::ScratchDir scratch_{"cadensend_rename_fallback"};
    // Built from scratch_, so it has to stay declared after it.
    fs::path local_ = scratch_.Path() / "upload.bin";
    std::string trace_;
};

TEST_F(SftpRenameFallback, TheOldFileGoesOnlyOnceTheNewOneIsWhole) {
    std::string error;
    const auto server = StartedServer({"--no-posix-rename"}, &error);
    ASSERT_TRUE(server) << error;
    const fs::path target = server->Root() / "target.bin";
    // The sizes go up from 3 to 5 MiB and then down to 1 MiB, so bytes left over from a longer
    // version would show in the comparison.
    const std::vector<std::string> versions = {testfiles::RandomBytes(3 << 20, 1),
                                               testfiles::RandomBytes(5 << 20, 2),
                                               testfiles::RandomBytes(1 << 20, 3)};
    testfiles::WriteFile(target, "the first version\n");
    DiskReader reader(target, server->Root() / ("target.bin" + std::string(kSftpPartSuffix)));
    // The version already on the disk must be known before the thread starts, as it is the first
    // thing the reader finds.
    reader.Expect("the first version\n");
    reader.Start();
    for (const std::string& version : versions) {
        reader.Expect(version);
        std::string message;
        ASSERT_TRUE(Upload(*server, version, message)) << message;
        EXPECT_EQ(testfiles::ReadFile(target), version);
    }
    // The thread has ended before its findings are read, so no fault can be added after the check.
    reader.Stop();
    EXPECT_TRUE(reader.Faults().empty()) << testfiles::Joined(reader.Faults());
    // Shows that the reader really looked at files. The number of times it saw the target missing
    // is not checked, as it may never hit that short moment; the trace below proves the removal
    // instead.
    EXPECT_GT(reader.WholeVersionsSeen(), 0);
    EXPECT_FALSE(fs::exists(server->Root() / ("target.bin" + std::string(kSftpPartSuffix))));
    EXPECT_NE(trace_.find("sftpRemovingTarget"), std::string::npos)
        << "the target was removed, then renamed over";
}

TEST_F(SftpRenameFallback, AServerLostBetweenRemovalAndRenameLeavesTheWholeFileAndSaysWhere) {
    std::string error;
    // The second option makes the server drop the connection when the rename is asked for, by
    // which time the old target is already removed.
    const auto server = StartedServer({"--no-posix-rename", "--drop-at-rename"}, &error);
    ASSERT_TRUE(server) << error;
    const fs::path target = server->Root() / "target.bin";
    const fs::path part = server->Root() / ("target.bin" + std::string(kSftpPartSuffix));
    testfiles::WriteFile(target, "the old version\n");
    const std::string fresh = testfiles::RandomBytes(2 << 20, 7);
    std::string message;
    EXPECT_FALSE(Upload(*server, fresh, message));
    EXPECT_NE(message.find("The whole new file is kept on the server as target.bin" +
                           std::string(kSftpPartSuffix) +
                           "; target.bin was removed before it could take its place."),
              std::string::npos)
        << message;
    // The old version is gone and the rename never happened, so the temporary file must hold every
    // byte of the new one.
    EXPECT_FALSE(fs::exists(target));
    EXPECT_EQ(testfiles::ReadFile(part), fresh) << "the only copy of the new version is whole";

    // The second upload finds no target and a leftover temporary file of 2 MiB. The new version
    // has only 1 MiB, so if the leftover were not cut off or replaced, its tail would make the
    // comparison fail.
    const std::string newer = testfiles::RandomBytes(1 << 20, 8);
    ASSERT_TRUE(Upload(*server, newer, message)) << message;
    EXPECT_EQ(testfiles::ReadFile(target), newer);
    EXPECT_FALSE(fs::exists(part));
}

} // namespace
