// The program without windows over SFTP, against real servers it starts
// (OpenSSH's sshd, and python3-asyncssh for the plain transfers): both ways
// byte for byte with the window's status texts, a key file instead of a
// password, the atomic upload, the host key judged before anything of the
// user's reaches the server (unknown, changed, pinned), a schedule that fails
// with the fingerprint instead of waiting, and SIGTERM in the middle.
#include "support/ChildProcess.h"
#include "support/ProgramProcess.h"
#include "support/ScratchDir.h"
#include "support/SshdServer.h"
#include "support/StatusLines.h"
#include "support/TestFiles.h"
#include "support/TestSftpServer.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#ifndef CADENSEND_PATH
#error "CADENSEND_PATH must name the program"
#endif

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace std::string_literals;
using testfiles::Joined;
using testfiles::Texts;

// Only guards against a hang; nothing here is timed.
constexpr auto kGuard = 120s;
constexpr std::int64_t kBigFile = std::int64_t{4} << 30;

std::unique_ptr<TestSftpServer>& Shared(const std::string& kind) {
    static std::unique_ptr<TestSftpServer> sshd, asyncssh;
    return kind == "sshd" ? sshd : asyncssh;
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

class SftpServers : public ::testing::Environment {
public:
    void TearDown() override {
        Shared("sshd").reset();
        Shared("asyncssh").reset();
    }
};
const auto* const kServers = ::testing::AddGlobalTestEnvironment(new SftpServers);

std::string BinaryBytes(std::size_t size, unsigned seed) {
    std::string bytes = "\r\n\0\r\r\n\n\0\xff"s;
    bytes += testfiles::RandomBytes(size > bytes.size() ? size - bytes.size() : 0, seed);
    bytes.resize(size);
    return bytes;
}

std::int64_t SizeOf(const fs::path& path) {
    std::error_code error;
    const auto size = fs::file_size(path, error);
    return error ? -1 : static_cast<std::int64_t>(size);
}

bool InOrder(const std::vector<std::string>& texts, const std::vector<std::string>& wanted) {
    auto at = texts.begin();
    for (const std::string& text : wanted) {
        at = std::find(at, texts.end(), text);
        if (at == texts.end())
            return false;
        ++at;
    }
    return true;
}

bool AnyHolds(const std::vector<std::string>& texts, const std::string& part) {
    return std::any_of(texts.begin(), texts.end(),
                       [&](const std::string& text) { return text.find(part) != std::string::npos; });
}

class HeadlessSftp : public ::testing::Test {
protected:
    void UseServer(const std::string& kind) {
        std::string error;
        server_ = SharedServer(kind, &error);
        ASSERT_NE(server_, nullptr) << error;
        ASSERT_FALSE(scratch_.Path().empty());
        fs::permissions(scratch_.Path(), fs::perms::owner_all | fs::perms::group_read |
                                             fs::perms::group_exec | fs::perms::others_read |
                                             fs::perms::others_exec);
        bin_ = scratch_.Path() / "bin";
        local_ = scratch_.Path() / "local";
        runtime_ = scratch_.Path() / "run";
        fs::create_directories(bin_);
        fs::create_directories(local_);
        fs::create_directories(runtime_);
        fs::permissions(runtime_, fs::perms::owner_all);
        fs::copy_file(CADENSEND_PATH, bin_ / "cadensend");
        password_ = SecretFile("password", server_->Password());
        empty_ = scratch_.Path() / "no_hosts";
        testfiles::WriteFile(empty_, "");
    }

    fs::path SecretFile(const std::string& name, const std::string& secret) {
        const fs::path path = scratch_.Path() / name;
        testfiles::WriteFile(path, secret + "\n");
        fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
        return path;
    }

    // The job on the command line over SFTP, the file under the same name on
    // both sides, the server's host key in the known_hosts file given.
    std::vector<std::string> Command(const std::string& name, const fs::path& knownHosts,
                                     std::vector<std::string> options) const {
        std::vector<std::string> argv = {(bin_ / "cadensend").string(),
                                         "--headless",
                                         "--protocol",
                                         "sftp",
                                         "--host",
                                         server_->Host() + ":" + std::to_string(server_->Port()),
                                         "--user",
                                         server_->User(),
                                         "--remote",
                                         name,
                                         "--local",
                                         (local_ / name).string(),
                                         "--known-hosts",
                                         knownHosts.string()};
        argv.insert(argv.end(), options.begin(), options.end());
        return argv;
    }

    std::vector<std::string> WithPassword(std::vector<std::string> argv) const {
        argv.insert(argv.end(), {"--password-file", password_.string()});
        return argv;
    }

    // No agent: the login tries only what the command line gives.
    void Start(ProgramProcess& program, const std::vector<std::string>& argv) {
        std::string error;
        ASSERT_TRUE(program.Start(argv, {"XDG_RUNTIME_DIR=" + runtime_.string(), "SSH_AUTH_SOCK="}, &error))
            << error;
    }

    int RunOnce(const std::vector<std::string>& argv, std::vector<std::string>& texts) {
        std::vector<std::string> once = argv;
        once.insert(once.begin() + 2, "--once");
        ProgramProcess program;
        Start(program, once);
        const int code = program.Wait(kGuard);
        texts = Texts(program.ErrorOutput());
        return code;
    }

    // The server's host key fingerprints, as ssh-keygen prints them, and
    // the first of them that a text names.
    std::vector<std::string> ServerFingerprints() const {
        auto* sshd = dynamic_cast<SshdServer*>(server_);
        std::vector<std::string> found;
        for (const char* type : {"ed25519", "ecdsa"}) {
            const ChildResult listed = RunChild(
                {"ssh-keygen", "-l", "-E", "sha256", "-f", sshd->HostKey(type).string() + ".pub"}, {}, 60s);
            std::istringstream words(listed.output);
            std::string bits, fingerprint;
            words >> bits >> fingerprint;
            found.push_back(fingerprint);
        }
        return found;
    }

    std::string NamedFingerprint(const std::string& text) const {
        for (const std::string& fingerprint : ServerFingerprints())
            if (fingerprint.rfind("SHA256:", 0) == 0 && text.find(fingerprint) != std::string::npos)
                return fingerprint;
        return "";
    }

    std::size_t LoginAttemptsLogged() const {
        const std::string log = dynamic_cast<SshdServer*>(server_)->Log();
        std::size_t count = 0;
        for (std::size_t at = log.find("userauth-request"); at != std::string::npos;
             at = log.find("userauth-request", at + 1))
            ++count;
        return count;
    }

    TestSftpServer* server_ = nullptr;
    testfiles::ScratchDir scratch_{"cadensend_headless_sftp"};
    fs::path bin_;
    fs::path local_;
    fs::path runtime_;
    fs::path password_;
    fs::path empty_;
};

class HeadlessSftpTransfers : public HeadlessSftp, public ::testing::WithParamInterface<std::string> {
protected:
    void SetUp() override { UseServer(GetParam()); }
};

// --once up and down, a binary file and an empty one, with the texts the
// window shows; the upload replaces an older file on the server.
TEST_P(HeadlessSftpTransfers, OnceMovesTheFileByteForByte) {
    const fs::path knownHosts = server_->KnownHosts();
    const std::string up = BinaryBytes(300 * 1024 + 7, 3);
    const std::string down = BinaryBytes(200 * 1024 + 1, 4);
    testfiles::WriteFile(local_ / "up.bin", up);
    testfiles::WriteFile(server_->Root() / "up.bin", "an older version on the server\n");
    testfiles::WriteFile(server_->Root() / "down.bin", down);
    testfiles::WriteFile(local_ / "down.bin", "the older local version\n");
    testfiles::WriteFile(local_ / "empty.txt", "");

    const struct {
        const char* name;
        std::vector<std::string> options;
        std::vector<std::string> texts;
    } cases[] = {
        {"up.bin", {}, {"Connecting...", "Uploading...", "Upload completed. Verified by size."}},
        {"down.bin",
         {"--download"},
         {"Connecting...", "Downloading...", "Download completed. Verified by size."}},
        {"empty.txt", {"--verify", "off"}, {"Connecting...", "Uploading...", "Upload completed."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> texts;
        EXPECT_EQ(RunOnce(WithPassword(Command(c.name, knownHosts, c.options)), texts), 0) << Joined(texts);
        EXPECT_EQ(texts, c.texts) << Joined(texts);
    }
    EXPECT_EQ(testfiles::ReadFile(server_->Root() / "up.bin"), up);
    EXPECT_EQ(testfiles::ReadFile(local_ / "down.bin"), down);
    EXPECT_TRUE(fs::exists(server_->Root() / "empty.txt"));
    EXPECT_EQ(SizeOf(server_->Root() / "empty.txt"), 0);
    EXPECT_FALSE(fs::exists(server_->Root() / ("up.bin"s + ".cadensend-part")));
}

INSTANTIATE_TEST_SUITE_P(Servers, HeadlessSftpTransfers, ::testing::Values("sshd", "asyncssh"));

class HeadlessSshd : public HeadlessSftp {
protected:
    void SetUp() override { UseServer("sshd"); }
};

// A key file alone logs in: no password is asked for, and none is missed;
// with neither, the run says where a password comes from. A wrong password
// without a key says which ways were tried. A missing server file and a
// missing folder fail with their reason and keep the local file.
TEST_F(HeadlessSshd, KeyLoginAndRefusalsSayWhatHappened) {
    const fs::path knownHosts = server_->KnownHosts();
    testfiles::WriteFile(local_ / "keyed.txt", "sent with the key\n");
    std::vector<std::string> texts;
    const struct {
        const char* name;
        std::vector<std::string> options;
        int code;
        bool passwordMissed;
    } logins[] = {
        {"a key file alone", {"--identity", server_->ClientKey().string()}, 0, false},
        {"neither key nor password", {}, 1, true},
    };
    for (const auto& login : logins) {
        SCOPED_TRACE(login.name);
        EXPECT_EQ(RunOnce(Command("keyed.txt", knownHosts, login.options), texts), login.code)
            << Joined(texts);
        EXPECT_EQ(AnyHolds(texts, "Give one with --password-file FILE."), login.passwordMissed)
            << Joined(texts);
    }
    EXPECT_EQ(testfiles::ReadFile(server_->Root() / "keyed.txt"), "sent with the key\n");

    const fs::path wrong = SecretFile("wrong", "not-" + server_->Password());
    EXPECT_EQ(RunOnce(Command("keyed.txt", knownHosts, {"--password-file", wrong.string()}), texts), 1);
    ASSERT_EQ(texts.size(), 2u) << Joined(texts);
    EXPECT_EQ(texts.back().rfind("Connection failed: ", 0), 0u) << texts.back();
    EXPECT_TRUE(AnyHolds(texts, "the password (refused)")) << Joined(texts);
    EXPECT_TRUE(AnyHolds(texts, "Upload aborted.")) << Joined(texts);

    testfiles::WriteFile(local_ / "absent.txt", "kept\n");
    EXPECT_EQ(RunOnce(WithPassword(Command("absent.txt", knownHosts, {"--download"})), texts), 1);
    EXPECT_EQ(texts.back().rfind("Download failed: ", 0), 0u) << Joined(texts);
    EXPECT_EQ(testfiles::ReadFile(local_ / "absent.txt"), "kept\n");

    EXPECT_EQ(RunOnce(WithPassword(Command("keyed.txt", knownHosts, {"--dir", "no-such-folder"})), texts), 1);
    EXPECT_EQ(texts.back().rfind("Upload failed: ", 0), 0u) << Joined(texts);
    EXPECT_TRUE(AnyHolds(texts, "no-such-folder")) << Joined(texts);
}

// Unknown and changed keys end the run with the fingerprint before the
// server sees a login attempt; --pin with the right fingerprint lets it in,
// with the wrong one it counts as changed.
TEST_F(HeadlessSshd, HostKeysAreJudgedBeforeTheLogin) {
    // Another key of each type for the server's [host]:port: "changed".
    std::string entries;
    for (const char* type : {"ed25519", "ecdsa"}) {
        const fs::path other = scratch_.Path() / (std::string("other_") + type);
        ASSERT_EQ(
            RunChild({"ssh-keygen", "-q", "-t", type, "-N", "", "-f", other.string()}, {}, 60s).exitCode, 0);
        entries += "[" + server_->Host() + "]:" + std::to_string(server_->Port()) + " " +
                   testfiles::ReadFile(other.string() + ".pub");
    }
    const fs::path changed = scratch_.Path() / "changed_hosts";
    testfiles::WriteFile(changed, entries);
    testfiles::WriteFile(local_ / "guarded.txt", "only to a trusted server\n");

    const struct {
        const char* name;
        fs::path knownHosts;
        std::vector<std::string> options;
        const char* said;
    } refused[] = {
        {"unknown", empty_, {}, "is not trusted"},
        {"changed", changed, {}, "has changed since it was trusted"},
        {"wrong pin",
         empty_,
         {"--pin", "SHA256:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"},
         "has changed since"},
    };
    const std::size_t attemptsBefore = LoginAttemptsLogged();
    std::string fingerprint;
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> texts;
        EXPECT_EQ(RunOnce(WithPassword(Command("guarded.txt", c.knownHosts, c.options)), texts), 1);
        ASSERT_FALSE(texts.empty());
        EXPECT_NE(texts.back().find(c.said), std::string::npos) << Joined(texts);
        fingerprint = NamedFingerprint(texts.back());
        EXPECT_FALSE(fingerprint.empty()) << Joined(texts);
        EXPECT_NE(texts.back().find("Upload aborted."), std::string::npos) << Joined(texts);
    }
    EXPECT_EQ(LoginAttemptsLogged(), attemptsBefore);
    EXPECT_FALSE(fs::exists(server_->Root() / "guarded.txt"));

    std::vector<std::string> texts;
    EXPECT_EQ(RunOnce(WithPassword(Command("guarded.txt", empty_, {"--pin", fingerprint})), texts), 0)
        << Joined(texts);
    EXPECT_EQ(testfiles::ReadFile(server_->Root() / "guarded.txt"), "only to a trusted server\n");
    // A pin serves its run only.
    EXPECT_EQ(testfiles::ReadFile(bin_ / "cadensend.ini").find(fingerprint), std::string::npos);
}

// A schedule never waits on a question: each run fails with the fingerprint
// and the schedule goes on until SIGTERM.
TEST_F(HeadlessSshd, AScheduledRunWithAnUnknownKeyFailsWithTheFingerprint) {
    testfiles::WriteFile(local_ / "cam.jpg", "picture\n");
    ProgramProcess program;
    Start(program, WithPassword(Command("cam.jpg", empty_, {"--every", "1s"})));
    const auto refusals = [&] {
        const std::vector<std::string> texts = Texts(program.ErrorOutput());
        return std::count_if(texts.begin(), texts.end(), [&](const std::string& text) {
            return text.rfind("The host key of ", 0) == 0 && !NamedFingerprint(text).empty();
        });
    };
    ASSERT_TRUE(program.WaitUntil([&] { return refusals() >= 2; }, kGuard)) << program.ErrorOutput();
    program.Signal(SIGTERM);
    EXPECT_EQ(program.Wait(kGuard), 0) << program.ErrorOutput();
    EXPECT_FALSE(fs::exists(server_->Root() / "cam.jpg"));
}

// SIGTERM during a long upload abandons it: exit 3, the local file
// untouched, the server's name never holding a partial file, and the part
// removed.
TEST_F(HeadlessSshd, SigtermDuringAnUploadAbandonsIt) {
    const fs::path big = local_ / "big-up.bin";
    const int fd = ::open(big.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, kBigFile), 0);
    ::close(fd);
    testfiles::WriteFile(server_->Root() / "big-up.bin", "the old version\n");
    const fs::path partial = server_->Root() / "big-up.bin.cadensend-part";
    ProgramProcess program;
    Start(program, WithPassword(Command("big-up.bin", server_->KnownHosts(), {"--every", "1s"})));
    ASSERT_TRUE(program.WaitUntil([&] { return SizeOf(partial) > 0; }, kGuard)) << program.ErrorOutput();
    program.Signal(SIGTERM);
    EXPECT_EQ(program.Wait(kGuard), 3) << program.ErrorOutput();
    const std::vector<std::string> texts = Texts(program.ErrorOutput());
    EXPECT_TRUE(InOrder(texts, {"Uploading...", "Terminated (SIGTERM): ending.", "Timer stopped",
                                "Timer stopped. Upload abandoned."}))
        << Joined(texts);
    EXPECT_EQ(SizeOf(big), kBigFile);
    EXPECT_EQ(testfiles::ReadFile(server_->Root() / "big-up.bin"), "the old version\n");
    EXPECT_FALSE(fs::exists(partial));
}

} // namespace
