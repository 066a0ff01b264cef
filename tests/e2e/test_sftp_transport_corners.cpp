// SSH transports as servers nobody tests with shape them, against
// python3-asyncssh's server: text lines before SSH's version line, the
// version line a byte at a time, a small channel window with small packets,
// a banner before the login; each moves a file both ways byte for byte. Its
// chrooted folder is met by absolute paths, and a sparse file past 4 GiB has
// its size told right.
#include "SftpClient.h"
#include "support/AsyncsshServer.h"
#include "support/ScratchDir.h"
#include "support/SftpClientFor.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace std::string_literals;

namespace {

TEST(SftpTransportCorners, OddTransportsMoveFilesByteForByte) {
    const struct {
        const char* name;
        std::vector<std::string> options;
    } cases[] = {
        {"text lines before the version line", {"--preamble"}},
        {"the version line a byte at a time", {"--dribble"}},
        {"both", {"--preamble", "--dribble"}},
        {"a small window and small packets", {"--window", "16384", "--max-packet", "4096"}},
        {"a banner before the login", {"--auth-banner"}},
    };
    testfiles::ScratchDir scratch("cadensend_corners");
    const std::string bytes = "\r\n\0\xff"s + testfiles::RandomBytes(700001, 3);
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        AsyncsshServer server(row.options);
        std::string error;
        ASSERT_TRUE(server.Start(&error)) << error;
        TSftpClient client(nullptr);
        PointAt(client, server);
        ASSERT_TRUE(client.Login()) << client.GetErrorMessage();
        testfiles::WriteFile(scratch.Path() / "up.bin", bytes);
        client.LocalFileName = (scratch.Path() / "up.bin").string();
        client.HostFileName = "corner.bin";
        ASSERT_TRUE(client.Store()) << client.GetErrorMessage();
        EXPECT_EQ(testfiles::ReadFile(server.Root() / "corner.bin"), bytes);
        client.LocalFileName = (scratch.Path() / "down.bin").string();
        ASSERT_TRUE(client.Fetch()) << client.GetErrorMessage();
        EXPECT_EQ(testfiles::ReadFile(scratch.Path() / "down.bin"), bytes);
        EXPECT_TRUE(client.Logout());
    }
}

TEST(SftpTransportCorners, AChrootedFolderByAbsolutePathsAndSizesPast4GiB) {
    AsyncsshServer server;
    std::string error;
    ASSERT_TRUE(server.Start(&error)) << error;
    // Sparse: nothing of it is written.
    const std::int64_t huge = (std::int64_t{5} << 30) + 3;
    fs::create_directories(server.Root() / "cam");
    {
        testfiles::WriteFile(server.Root() / "cam" / "huge.bin", "");
        ASSERT_EQ(::truncate((server.Root() / "cam" / "huge.bin").c_str(), huge), 0);
    }
    TSftpClient client(nullptr);
    PointAt(client, server);
    ASSERT_TRUE(client.Login()) << client.GetErrorMessage();
    client.HostDirName = "/cam";
    ASSERT_TRUE(client.ChangeDir()) << client.GetErrorMessage();
    client.HostFileName = "huge.bin";
    ASSERT_TRUE(client.Size()) << client.GetErrorMessage();
    EXPECT_EQ(client.GetRemoteSize(), huge);

    testfiles::ScratchDir scratch("cadensend_chroot");
    testfiles::WriteFile(scratch.Path() / "pic.jpg", "picture");
    client.LocalFileName = (scratch.Path() / "pic.jpg").string();
    client.HostFileName = "pic.jpg";
    client.AtomicUpload = true;
    ASSERT_TRUE(client.Store()) << client.GetErrorMessage();
    EXPECT_EQ(testfiles::ReadFile(server.Root() / "cam" / "pic.jpg"), "picture");
    client.HostDirName = "/";
    client.HostFileName = "top.jpg";
    ASSERT_TRUE(client.Store()) << client.GetErrorMessage();
    EXPECT_EQ(testfiles::ReadFile(server.Root() / "top.jpg"), "picture");
}

} // namespace
