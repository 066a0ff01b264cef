// proftpd (mod_tls, mod_digest) and pure-ftpd end to end, as their users run
// them: plain, explicit TLS offered or insisted on, proftpd's implicit TLS,
// its data connections without session reuse and its TLS 1.2 alone, on
// 127.0.0.1 and ::1.
// Files with CR, LF and NUL, an empty one and one of 3 MiB go up and come
// back byte for byte in both modes, atomically over an existing file too,
// checked by the best means each server offers; through the blocking client
// and through ftpxfer, with curl on the same cases as the yardstick.
#include "FtpClient.h"
#include "support/ChildProcess.h"
#include "support/ScratchDir.h"
#include "support/TestFiles.h"
#include "support/TestFtpServer.h"
#include "support/TlsTestPki.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace std::string_literals;

namespace {

using testfiles::RandomBytes;
using testfiles::ReadFile;
using testfiles::WriteFile;

constexpr std::chrono::seconds kHangGuard{180};
constexpr int kTimeoutSeconds = 60; // a hang guard for a loaded machine, not a speed check

tlstest::TestPki& Pki() {
    static tlstest::TestPki pki;
    return pki;
}

const tlstest::CertificateFiles& Certificate() {
    static const tlstest::CertificateFiles files = [] {
        tlstest::LeafOptions names;
        names.dnsNames = {"localhost"};
        names.ipAddresses = {"127.0.0.1", "::1"};
        return Pki().MakeServer("more-servers", names);
    }();
    return files;
}

enum class Tls { Off, Offered, Required, Implicit };

struct Row {
    const char* name;
    const char* kind;
    Tls tls;
    bool resumeOptional;
    bool tls12Only;
    const char* address;
    // What an upload's check says: the best checksum in FEAT, else the size.
    const char* verification;
};

void PrintTo(const Row& row, std::ostream* out) {
    *out << row.name;
}

const Row kRows[] = {
    {"proftpd", "proftpd", Tls::Off, false, false, "127.0.0.1", "verified by SHA-256"},
    {"proftpdTls", "proftpd", Tls::Offered, false, false, "127.0.0.1", "verified by SHA-256"},
    {"proftpdTlsRequired", "proftpd", Tls::Required, false, false, "127.0.0.1", "verified by SHA-256"},
    {"proftpdTlsNoSessionReuse", "proftpd", Tls::Required, true, false, "127.0.0.1", "verified by SHA-256"},
    {"proftpdTls12", "proftpd", Tls::Required, false, true, "127.0.0.1", "verified by SHA-256"},
    {"proftpdImplicitTls", "proftpd", Tls::Implicit, false, false, "127.0.0.1", "verified by SHA-256"},
    {"proftpdIpv6", "proftpd", Tls::Off, false, false, "::1", "verified by SHA-256"},
    {"proftpdTlsIpv6", "proftpd", Tls::Required, false, false, "::1", "verified by SHA-256"},
    {"pureFtpd", "pure-ftpd", Tls::Off, false, false, "127.0.0.1", "verified by size"},
    {"pureFtpdTls", "pure-ftpd", Tls::Offered, false, false, "127.0.0.1", "verified by size"},
    {"pureFtpdTlsRequired", "pure-ftpd", Tls::Required, false, false, "127.0.0.1", "verified by size"},
    {"pureFtpdIpv6", "pure-ftpd", Tls::Off, false, false, "::1", "verified by size"},
    {"pureFtpdTlsIpv6", "pure-ftpd", Tls::Required, false, false, "::1", "verified by size"},
};

ServerTls TlsOf(const Row& row) {
    ServerTls tls;
    if (row.tls == Tls::Off)
        return tls;
    tls.certificate = Certificate().certificate;
    tls.key = Certificate().key;
    tls.force = row.tls == Tls::Required;
    tls.implicit = row.tls == Tls::Implicit;
    tls.resumeOptional = row.resumeOptional;
    tls.tls12Only = row.tls12Only;
    return tls;
}

TFtpTlsMode ClientMode(Tls tls) {
    switch (tls) {
    case Tls::Off:
        return ftpTlsOff;
    case Tls::Implicit:
        return ftpTlsImplicit;
    default:
        return ftpTlsRequired;
    }
}

// Line ends and NUL in every position and in runs.
std::string LineEndSoup(std::size_t size, unsigned seed) {
    static const char kAlphabet[] = {'\r', '\n', '\0', 'x'};
    const std::string random = RandomBytes(size, seed);
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = kAlphabet[static_cast<unsigned char>(random[i]) % 4];
    return "\r\n"s + bytes + "\n\r\0\r"s;
}

struct File {
    const char* name;
    std::string bytes;
};

const std::vector<File>& Files() {
    static const std::vector<File> files = {
        {"soup.bin", LineEndSoup(70000, 31)},
        {"empty.bin", ""},
        {"large.bin", RandomBytes((3u << 20) + 5, 32)},
    };
    return files;
}

std::string Dump(const std::vector<std::string>& trace) {
    std::string text;
    for (const std::string& line : trace)
        text += "  " + line + "\n";
    return text;
}

int Count(const std::vector<std::string>& trace, const std::string& part) {
    int count = 0;
    for (const std::string& line : trace)
        if (line.find(part) != std::string::npos)
            ++count;
    return count;
}

class MoreServers : public ::testing::TestWithParam<Row> {
protected:
    static void TearDownTestSuite() { servers_.Clear(); }

    void SetUp() override {
        ASSERT_FALSE(local_.Path().empty());
        ServerPlacement placement;
        placement.address = GetParam().address;
        server_ = servers_.Get(GetParam().name, GetParam().kind, placement, TlsOf(GetParam()));
        ASSERT_NE(server_, nullptr) << servers_.StartError(GetParam().name);
    }

    // A blocking client for the row, its trace kept in trace_.
    void Aim(TFtpClient& client, bool passive) {
        client.HostName = server_->Host();
        client.Port = std::to_string(server_->Port());
        client.UserName = server_->User();
        client.PassWord = server_->Password();
        client.Timeout = kTimeoutSeconds;
        client.Passive = passive;
        client.TlsMode = ClientMode(GetParam().tls);
        client.TlsCaFile = Pki().CaFile();
        client.Verify = ftpVerifyHash;
        client.AskFeatures = true;
        client.OnDisplay = [this](TObject*, std::string& line) { trace_.push_back(line); };
    }

    std::vector<std::string> Ftpxfer(const std::string& direction, const std::string& remote,
                                     const fs::path& local, bool passive) const {
        std::vector<std::string> argv = {FTPXFER_PATH, direction,
                                         "--host",     server_->Host(),
                                         "--port",     std::to_string(server_->Port()),
                                         "--user",     server_->User(),
                                         "--remote",   remote,
                                         "--local",    local.string(),
                                         "--timeout",  std::to_string(kTimeoutSeconds),
                                         "--verify",   "hash",
                                         "--ca-file",  Pki().CaFile()};
        static const char* const kModes[] = {"off", "required", "required", "implicit"};
        argv.insert(argv.end(), {"--tls", kModes[static_cast<int>(GetParam().tls)]});
        if (passive)
            argv.push_back("--passive");
        return argv;
    }

    std::vector<std::string> Curl(bool upload, const std::string& remote, const fs::path& local,
                                  bool passive) const {
        const bool v6 = server_->Host().find(':') != std::string::npos;
        const std::string host = v6 ? "[" + server_->Host() + "]" : server_->Host();
        const char* scheme = GetParam().tls == Tls::Implicit ? "ftps://" : "ftp://";
        std::vector<std::string> argv = {"curl",
                                         "--silent",
                                         "--show-error",
                                         "--user",
                                         server_->User() + ":" + server_->Password(),
                                         "--cacert",
                                         Pki().CaFile(),
                                         "--max-time",
                                         std::to_string(kTimeoutSeconds)};
        if (GetParam().tls == Tls::Offered || GetParam().tls == Tls::Required)
            argv.push_back("--ssl-reqd");
        if (!passive)
            argv.insert(argv.end(), {"--ftp-port", server_->Host()});
        argv.insert(argv.end(), {upload ? "--upload-file" : "--output", local.string(),
                                 scheme + host + ":" + std::to_string(server_->Port()) + "/" + remote});
        return argv;
    }

    static SharedTestFtpServers servers_;
    TestFtpServer* server_ = nullptr;
    testfiles::ScratchDir local_{"cadensend-e2e-more"};
    std::vector<std::string> trace_;
};

SharedTestFtpServers MoreServers::servers_;

// Each file up and back in each mode, every upload checked by the server's
// best means; with TLS every data connection is protected, resuming the
// control session where the server wants it (and, without that need, too).
TEST_P(MoreServers, FilesGoBothWaysInBothModesByteForByte) {
    for (const bool passive : {false, true}) {
        SCOPED_TRACE(passive ? "passive" : "active");
        trace_.clear();
        TFtpClient client(nullptr);
        Aim(client, passive);
        ASSERT_TRUE(client.Login() && client.ChangeType()) << client.GetErrorMessage() << Dump(trace_);
        EXPECT_EQ(client.DataProtected(), GetParam().tls != Tls::Off);
        for (const File& file : Files()) {
            SCOPED_TRACE(file.name);
            const std::string name = std::string(passive ? "passive-" : "active-") + file.name;
            WriteFile(local_.Path() / name, file.bytes);
            client.LocalFileName = (local_.Path() / name).string();
            client.HostFileName = name;
            ASSERT_TRUE(client.Store()) << client.GetErrorMessage() << Dump(trace_);
            EXPECT_EQ(client.GetVerification(), GetParam().verification) << Dump(trace_);
            ASSERT_TRUE(ReadFile(server_->Root() / name) == file.bytes) << "the server's copy differs";
            client.LocalFileName = (local_.Path() / (name + ".back")).string();
            // As the program does: without it an empty file has no size to check.
            ASSERT_TRUE(client.Size()) << client.GetErrorMessage();
            ASSERT_TRUE(client.Fetch()) << client.GetErrorMessage() << Dump(trace_);
            EXPECT_EQ(client.GetVerification(), "verified by size") << Dump(trace_);
            ASSERT_TRUE(ReadFile(local_.Path() / (name + ".back")) == file.bytes)
                << "the downloaded copy differs";
        }
        if (GetParam().tls != Tls::Off) {
            // pure-ftpd resumes no session, for curl neither; proftpd does.
            const bool resumes = GetParam().kind == "proftpd"s;
            EXPECT_EQ(Count(trace_, resumes ? ", session resumed" : ", new session"),
                      2 * static_cast<int>(Files().size()))
                << Dump(trace_);
            if (GetParam().tls12Only) {
                EXPECT_EQ(Count(trace_, "! Data connection: TLSv1.2 "), 2 * static_cast<int>(Files().size()))
                    << Dump(trace_);
            }
        }
        EXPECT_TRUE(client.Logout());
    }
}

// Under a temporary name, then renamed over the file already there; empty
// and large alike. Nothing is left beside the file, and the rename needs no
// DELE first (both servers rename over a file).
TEST_P(MoreServers, AtomicUploadReplacesAnExistingFile) {
    for (const bool passive : {false, true}) {
        SCOPED_TRACE(passive ? "passive" : "active");
        trace_.clear();
        TFtpClient client(nullptr);
        Aim(client, passive);
        client.AtomicUpload = true;
        ASSERT_TRUE(client.Login() && client.ChangeType()) << client.GetErrorMessage() << Dump(trace_);
        for (const File& file : Files()) {
            SCOPED_TRACE(file.name);
            const std::string name = std::string(passive ? "atomic-passive-" : "atomic-active-") + file.name;
            WriteFile(local_.Path() / "old", "the old version, longer than nothing");
            client.LocalFileName = (local_.Path() / "old").string();
            client.HostFileName = name;
            ASSERT_TRUE(client.Store()) << client.GetErrorMessage() << Dump(trace_);
            WriteFile(local_.Path() / name, file.bytes);
            client.LocalFileName = (local_.Path() / name).string();
            ASSERT_TRUE(client.Store()) << client.GetErrorMessage() << Dump(trace_);
            EXPECT_EQ(client.GetVerification(), GetParam().verification);
            EXPECT_TRUE(ReadFile(server_->Root() / name) == file.bytes) << "the server's copy differs";
            EXPECT_FALSE(fs::exists(server_->Root() / client.AtomicTempName()));
        }
        EXPECT_EQ(Count(trace_, "> DELE "), 0) << "the server renames over an existing file" << Dump(trace_);
        EXPECT_TRUE(client.Logout());
    }
}

// ftpxfer and curl side by side on the same files, both modes: where curl
// gets the file through, so must we, and the last line says which check
// was made.
TEST_P(MoreServers, FtpxferDoesWhatCurlDoes) {
    const std::vector<std::string> password = {"FTP_PASSWORD=" + server_->Password()};
    for (const bool passive : {false, true}) {
        for (const File& file : {Files()[0], Files()[1]}) {
            const std::string name = std::string(passive ? "cli-passive-" : "cli-active-") + file.name;
            SCOPED_TRACE(name);
            const fs::path up = local_.Path() / name;
            WriteFile(up, file.bytes);

            // curl 7.88 fails every active data connection under TLS, whatever
            // the server ("sa_addr inet_ntop() failed"): there it is no yardstick.
            if (passive || GetParam().tls == Tls::Off) {
                const ChildResult curlUp = RunChild(Curl(true, "curl-" + name, up, passive), {}, kHangGuard);
                ASSERT_EQ(curlUp.exitCode, 0) << "curl, the yardstick, failed: " << curlUp.errorOutput;
                ASSERT_TRUE(ReadFile(server_->Root() / ("curl-" + name)) == file.bytes);
                const ChildResult curlDown =
                    RunChild(Curl(false, "curl-" + name, up.string() + ".curl", passive), {}, kHangGuard);
                ASSERT_EQ(curlDown.exitCode, 0) << "curl, the yardstick, failed: " << curlDown.errorOutput;
                ASSERT_TRUE(ReadFile(up.string() + ".curl") == file.bytes);
            }

            const ChildResult put = RunChild(Ftpxfer("put", name, up, passive), password, kHangGuard);
            ASSERT_EQ(put.exitCode, 0) << put.errorOutput;
            EXPECT_NE(LastLine(put.errorOutput).find(GetParam().verification), std::string::npos)
                << put.errorOutput;
            EXPECT_TRUE(ReadFile(server_->Root() / name) == file.bytes) << "the server's copy differs";
            const ChildResult get =
                RunChild(Ftpxfer("get", name, up.string() + ".back", passive), password, kHangGuard);
            ASSERT_EQ(get.exitCode, 0) << get.errorOutput;
            EXPECT_TRUE(ReadFile(up.string() + ".back") == file.bytes) << "the downloaded copy differs";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, MoreServers, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) { return info.param.name; });

// A server that insists on TLS refuses a plain login with its own reply; one
// that only offers it serves an optional client in TLS.
class MoreServersTlsPolicy : public ::testing::TestWithParam<std::string> {};

TEST_P(MoreServersTlsPolicy, RequiredRefusesPlainOfferedServesOptional) {
    for (const bool force : {true, false}) {
        SCOPED_TRACE(force ? "required" : "offered");
        std::unique_ptr<TestFtpServer> server = MakeTestFtpServer(
            GetParam(), ServerPlacement{}, ServerTls{Certificate().certificate, Certificate().key, force});
        std::string error;
        ASSERT_TRUE(server->Start(&error)) << error;
        TFtpClient plain(nullptr);
        plain.HostName = server->Host();
        plain.Port = std::to_string(server->Port());
        plain.UserName = server->User();
        plain.PassWord = server->Password();
        plain.Timeout = kTimeoutSeconds;
        if (force) {
            EXPECT_FALSE(plain.Login());
            // proftpd: 550; pure-ftpd: 421 and the connection closed.
            EXPECT_TRUE(plain.GetErrorMessage()[0] == '5' || plain.GetErrorMessage()[0] == '4')
                << plain.GetErrorMessage();
            EXPECT_GT(plain.GetErrorMessage().size(), 4u) << "the server's own text is shown";
        } else {
            ASSERT_TRUE(plain.Login()) << plain.GetErrorMessage();
            EXPECT_FALSE(plain.DataProtected());
            plain.Logout();
        }
        TFtpClient optional(nullptr);
        optional.HostName = server->Host();
        optional.Port = std::to_string(server->Port());
        optional.UserName = server->User();
        optional.PassWord = server->Password();
        optional.Timeout = kTimeoutSeconds;
        optional.TlsMode = ftpTlsOptional;
        optional.TlsCaFile = Pki().CaFile();
        ASSERT_TRUE(optional.Login()) << optional.GetErrorMessage();
        EXPECT_TRUE(optional.ControlTlsActive());
        EXPECT_TRUE(optional.DataProtected());
        optional.Logout();
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, MoreServersTlsPolicy, ::testing::Values("proftpd", "pure-ftpd"),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             return info.param == "proftpd" ? "proftpd"s : "pureFtpd"s;
                         });

} // namespace
