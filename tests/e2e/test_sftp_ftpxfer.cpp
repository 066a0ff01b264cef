// ftpxfer --protocol sftp as a user runs it: host:port, the password from a
// file, a key with a passphrase from a file, a pinned host key, the atomic
// upload; and the options of one protocol refused for the other.
#include "support/ChildProcess.h"
#include "support/ScratchDir.h"
#include "support/SshdServer.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#ifndef FTPXFER_PATH
#error "FTPXFER_PATH must name ftpxfer"
#endif

namespace fs = std::filesystem;

namespace {

// Runs the ftpxfer program as a child process against one sshd shared by the suite, and judges it
// by exit status, error output and the files left on disk. Command builds the arguments common to
// the runs and each test appends its own; SecretFile writes the files that the password and
// passphrase are read from. The transfer test is a chain: the upload leaves camera.jpg on the
// server, a refused download yields the fingerprint, and the last download pins it.
constexpr std::chrono::seconds kHangGuard{120};

class SftpFtpxfer : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server_ = new SshdServer();
        if (!server_->Start(&startError_)) {
            delete server_;
            server_ = nullptr;
        }
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    // A fatal failure here keeps the test body from running, so the tests use server_ without
    // checking it. The null pointer stands for a failed start, whose reason was kept in
    // startError_.
    void SetUp() override { ASSERT_NE(server_, nullptr) << startError_; }

    fs::path SecretFile(const std::string& name, const std::string& secret) {
        const fs::path file = scratch_.Path() / name;
        // The newline is not part of the secret: the logins below succeed only if the program
        // leaves it out.
        testfiles::WriteFile(file, secret + "\n");
        fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
        return file;
    }

    std::vector<std::string> Command(const std::string& verb, const std::string& remote,
                                     const fs::path& local, const std::vector<std::string>& more) const {
        std::vector<std::string> argv = {
            FTPXFER_PATH, verb,
            "--protocol", "sftp",
            "--host",     server_->Host() + ":" + std::to_string(server_->Port()),
            "--user",     server_->User(),
            "--remote",   remote,
            "--local",    local.string()};
        // The extra options come last, so a row that gives "--protocol scp" puts it after the
        // "--protocol sftp" already there and counts on the later one being looked at.
        argv.insert(argv.end(), more.begin(), more.end());
        return argv;
    }

    static SshdServer* server_;
    static std::string startError_;
    testfiles::ScratchDir scratch_{"cadensend_sftp_ftpxfer"};
};

SshdServer* SftpFtpxfer::server_ = nullptr;
std::string SftpFtpxfer::startError_;

TEST_F(SftpFtpxfer, MovesAFileWithAPasswordFileOrAKeyAndAPin) {
    const fs::path local = scratch_.Path() / "camera.jpg";
    const std::string bytes = testfiles::RandomBytes(300000, 5);
    testfiles::WriteFile(local, bytes);
    const ChildResult put =
        RunChild(Command("put", "camera.jpg", local,
                         {"--known-hosts", server_->KnownHosts().string(), "--atomic", "--password-file",
                          SecretFile("pw", server_->Password()).string()}),
                 {}, kHangGuard);
    ASSERT_EQ(put.exitCode, 0) << put.errorOutput;
    EXPECT_EQ(LastLine(put.errorOutput), "verified: 300000 bytes on the server");
    // Compared inside EXPECT_TRUE, so that a mismatch does not print 300000 random bytes.
    EXPECT_TRUE(testfiles::ReadFile(server_->Root() / "camera.jpg") == bytes);

    // A key of its own with a passphrase, and the host key pinned instead of known.
    const fs::path key = scratch_.Path() / "id_ed25519";
    ASSERT_EQ(RunChild({"ssh-keygen", "-q", "-t", "ed25519", "-N", "correct horse", "-f", key.string()}, {},
                       kHangGuard)
                  .exitCode,
              0);
    // The file is rewritten with its old keys first and the new one after them, so the keys
    // already accepted stay accepted.
    testfiles::WriteFile(server_->AuthorizedKeys(), testfiles::ReadFile(server_->AuthorizedKeys()) +
                                                        testfiles::ReadFile(key.string() + ".pub"));
    // With /dev/null as known_hosts no host key is known, so the run must fail, and its error text
    // offers the --pin option to copy.
    const ChildResult probe =
        RunChild(Command("get", "camera.jpg", local, {"--known-hosts", "/dev/null"}), {}, kHangGuard);
    ASSERT_EQ(probe.exitCode, 1);
    const std::size_t pinAt = probe.errorOutput.find("--pin SHA256:");
    ASSERT_NE(pinAt, std::string::npos) << probe.errorOutput;
    // Skips the 6 characters of "--pin " and takes 50: 7 for "SHA256:" and 43 for a 32-byte digest
    // in base64 without padding.
    const std::string pin = probe.errorOutput.substr(pinAt + 6, 50);

    const fs::path back = scratch_.Path() / "back.jpg";
    // No password is given and the agent's variable is emptied, which leaves the key and its
    // passphrase to log in with.
    const ChildResult get =
        RunChild(Command("get", "camera.jpg", back,
                         {"--known-hosts", "/dev/null", "--pin", pin, "--identity", key.string(),
                          "--passphrase-file", SecretFile("passphrase", "correct horse").string()}),
                 {"SSH_AUTH_SOCK="}, kHangGuard);
    ASSERT_EQ(get.exitCode, 0) << get.errorOutput;
    EXPECT_TRUE(testfiles::ReadFile(back) == bytes);
    EXPECT_EQ(get.errorOutput.find("correct horse"), std::string::npos);
}

TEST_F(SftpFtpxfer, RefusesTheOtherProtocolsOptions) {
    const fs::path local = scratch_.Path() / "x";
    const struct {
        std::vector<std::string> argv;
        const char* said;
    } rows[] = {
        {Command("get", "x", local, {"--tls", "required"}), "--tls is for FTP only"},
        {Command("get", "x", local, {"--passive"}), "--passive is for FTP only"},
        {Command("get", "x", local, {"--pin", "AB:CD"}), "bad --pin 'AB:CD'"},
        {Command("get", "x", local, {"--protocol", "scp"}), "bad --protocol 'scp'"},
        {{FTPXFER_PATH, "get", "--host", "h", "--user", "u", "--remote", "r", "--local", "l", "--identity",
          "k"},
         "--identity is for --protocol sftp only"},
    };
    for (const auto& row : rows) {
        const ChildResult run = RunChild(row.argv, {"FTP_PASSWORD=x"}, kHangGuard);
        // Exit status 2 is for a refused command line, distinct from the 1 that the untrusted host
        // key gave above.
        EXPECT_EQ(run.exitCode, 2) << row.said;
        EXPECT_NE(LastLine(run.errorOutput).find(row.said), std::string::npos) << run.errorOutput;
    }
}

} // namespace
