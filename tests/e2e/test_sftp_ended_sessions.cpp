// A server whose sessions run something else than SFTP and end at once (an
// account whose shell refuses it, a forced command that exits): the login
// ends in bounded time with a text that says what the session printed and
// how it ended, where OpenSSH's sftp says "Received message too long" or
// "Connection closed".
#include "SftpClient.h"
#include "support/SftpClientFor.h"
#include "support/SshdServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace {

TEST(SftpEndedSessions, ASessionThatEndsAtOnceSaysHow) {
    const struct {
        const char* name;
        const char* command;
        const char* said;
    } cases[] = {
        {"nologin, the account's shell, refuses", "internal-sftp-elsewhere",
         "The server did not start SFTP: the session printed \"This account is currently not available.\" "
         "and "
         "ended with exit status 1"},
        {"a forced command that exits", "internal-sftp -z",
         "The server ended the session before SFTP started, "
         "with exit status 1"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        SshdServer::Options options;
        options.forceCommand = row.command;
        SshdServer server(options);
        std::string error;
        ASSERT_TRUE(server.Start(&error)) << error;
        TSftpClient client(nullptr);
        PointAt(client, server);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(client.Login());
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
        EXPECT_EQ(client.GetErrorMessage(), row.said);
        EXPECT_FALSE(client.Connected());
        EXPECT_EQ(client.GetRequestError(), sftpErrorSubsystem);
    }
}

} // namespace
