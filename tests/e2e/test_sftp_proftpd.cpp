// proftpd's mod_sftp beside the shared transfer tests: the atomic upload on
// a server that does not offer posix-rename@openssh.com (the target removed
// only once the new file is complete there, then the rename), and its host
// keys, an ECDSA and an RSA one, each trusted by its own entry.
#include "SftpClient.h"
#include "support/ProftpdSftpServer.h"
#include "support/ScratchDir.h"
#include "support/SftpClientFor.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>

namespace fs = std::filesystem;
using namespace std::string_literals;

namespace {

TEST(SftpProftpd, WithoutPosixRenameTheAtomicUploadStillReplacesTheTarget) {
    ProftpdSftpServer server(false);
    std::string error;
    ASSERT_TRUE(server.Start(&error)) << error;
    TSftpClient client(nullptr);
    PointAt(client, server);
    ASSERT_TRUE(client.Login()) << client.GetErrorMessage();
    // Makes sure the test takes the path it is meant for: with the extension on offer, the upload
    // could replace the target in one step and the checks below would still pass.
    EXPECT_FALSE(client.OffersPosixRename());
    testfiles::ScratchDir scratch("cadensend_proftpd");
    // An old file has to be there first, or the upload would have nothing to replace and a plain
    // rename would do.
    testfiles::WriteFile(server.Root() / "cam.jpg", "old picture");
    const std::string fresh = testfiles::RandomBytes(1500000, 5);
    testfiles::WriteFile(scratch.Path() / "cam.jpg", fresh);
    client.LocalFileName = (scratch.Path() / "cam.jpg").string();
    client.HostFileName = "cam.jpg";
    client.AtomicUpload = true;
    ASSERT_TRUE(client.Store()) << client.GetErrorMessage();
    EXPECT_EQ(testfiles::ReadFile(server.Root() / "cam.jpg"), fresh);
    // The temporary name is gone because the file was renamed from it, not copied.
    EXPECT_FALSE(fs::exists(server.Root() / ("cam.jpg"s + kSftpPartSuffix)));
    EXPECT_NE(client.GetVerification().find("verified"), std::string::npos) << client.GetVerification();
}

TEST(SftpProftpd, EachHostKeyIsTrustedByItsOwnEntry) {
    ProftpdSftpServer server;
    std::string error;
    ASSERT_TRUE(server.Start(&error)) << error;
    testfiles::ScratchDir scratch("cadensend_proftpd_keys");
    // The server's known_hosts file has one line per host key. Each round writes a single line to
    // a file of its own, so the client cannot fall back on the entry for the other key.
    std::istringstream lines(testfiles::ReadFile(server.KnownHosts()));
    std::string line;
    int seen = 0;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string name, type;
        fields >> name >> type;
        SCOPED_TRACE(type);
        testfiles::WriteFile(scratch.Path() / "one", line + "\n");
        TSftpClient client(nullptr);
        PointAt(client, server, scratch.Path() / "one");
        EXPECT_TRUE(client.Login()) << client.GetErrorMessage();
        // With both keys available on the server, the client has to end up with the type its only
        // entry names.
        EXPECT_EQ(client.GetHostKey().type, type);
        ++seen;
    }
    // Without this count, an empty known_hosts file would skip the loop and pass with no login
    // made.
    EXPECT_EQ(seen, 2);
    // An empty file is the opposite case: with no entry at all, the same server must be refused.
    testfiles::WriteFile(scratch.Path() / "none", "");
    TSftpClient stranger(nullptr);
    PointAt(stranger, server, scratch.Path() / "none");
    EXPECT_FALSE(stranger.Login());
    EXPECT_EQ(stranger.GetRequestError(), sftpErrorHostKey);
    EXPECT_NE(stranger.GetErrorMessage().find("is not trusted"), std::string::npos)
        << stranger.GetErrorMessage();
}

} // namespace
