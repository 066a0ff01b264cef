// A file past 4 GiB goes up to a real vsftpd and comes back: no byte count,
// offset or size along the way may be held in 32 bits. Opt-in, because it
// moves 8 GiB through loopback and the disk: set CADENSEND_LARGE_TESTS=1.
#include "FtpClient.h"
#include "support/TestFiles.h"
#include "support/VsftpdServer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kFourGiB = std::int64_t{1} << 32;
constexpr std::int64_t kSize = kFourGiB + 1000;

// Known bytes at the places where a narrow count would go wrong: the start,
// across 2^31 and 2^32, and the very end. Everything else is a hole of zeros.
struct Sample {
    std::int64_t offset;
    std::string bytes;
};

std::vector<Sample> Samples() {
    return {
        {0, testfiles::RandomBytes(1000, 1)},
        {(std::int64_t{1} << 31) - 300, testfiles::RandomBytes(600, 2)},
        {kFourGiB - 500, testfiles::RandomBytes(1000, 3)},
        {kSize - 400, testfiles::RandomBytes(400, 4)},
        {3 * (std::int64_t{1} << 30), std::string(1000, '\0')}, // inside the hole
    };
}

bool MakeSparseFile(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    bool ok = ::ftruncate(fd, kSize) == 0;
    for (const Sample& s : Samples())
        ok = ok &&
             ::pwrite(fd, s.bytes.data(), s.bytes.size(), s.offset) == static_cast<ssize_t>(s.bytes.size());
    ::close(fd);
    return ok;
}

// Empty when the file has the size and every sample; otherwise what differs.
std::string Differences(const fs::path& path) {
    std::error_code error;
    const auto size = fs::file_size(path, error);
    if (error)
        return path.string() + ": " + error.message();
    if (static_cast<std::int64_t>(size) != kSize)
        return "size " + std::to_string(size) + " instead of " + std::to_string(kSize);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    std::string problems;
    for (const Sample& s : Samples()) {
        std::string read(s.bytes.size(), 'x');
        const ssize_t got = ::pread(fd, read.data(), read.size(), s.offset);
        if (got != static_cast<ssize_t>(read.size()) || read != s.bytes)
            problems += "sample at " + std::to_string(s.offset) + " differs; ";
    }
    ::close(fd);
    return problems;
}

TEST(LargeFiles, FourGiBAndMoreGoUpAndComeBack) {
    const char* enabled = std::getenv("CADENSEND_LARGE_TESTS");
    if (enabled == nullptr || std::string(enabled) != "1")
        GTEST_SKIP() << "moves 8 GiB; set CADENSEND_LARGE_TESTS=1 to run it";

    VsftpdServer server;
    std::string error;
    ASSERT_TRUE(server.Start(&error)) << error;
    const fs::path local = fs::temp_directory_path() / ("cadensend-large-" + std::to_string(::getpid()));
    fs::create_directories(local);
    struct Cleanup {
        fs::path dir;
        ~Cleanup() {
            std::error_code ignored;
            fs::remove_all(dir, ignored);
        }
    } cleanup{local};
    ASSERT_TRUE(MakeSparseFile(local / "big.bin"));

    TFtpClient client(nullptr);
    client.HostName = "127.0.0.1";
    client.Port = std::to_string(server.Port());
    client.UserName = server.User();
    client.PassWord = server.Password();
    client.Timeout = 60; // a hang guard for a loaded machine, not a speed check
    ASSERT_TRUE(client.Login()) << client.GetErrorMessage();
    ASSERT_TRUE(client.ChangeType()) << client.GetErrorMessage();

    client.HostFileName = "big.bin";
    client.LocalFileName = (local / "big.bin").string();
    ASSERT_TRUE(client.Store()) << client.GetErrorMessage();
    EXPECT_EQ(client.GetTransferredBytes(), kSize);
    EXPECT_EQ(Differences(server.Root() / "big.bin"), "");

    client.LocalFileName = (local / "back.bin").string();
    ASSERT_TRUE(client.Fetch()) << client.GetErrorMessage();
    EXPECT_EQ(client.GetTransferredBytes(), kSize);
    EXPECT_EQ(Differences(local / "back.bin"), "");
    EXPECT_TRUE(client.Logout());
}

} // namespace
