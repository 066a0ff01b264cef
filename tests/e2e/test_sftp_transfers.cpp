// The SFTP client end to end against real servers it starts (OpenSSH's sshd,
// python3-asyncssh, proftpd's mod_sftp): both ways byte for byte, the ways
// of logging in, the atomic upload, and the server's refusals, each with its
// text and the old file kept.
#include "SftpClient.h"
#include "SocketMessages.h"
#include "support/ChildProcess.h"
#include "support/ScratchDir.h"
#include "support/SshdServer.h"
#include "support/TestFiles.h"
#include "support/TestSftpServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <thread>

namespace fs = std::filesystem;
using namespace std::string_literals;

namespace {

// One server of each kind for the whole suite.
std::map<std::string, std::unique_ptr<TestSftpServer>>& SharedServers() {
    static std::map<std::string, std::unique_ptr<TestSftpServer>> servers;
    return servers;
}

std::unique_ptr<TestSftpServer>& Shared(const std::string& kind) {
    return SharedServers()[kind];
}

TestSftpServer* SharedServer(const std::string& kind, std::string* error) {
    std::unique_ptr<TestSftpServer>& server = Shared(kind);
    if (!server) {
        server = MakeTestSftpServer(kind);
        if (!server->Start(error)) {
            server.reset();
            return nullptr;
        }
    }
    return server.get();
}

class SftpEnvironment : public ::testing::Environment {
public:
    void TearDown() override { SharedServers().clear(); }
};
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new SftpEnvironment);

std::string BinaryBytes(std::size_t size) {
    std::string bytes = "\r\n\0\r\r\n\n\0\xff"s;
    bytes += testfiles::RandomBytes(size > bytes.size() ? size - bytes.size() : 0, 7);
    bytes.resize(size);
    return bytes;
}

class SftpTransfers : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        std::string error;
        server_ = SharedServer(GetParam(), &error);
        ASSERT_NE(server_, nullptr) << error;
    }

    void Configure(TSftpClient& client) {
        client.HostName = server_->Host();
        client.Port = std::to_string(server_->Port());
        client.UserName = server_->User();
        client.PassWord = server_->Password();
        client.KnownHostsFiles = {server_->KnownHosts().string()};
        client.UseAgent = false;
        client.Timeout = 20;
    }

    bool Put(TSftpClient& client, const std::string& name, const std::string& bytes, bool atomic = false) {
        std::string flat = name;
        std::replace(flat.begin(), flat.end(), '/', '_');
        const fs::path local = scratch_.Path() / ("put-" + flat);
        testfiles::WriteFile(local, bytes);
        client.LocalFileName = local.string();
        client.HostFileName = name;
        client.AtomicUpload = atomic;
        return client.Store();
    }

    bool Get(TSftpClient& client, const std::string& name, const fs::path& local) {
        client.LocalFileName = local.string();
        client.HostFileName = name;
        return client.Fetch();
    }

    TestSftpServer* server_ = nullptr;
    testfiles::ScratchDir scratch_{"cadensend_sftp"};
};

TEST_P(SftpTransfers, MovesFilesBothWaysByteForByte) {
    TSftpClient client(nullptr);
    Configure(client);
    ASSERT_TRUE(client.Login()) << client.GetErrorMessage();
    const struct {
        const char* name;
        std::size_t size;
    } files[] = {{"binary.bin", 70001}, {"empty.bin", 0}, {"large.bin", 24 * 1024 * 1024 + 13}};
    for (const auto& file : files) {
        SCOPED_TRACE(file.name);
        const std::string bytes = BinaryBytes(file.size);
        ASSERT_TRUE(Put(client, file.name, bytes)) << client.GetErrorMessage();
        EXPECT_EQ(client.GetByteCount(), static_cast<std::int64_t>(file.size));
        EXPECT_EQ(testfiles::ReadFile(server_->Root() / file.name), bytes);
        const fs::path back = scratch_.Path() / ("back-" + std::string(file.name));
        ASSERT_TRUE(Get(client, file.name, back)) << client.GetErrorMessage();
        EXPECT_EQ(testfiles::ReadFile(back), bytes);
        EXPECT_NE(client.GetVerification().find("verified"), std::string::npos) << client.GetVerification();
        ASSERT_TRUE(client.Size());
        EXPECT_EQ(client.GetRemoteSize(), static_cast<std::int64_t>(file.size));
    }
    EXPECT_TRUE(client.Logout());
    EXPECT_FALSE(client.Connected());
}

TEST_P(SftpTransfers, LogsInWithAKeyFileAlone) {
    TSftpClient client(nullptr);
    Configure(client);
    client.PassWord.clear();
    client.IdentityFile = server_->ClientKey().string();
    ASSERT_TRUE(client.Login()) << client.GetErrorMessage();
    EXPECT_NE(client.TriedMethods().find("key file"), std::string::npos) << client.TriedMethods();
    EXPECT_TRUE(Put(client, "by-key.txt", "key")) << client.GetErrorMessage();
}

TEST_P(SftpTransfers, SaysWhichWaysWereTriedWhenAllFail) {
    TSftpClient client(nullptr);
    Configure(client);
    client.PassWord = "not the password";
    client.IdentityFile = (scratch_.Path() / "stranger").string();
    ASSERT_EQ(RunChild({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", client.IdentityFile}, {},
                       std::chrono::seconds(60))
                  .exitCode,
              0);
    EXPECT_FALSE(client.Login());
    EXPECT_EQ(client.GetRequestError(), sftpErrorLogin);
    const std::string text = client.GetErrorMessage();
    EXPECT_NE(text.find("the key file " + client.IdentityFile + " (refused"), std::string::npos) << text;
    EXPECT_NE(text.find("the password (refused)"), std::string::npos) << text;
    EXPECT_FALSE(client.Connected());
}

TEST_P(SftpTransfers, AtomicUploadReplacesTheTargetOnlyWhenComplete) {
    TSftpClient client(nullptr);
    Configure(client);
    ASSERT_TRUE(client.Login()) << client.GetErrorMessage();
    const std::string old(3 * 1024 * 1024, 'o');
    const std::string fresh(3 * 1024 * 1024, 'n');
    testfiles::WriteFile(server_->Root() / "picture.jpg", old);
    // A reader of the server's disk sees the old file or the new one, never a part.
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::thread reader([&] {
        while (!done) {
            const std::string seen = testfiles::ReadFile(server_->Root() / "picture.jpg");
            if (seen != old && seen != fresh)
                ++torn;
        }
    });
    const bool stored = Put(client, "picture.jpg", fresh, true);
    done = true;
    reader.join();
    ASSERT_TRUE(stored) << client.GetErrorMessage();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(testfiles::ReadFile(server_->Root() / "picture.jpg"), fresh);
    EXPECT_FALSE(fs::exists(server_->Root() / ("picture.jpg"s + kSftpPartSuffix)));
}

TEST_P(SftpTransfers, AStopInAnAtomicUploadRemovesThePartAndKeepsTheTarget) {
    TSftpClient client(nullptr);
    Configure(client);
    ASSERT_TRUE(client.Login()) << client.GetErrorMessage();
    testfiles::WriteFile(server_->Root() / "stopped.bin", "old remote");
    bool stop = false;
    client.OnProgress = [&](TObject*) { stop = stop || client.GetByteCount() >= 1024 * 1024; };
    platform::SetApplicationHooks({nullptr, nullptr, [&] { return stop; }});
    const bool stored = Put(client, "stopped.bin", BinaryBytes(24 * 1024 * 1024), true);
    platform::SetApplicationHooks({});
    EXPECT_FALSE(stored);
    EXPECT_EQ(client.GetRequestError(), sftpErrorAborted);
    EXPECT_EQ(client.GetErrorMessage(), "Stopped");
    EXPECT_EQ(testfiles::ReadFile(server_->Root() / "stopped.bin"), "old remote");
    EXPECT_FALSE(fs::exists(server_->Root() / ("stopped.bin"s + kSftpPartSuffix)));
}

TEST_P(SftpTransfers, RefusalsSayWhatAndKeepTheOldFiles) {
    TSftpClient client(nullptr);
    Configure(client);
    ASSERT_TRUE(client.Login()) << client.GetErrorMessage();
    const fs::path local = scratch_.Path() / "kept.txt";
    testfiles::WriteFile(local, "old local");

    EXPECT_FALSE(Get(client, "no-such-file.txt", local));
    EXPECT_NE(client.GetErrorMessage().find("No such file"), std::string::npos) << client.GetErrorMessage();
    EXPECT_EQ(testfiles::ReadFile(local), "old local");

    client.HostDirName = "no-such-folder";
    EXPECT_FALSE(client.ChangeDir());
    EXPECT_NE(client.GetErrorMessage().find("The folder no-such-folder: No such file"), std::string::npos)
        << client.GetErrorMessage();
    client.HostDirName.clear();

    // The session goes on after a refusal.
    fs::create_directories(server_->Root() / "locked");
    testfiles::WriteFile(server_->Root() / "locked" / "target.txt", "old remote");
    ::chmod((server_->Root() / "locked").c_str(), 0555);
    ::chmod((server_->Root() / "locked" / "target.txt").c_str(), 0444);
    // asyncssh's server runs as root here, and nothing is denied to root.
    for (const bool atomic : {false, true}) {
        if (GetParam() == "asyncssh")
            break;
        SCOPED_TRACE(atomic ? "atomic" : "in place");
        EXPECT_FALSE(Put(client, "locked/target.txt", "new", atomic));
        EXPECT_EQ(client.GetRequestError(), sftpErrorServer);
        EXPECT_NE(client.GetErrorMessage().find("Permission denied"), std::string::npos)
            << client.GetErrorMessage();
        EXPECT_EQ(testfiles::ReadFile(server_->Root() / "locked" / "target.txt"), "old remote");
    }
    ::chmod((server_->Root() / "locked").c_str(), 0755);
    EXPECT_TRUE(Put(client, "after-refusals.txt", "still logged in")) << client.GetErrorMessage();
}

TEST_P(SftpTransfers, UnreadableLocalFilesAreRefusedBeforeAnythingIsSent) {
    TSftpClient client(nullptr);
    Configure(client);
    ASSERT_TRUE(client.Login()) << client.GetErrorMessage();
    const fs::path fifo = scratch_.Path() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    client.LocalFileName = fifo.string();
    client.HostFileName = "from-fifo";
    EXPECT_FALSE(client.Store());
    EXPECT_EQ(client.GetRequestError(), sftpErrorLocalFile);
    EXPECT_NE(client.GetErrorMessage().find("a FIFO"), std::string::npos) << client.GetErrorMessage();
    EXPECT_FALSE(fs::exists(server_->Root() / "from-fifo"));
}

INSTANTIATE_TEST_SUITE_P(Servers, SftpTransfers, ::testing::Values("sshd", "asyncssh", "proftpd"));

} // namespace
