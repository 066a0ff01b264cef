// The command-line driver against each real server (vsftpd, pyftpdlib): its
// interface, its exit status and the last line it leaves on standard error.
#include "support/FakeFtpServer.h"
#include "support/FtpScripts.h"
#include "support/TestFtpServer.h"
#include "support/TlsTestPki.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Runs the ftpxfer program as a child process against live test servers and judges it from
// outside: by its exit status, its standard error and the files it leaves on either side.
// RunFtpxfer starts the child and collects both results in a RunResult, and LastLine picks out the
// line in which the program gives its verdict. The parameterized fixtures start a plain-text
// server and a scratch directory before a test body runs, and the TLS tests add servers of their
// own next to it. The tests without a fixture cover refusals that need no server, and a slow
// transfer played from a script.
extern char** environ;

namespace fs = std::filesystem;

namespace {

// The status keeps its -1 when the pipe or the spawn fails, and RunFtpxfer also sets it when a
// signal ended the child. A real exit status lies between 0 and 255, so -1 cannot be taken for
// one.
struct RunResult {
    int status = -1;
    std::string errorOutput;
};

// Strips the newlines at the end first, so that the last line with text is returned and not the
// empty piece behind it: "a\nb\n" becomes "a\nb" and yields "b". Text without an inner newline
// comes back whole, and empty text stays empty.
std::string LastLine(const std::string& text) {
    std::string trimmed = text;
    while (!trimmed.empty() && trimmed.back() == '\n')
        trimmed.pop_back();
    const std::size_t cut = trimmed.rfind('\n');
    return cut == std::string::npos ? trimmed : trimmed.substr(cut + 1);
}

// Runs ftpxfer (or the copy at PROGRAM) with the given arguments and extra
// environment entries.
RunResult RunFtpxfer(const std::vector<std::string>& arguments,
                     const std::vector<std::string>& extraEnvironment,
                     const std::string& program = FTPXFER_PATH) {
    // With O_CLOEXEC both pipe ends close in the child at exec. The copy that adddup2 makes as
    // descriptor 2 does not carry the flag, so standard error is the one way the child still holds
    // the pipe open.
    int errorPipe[2];
    if (pipe2(errorPipe, O_CLOEXEC) != 0)
        return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard output is not redirected: it goes wherever the test's own output goes and is not
    // part of the result.
    posix_spawn_file_actions_adddup2(&actions, errorPipe[1], 2);

    // The strings live in this vector while argv holds bare pointers into them. The vector must be
    // complete before the first pointer is taken and must not change until the spawn has returned,
    // since growing it could move the strings.
    std::vector<std::string> words{program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);

    std::vector<std::string> environment;
    // A password set in the environment of whoever runs the tests is left out here. Otherwise the
    // runs that expect "no password", or that give a password file, would pick it up and test
    // something else. The other variables are inherited unchanged.
    for (char** e = environ; *e != nullptr; ++e)
        if (std::string(*e).rfind("FTP_PASSWORD=", 0) != 0)
            environment.emplace_back(*e);
    // These come after the inherited entries, and the same ownership rule holds as for argv: envp
    // points into this vector, so it has to be filled first.
    environment.insert(environment.end(), extraEnvironment.begin(), extraEnvironment.end());
    std::vector<char*> envp;
    for (std::string& e : environment)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t child = 0;
    // posix_spawn takes the path as it is and does not search PATH, so the program run is exactly
    // the one named. It returns an error number instead of setting errno, and on failure the child
    // id must not be used.
    const int spawned = posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent has to give up its write end before reading. As long as it is open here, read
    // would wait for more instead of reporting the end of the output, and the loop below would not
    // finish.
    close(errorPipe[1]);
    RunResult result;
    char buffer[4096];
    ssize_t got;
    // Output is drained before the child is waited for. In the other order a child that writes
    // more than the pipe holds would block on its write while the parent blocks in waitpid. An
    // interrupted read is tried again; any other error ends the loop like the end of the output
    // does.
    while ((got = read(errorPipe[0], buffer, sizeof buffer)) > 0 || (got < 0 && errno == EINTR))
        if (got > 0)
            result.errorOutput.append(buffer, static_cast<std::size_t>(got));
    close(errorPipe[0]);
    // Checked after the pipe is closed, so that a failed spawn leaks no descriptor. There is no
    // child to wait for, and the result keeps its status of -1.
    if (spawned != 0)
        return result;
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // WEXITSTATUS has a meaning only after a normal exit, so a child ended by a signal is reported
    // as -1.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// Starts a new server of the kind named by the parameter, and makes a new local directory, for
// every test, so files from one test cannot satisfy the checks of another.
class Ftpxfer : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        server_ = MakeTestFtpServer(GetParam());
        // A fatal failure in SetUp skips the test body but not TearDown, so the bodies may use
        // server_ and local_ without checking them again.
        ASSERT_NE(server_, nullptr);
        std::string error;
        ASSERT_TRUE(server_->Start(&error)) << error;
        // mkdtemp replaces the X characters in this very string, which is why it is a writable
        // local. local_ is set only after that succeeded; until then it is empty, and TearDown
        // takes that as nothing to remove.
        std::string pattern = (fs::temp_directory_path() / "cadensend-ftpxfer-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        local_ = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        if (!local_.empty())
            fs::remove_all(local_, ignored);
    }
    // Holds the options for a plain-text run against server_, without any password: the caller
    // chooses between the environment and a password file. Further options can be appended at the
    // end.
    std::vector<std::string> Common(const std::string& direction, const std::string& remote,
                                    const fs::path& local) const {
        return {direction,      "--host",        "127.0.0.1", "--port", std::to_string(server_->Port()),
                "--user",       server_->User(), "--remote",  remote,   "--local",
                local.string(), "--timeout",     "60"};
    }

    std::unique_ptr<TestFtpServer> server_;
    fs::path local_;
};

TEST_P(Ftpxfer, PutThenGetMovesTheFileAndExitsZero) {
    std::string bytes(100000, '\0');
    // Since 7 is odd, the pattern goes through all 256 byte values before it repeats. Line ends
    // are among them, for instance a line feed at i = 1 (7 + 3 = 10) and a carriage return at i =
    // 38 (266 + 3 = 269, less 256 is 13), so a transfer in text mode would be noticed.
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 7 + 3);
    {
        // The stream is a temporary, closed at the end of the statement, so the bytes are in the
        // file before ftpxfer opens it.
        std::ofstream(local_ / "up.bin", std::ios::binary)
            .write(bytes.data(), static_cast<long>(bytes.size()));
    }

    RunResult put =
        RunFtpxfer(Common("put", "up.bin", local_ / "up.bin"), {"FTP_PASSWORD=" + server_->Password()});
    ASSERT_EQ(put.status, 0) << put.errorOutput;
    // Compares the server's own copy on disk before the download, so an upload error cannot be
    // hidden by a matching error on the way back.
    std::ifstream stored(server_->Root() / "up.bin", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(stored), {}), bytes);

    const fs::path passwordFile = local_ / "password";
    { std::ofstream(passwordFile) << server_->Password() << "\n"; }
    // The program refuses a password file that others than its owner may use, so the mode is set
    // here whatever the umask gave.
    fs::permissions(passwordFile, fs::perms::owner_read | fs::perms::owner_write);
    std::vector<std::string> get = Common("get", "up.bin", local_ / "down.bin");
    get.insert(get.end(), {"--password-file", passwordFile.string(), "--trace"});
    // No FTP_PASSWORD is passed and RunFtpxfer removes an inherited one, so this login can succeed
    // only with the password from the file.
    RunResult fetched = RunFtpxfer(get, {});
    ASSERT_EQ(fetched.status, 0) << fetched.errorOutput;
    std::ifstream down(local_ / "down.bin", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(down), {}), bytes);
    EXPECT_NE(fetched.errorOutput.find("> TYPE I"), std::string::npos) << "binary before the transfer";
    EXPECT_NE(fetched.errorOutput.find("> PASS ********"), std::string::npos);
    // Searches the whole output and not just the PASS line, so the password may not turn up in any
    // other message either.
    EXPECT_EQ(fetched.errorOutput.find(server_->Password()), std::string::npos)
        << "the password is never traced";
}

TEST_P(Ftpxfer, FailureExitsNonZeroWithTheClientsMessageLast) {
    // Appending to the real password makes sure that it is wrong whatever the server's password
    // is.
    RunResult refused = RunFtpxfer(Common("get", "x.bin", local_ / "x.bin"),
                                   {"FTP_PASSWORD=" + server_->Password() + "wrong"});
    EXPECT_NE(refused.status, 0);
    // The comparison includes the blank after the code, so the line must start with the reply code
    // and go on with text. An empty last line gives an empty substring and fails the check without
    // throwing.
    EXPECT_EQ(LastLine(refused.errorOutput).substr(0, 4), "530 ") << refused.errorOutput;

    RunResult missing = RunFtpxfer(Common("get", "nothing-here.bin", local_ / "x.bin"),
                                   {"FTP_PASSWORD=" + server_->Password()});
    EXPECT_NE(missing.status, 0);
    EXPECT_EQ(LastLine(missing.errorOutput).substr(0, 4), "550 ") << missing.errorOutput;
    // Neither the refused login nor the missing remote file may leave a local file behind, not
    // even an empty one.
    EXPECT_FALSE(fs::exists(local_ / "x.bin"));

    RunResult noPassword = RunFtpxfer(Common("get", "x.bin", local_ / "x.bin"), {});
    EXPECT_NE(noPassword.status, 0);
    EXPECT_NE(noPassword.errorOutput.find("FTP_PASSWORD"), std::string::npos);
}

// Neither server offers a checksum (FEAT shows SIZE on both, UTF8 on
// pyftpdlib): every way of putting and getting is checked by size, and says
// so last.
TEST_P(Ftpxfer, TransfersAreVerifiedBySizeAndSaySo) {
    // The length comes back in the "Verified by size: 70000 bytes" message expected below, so the
    // two numbers must be changed together.
    const std::string bytes(70000, 'v');
    { std::ofstream(local_ / "v.bin", std::ios::binary) << bytes; }
    const std::string password = "FTP_PASSWORD=" + server_->Password();
    // An empty lastLine marks a row with verification switched off, where the word "Verified" must
    // not appear at all.
    struct Row {
        const char* direction;
        std::vector<std::string> more;
        const char* lastLine;
    };
    // The order matters: the downloads fetch the v.bin that the uploads before them stored on the
    // server.
    const std::vector<Row> rows = {
        {"put", {}, "verified by size"},
        {"put", {"--atomic", "--passive"}, "verified by size"},
        {"put", {"--verify", "size"}, "verified by size"},
        {"get", {}, "verified by size"},
        {"get", {"--passive"}, "verified by size"},
        {"put", {"--verify", "off"}, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.direction) + (row.more.empty() ? "" : " " + row.more[0]));
        // Downloads go to back.bin so that they do not overwrite v.bin, which is the source for
        // the uploads, including the one after them.
        std::vector<std::string> arguments = Common(
            row.direction, "v.bin", local_ / (std::string(row.direction) == "get" ? "back.bin" : "v.bin"));
        arguments.insert(arguments.end(), row.more.begin(), row.more.end());
        arguments.push_back("--trace");
        const RunResult run = RunFtpxfer(arguments, {password});
        ASSERT_EQ(run.status, 0) << run.errorOutput;
        EXPECT_NE(run.errorOutput.find("> FEAT"), std::string::npos) << run.errorOutput;
        // Compares two yes-or-no answers: OPTS UTF8 ON must be sent if the server listed UTF8
        // among its features, and must not be sent if it did not. This way one check fits servers
        // of both sorts.
        EXPECT_EQ(run.errorOutput.find("<  UTF8") != std::string::npos,
                  run.errorOutput.find("> OPTS UTF8 ON") != std::string::npos)
            << run.errorOutput;
        if (*row.lastLine != '\0') {
            EXPECT_EQ(LastLine(run.errorOutput), row.lastLine) << run.errorOutput;
            EXPECT_NE(run.errorOutput.find("! Verified by size: 70000 bytes"), std::string::npos)
                << run.errorOutput;
        } else {
            EXPECT_EQ(run.errorOutput.find("Verified"), std::string::npos) << run.errorOutput;
        }
    }
    // Both downloads write this file, so what is compared here is the result of the later one, in
    // passive mode.
    std::ifstream back(local_ / "back.bin", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(back), {}), bytes);
}

// The kind of server becomes the end of the test's name. GoogleTest accepts only letters, digits
// and underscores there, so a new kind must keep to those.
INSTANTIATE_TEST_SUITE_P(Servers, Ftpxfer, ::testing::ValuesIn(TestFtpServerKinds()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

// --tls, --ca-file and --pin reach the client: a TLS server's certificate is
// trusted through the CA file or the pin and refused without either (its
// fingerprint in the last line); required mode refuses a server without TLS,
// optional mode uses it in plain text; implicit mode speaks TLS from the
// first byte.
class FtpxferTls : public Ftpxfer {};

TEST_P(FtpxferTls, OptionsDecideHowAndWhetherToGoOn) {
    // Being static, the issuer and the certificate are made once and shared by the runs for the
    // different server kinds within one process. The names set below count only the first time,
    // when the certificate is made.
    static tlstest::TestPki pki;
    tlstest::LeafOptions names;
    // The client connects to the bare address, so the certificate has to name that address for the
    // CA file rows to succeed.
    names.ipAddresses = {"127.0.0.1"};
    static const tlstest::CertificateFiles files = pki.MakeServer("ftpxfer", names);
    std::unique_ptr<TestFtpServer> tlsServer =
        MakeTestFtpServer(GetParam(), ServerPlacement{}, ServerTls{files.certificate, files.key});
    ServerTls implicit{files.certificate, files.key};
    implicit.implicit = true;
    std::unique_ptr<TestFtpServer> implicitServer =
        MakeTestFtpServer(GetParam(), ServerPlacement{}, implicit);
    ASSERT_NE(tlsServer, nullptr);
    ASSERT_NE(implicitServer, nullptr);
    std::string error;
    ASSERT_TRUE(tlsServer->Start(&error)) << error;
    ASSERT_TRUE(implicitServer->Start(&error)) << error;
    const std::string bytes(70000, 'x');
    { std::ofstream(local_ / "up.bin", std::ios::binary) << bytes; }

    // The server is held by reference, so the servers must outlive the rows. The tls flag is
    // compared only after a successful upload; in a row with a failure text the loop moves on
    // before reaching it.
    struct Row {
        const char* name;
        TestFtpServer& server;
        bool tls; // the data goes under TLS
        std::vector<std::string> options;
        std::string failure; // a part of the last line; empty: the upload succeeds
    };
    // The unknown issuer rows give neither a CA file nor a pin. The optional one shows that
    // falling back to plain text is for a server without TLS, and not for one whose certificate
    // was refused.
    const Row rows[] = {
        {"required, CA file", *tlsServer, true, {"--tls", "required", "--ca-file", pki.CaFile()}, ""},
        {"required, pinned", *tlsServer, true, {"--tls", "required", "--pin", files.sha256}, ""},
        {"required, unknown issuer",
         *tlsServer,
         true,
         {"--tls", "required"},
         "SHA-256 fingerprint: " + files.sha256},
        {"optional, unknown issuer", *tlsServer, true, {"--tls", "optional"}, "its issuer is unknown"},
        {"required, no TLS on the server",
         *server_,
         false,
         {"--tls", "required"},
         "The server does not offer TLS"},
        {"optional, no TLS on the server", *server_, false, {"--tls", "optional"}, ""},
        {"implicit, CA file", *implicitServer, true, {"--tls", "implicit", "--ca-file", pki.CaFile()}, ""},
        {"implicit, unknown issuer", *implicitServer, true, {"--tls", "implicit"}, "its issuer is unknown"},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TestFtpServer& server = row.server;
        // A name of its own for each row (up1.bin, up2.bin and so on) keeps a file stored by an
        // earlier row from upsetting the check that a refused upload left nothing, or from passing
        // as the result of a later one.
        const std::string remote = "up" + std::to_string(++n) + ".bin";
        std::vector<std::string> arguments = {
            "put",         "--host",   "127.0.0.1", "--port",  std::to_string(server.Port()), "--user",
            server.User(), "--remote", remote,      "--local", (local_ / "up.bin").string(),  "--trace"};
        arguments.insert(arguments.end(), row.options.begin(), row.options.end());
        RunResult run = RunFtpxfer(arguments, {"FTP_PASSWORD=" + server.Password()});
        if (!row.failure.empty()) {
            EXPECT_EQ(run.status, 1);
            EXPECT_NE(LastLine(run.errorOutput).find(row.failure), std::string::npos) << run.errorOutput;
            EXPECT_FALSE(fs::exists(server.Root() / remote));
            // A refused connection must end before the password is sent, which the trace would
            // show even in its masked form.
            EXPECT_EQ(run.errorOutput.find("> PASS"), std::string::npos) << "a login after the refusal";
            continue;
        }
        ASSERT_EQ(run.status, 0) << run.errorOutput;
        std::ifstream stored(server.Root() / remote, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(stored), {}), bytes);
        // Must agree in both directions: a data connection under TLS has to be reported, and one
        // in plain text must not be reported as TLS.
        EXPECT_EQ(run.errorOutput.find("! Data connection: TLS") != std::string::npos, row.tls)
            << run.errorOutput;
    }
}

// OpenSSL is loaded for TLS only (the loader's own trace, LD_DEBUG=files,
// names every object it maps); a copy of the program with no OpenSSL module
// and no SFTP helper beside it still moves files in plain text and refuses
// TLS and SFTP saying why.
TEST_P(FtpxferTls, OpenSslIsLoadedOnlyForTlsAndItsAbsenceIsSaid) {
    static tlstest::TestPki pki;
    tlstest::LeafOptions names;
    names.ipAddresses = {"127.0.0.1"};
    static const tlstest::CertificateFiles files = pki.MakeServer("ftpxfer-module", names);
    std::unique_ptr<TestFtpServer> tlsServer =
        MakeTestFtpServer(GetParam(), ServerPlacement{}, ServerTls{files.certificate, files.key});
    ASSERT_NE(tlsServer, nullptr);
    std::string error;
    ASSERT_TRUE(tlsServer->Start(&error)) << error;
    { std::ofstream(local_ / "up.bin", std::ios::binary) << std::string(5000, 'y'); }
    // Both kinds of run use the same server and the same local file and differ only in the TLS
    // options, so a difference in the loaded objects comes from those.
    const auto arguments = [&](const std::string& remote, bool tls) {
        std::vector<std::string> words = {"put",
                                          "--host",
                                          "127.0.0.1",
                                          "--port",
                                          std::to_string(tlsServer->Port()),
                                          "--user",
                                          tlsServer->User(),
                                          "--remote",
                                          remote,
                                          "--local",
                                          (local_ / "up.bin").string()};
        if (tls)
            words.insert(words.end(), {"--tls", "required", "--ca-file", pki.CaFile()});
        return words;
    };
    // The loader writes its trace to standard error, so it lands in errorOutput among ftpxfer's
    // own lines. For that reason the two runs with this environment are searched as a whole and
    // not judged by their last line.
    const std::vector<std::string> environment = {"FTP_PASSWORD=" + tlsServer->Password(), "LD_DEBUG=files"};

    RunResult plain = RunFtpxfer(arguments("plain.bin", false), environment);
    ASSERT_EQ(plain.status, 0) << plain.errorOutput;
    EXPECT_EQ(plain.errorOutput.find("libcrypto"), std::string::npos) << plain.errorOutput;
    EXPECT_EQ(plain.errorOutput.find("libcadensend-openssl"), std::string::npos);
    RunResult secured = RunFtpxfer(arguments("secured.bin", true), environment);
    ASSERT_EQ(secured.status, 0) << secured.errorOutput;
    // Also gives the plain run its meaning: the names searched for do appear in the trace once the
    // module is loaded.
    EXPECT_NE(secured.errorOutput.find("libcadensend-openssl"), std::string::npos);
    EXPECT_NE(secured.errorOutput.find("libcrypto"), std::string::npos);

    // The copy gets a directory of its own because the program's companions are looked for beside
    // it; in this one there is nothing else.
    const fs::path alone = local_ / "bin" / "ftpxfer";
    fs::create_directories(alone.parent_path());
    fs::copy_file(FTPXFER_PATH, alone);
    // Without LD_DEBUG this time, so that the loader's lines cannot stand after the message that
    // is checked as the last line.
    const std::vector<std::string> password = {"FTP_PASSWORD=" + tlsServer->Password()};
    RunResult plainAlone = RunFtpxfer(arguments("alone.bin", false), password, alone.string());
    EXPECT_EQ(plainAlone.status, 0) << plainAlone.errorOutput;
    EXPECT_TRUE(fs::exists(tlsServer->Root() / "alone.bin"));
    RunResult tlsAlone = RunFtpxfer(arguments("alone-tls.bin", true), password, alone.string());
    EXPECT_EQ(tlsAlone.status, 1);
    // Exit status 1 together with this text shows that the missing module ends the run; the upload
    // must not go on in plain text when TLS was required.
    EXPECT_NE(LastLine(tlsAlone.errorOutput).find("the TLS module could not be loaded"), std::string::npos)
        << tlsAlone.errorOutput;
    EXPECT_FALSE(fs::exists(tlsServer->Root() / "alone-tls.bin"));
    // SFTP runs in the helper beside the program; without it that is said too.
    const std::vector<std::string> sftp = {"put",
                                           "--protocol",
                                           "sftp",
                                           "--host",
                                           "127.0.0.1",
                                           "--user",
                                           "nobody",
                                           "--remote",
                                           "alone-sftp.bin",
                                           "--local",
                                           (local_ / "up.bin").string()};
    // The status is 1 and not the 2 of a bad argument: the options themselves are accepted, and it
    // is the start of the helper that fails.
    RunResult sftpAlone = RunFtpxfer(sftp, password, alone.string());
    EXPECT_EQ(sftpAlone.status, 1);
    EXPECT_NE(LastLine(sftpAlone.errorOutput).find("cannot run the SFTP helper"), std::string::npos)
        << sftpAlone.errorOutput;
}

// Tests defined for the base fixture are not repeated for a derived one, and a derived fixture
// does not take over its parameters, so this suite needs its own list.
INSTANTIATE_TEST_SUITE_P(Servers, FtpxferTls, ::testing::ValuesIn(TestFtpServerKinds()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

// Argument errors end before any connection: exit 2, the usage text, and the
// reason as the last line. --trace takes no value, so what follows it is read
// as an option of its own.
TEST(FtpxferOptions, BadArgumentsAreRefusedByName) {
    // Enough to get past the parsing, but without a password. A correct command line therefore
    // stops at the missing password, and no server is needed for any of the cases.
    const std::vector<std::string> kRequired = {"--host",   "127.0.0.1", "--user",  "u",
                                                "--remote", "r",         "--local", "l"};
    // Puts extra words between the direction and the required options, or behind them, so the same
    // mistake can be tried in different places.
    auto with = [&](std::vector<std::string> before, std::vector<std::string> after) {
        std::vector<std::string> words = {"get"};
        words.insert(words.end(), before.begin(), before.end());
        words.insert(words.end(), kRequired.begin(), kRequired.end());
        words.insert(words.end(), after.begin(), after.end());
        return words;
    };
    std::vector<std::string> middle = kRequired;
    // Position 4 falls between "u" and "--remote", that is between two complete pairs. It has to
    // be done before "get" is put in front: afterwards position 4 would lie between "--user" and
    // its value, and "--bogus" would be read as the user name.
    middle.insert(middle.begin() + 4, "--bogus");
    middle.insert(middle.begin(), "get");
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::string lastLine;
        bool usage;
    };
    // The cases with usage set to false show where the usage text stops: a bad value or a missing
    // password is answered with the reason alone, still with exit status 2.
    const Case cases[] = {
        {"unknown option first", with({"--bogus"}, {}), "unknown option --bogus", true},
        {"unknown option in the middle", middle, "unknown option --bogus", true},
        {"unknown option last", with({}, {"--bogus"}), "unknown option --bogus", true},
        {"unknown option after --trace", with({"--trace", "--bogus"}, {}), "unknown option --bogus", true},
        {"a word that is no option", with({}, {"extra"}), "unexpected argument extra", true},
        {"value option without its value", with({}, {"--timeout"}), "missing value after --timeout", true},
        {"--trace then value options", with({"--trace"}, {}),
         "no password: set FTP_PASSWORD or give --password-file", false},
        {"--trace last", with({}, {"--trace"}), "no password: set FTP_PASSWORD or give --password-file",
         false},
        {"--tls with a bad value", with({}, {"--tls", "sometimes"}),
         "bad --tls 'sometimes': required, optional, implicit or off", false},
        {"--speed-limit below 0", with({}, {"--speed-limit", "-1"}),
         "bad --speed-limit '-1': a number of bytes, 0 for no limit", false},
        {"--speed-time that is no number", with({}, {"--speed-time", "1m"}),
         "bad --speed-time '1m': a number of seconds, 0 for no limit", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // No password is given in any case, so the cases for unknown options and bad values also
        // show that those are reported ahead of the missing password.
        RunResult run = RunFtpxfer(c.arguments, {});
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(LastLine(run.errorOutput), c.lastLine) << run.errorOutput;
        EXPECT_EQ(run.errorOutput.find("usage: ftpxfer") != std::string::npos, c.usage) << run.errorOutput;
    }
}

// --password-file takes the program's rule: a file others than its owner
// may use is refused before any connection, with the program's text and
// exit code, and without a word of its content.
TEST(FtpxferOptions, APasswordFileOthersMayReadIsRefused) {
    char pattern[] = "/tmp/cadensend-ftpxfer-password-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const fs::path dir = pattern;
    const fs::path file = dir / "password";
    { std::ofstream(file) << "s3cret\n"; }
    // Sets the mode outright instead of relying on the umask: read and write for the owner, read
    // for group and others, which makes the 0644 quoted in the expected message.
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                              fs::perms::others_read);
    RunResult run = RunFtpxfer({"get", "--host", "127.0.0.1", "--port", "1", "--user", "u", "--remote", "r",
                                "--local", (dir / "l").string(), "--password-file", file.string()},
                               {});
    // A status of 2 puts this with the bad arguments; a failed connection attempt would give 1.
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(LastLine(run.errorOutput), "The password file " + file.string() +
                                             " cannot be used: others than its owner may use it (mode 0644); "
                                             "make it private with chmod 600.");
    EXPECT_EQ(run.errorOutput.find("s3cret"), std::string::npos);
    std::error_code ignored;
    fs::remove_all(dir, ignored);
}

// --speed-limit and --speed-time reach the client: a download dribbled a
// byte every half second ends within seconds, non-zero, with the reason as
// the last line, and the server sees the client leave.
TEST(FtpxferOptions, ATrickleEndsTheTransferWithTheReason) {
    using namespace ftptest;
    char pattern[] = "/tmp/cadensend-ftpxfer-speed-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const fs::path dir = pattern;
    // The script fixes the order of the commands the client may send. The dribble would take 30
    // seconds if left alone (60 bytes, one every 500 ms), about 2 bytes a second against the limit
    // of 1000 set below.
    FakeFtpServer server(LoginScript() +
                         std::vector<Step>{Expect("FEAT"), Send("502 Command not implemented\r\n"),
                                           Expect("TYPE I"), Send("200 Type set to I\r\n")} +
                         PortOk() +
                         std::vector<Step>{Expect("RETR f"), Send("150 Opening\r\n"), ConnectData(),
                                           SendDataUntilClientLeaves(std::string(60, 'd'), 1, 500),
                                           WaitForClientClose()});
    server.Start();
    const auto start = std::chrono::steady_clock::now();
    RunResult run = RunFtpxfer({"get", "--host", "127.0.0.1", "--port", std::to_string(server.Port()),
                                "--user", "user", "--remote", "f", "--local", (dir / "f").string(),
                                "--speed-limit", "1000", "--speed-time", "2", "--verify", "off"},
                               {"FTP_PASSWORD=secret"});
    // The bound lies below the 30 seconds of the whole dribble, so a client that simply waits for
    // the last byte fails here, while the 2 second window leaves plenty of room on a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20)) << "not ended by the rule";
    EXPECT_EQ(run.status, 1);
    // The number of bytes depends on timing and is left open. regex_match has to cover the entire
    // line, so nothing may stand before or after the message.
    EXPECT_TRUE(std::regex_match(LastLine(run.errorOutput),
                                 std::regex(R"(426 Transfer too slow: \d+ bytes in the last 2 s)")))
        << run.errorOutput;
    EXPECT_FALSE(fs::exists(dir / "f"));
    // Finish tells whether the script was played to its end, including the last step, in which the
    // client closes the connection.
    EXPECT_TRUE(server.Finish()) << ErrorsOf(server);
    std::error_code ignored;
    fs::remove_all(dir, ignored);
}

} // namespace
