// Keyboard-interactive login against a real server (python3-asyncssh) that
// asks its questions the ways servers do: the password answers "Password:"
// alone, is tried before the password method, and never goes to a question
// that does not ask for it; the server's own log tells what came back.
#include "SftpClient.h"
#include "support/AsyncsshServer.h"
#include "support/ScratchDir.h"
#include "support/SftpClientFor.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One row is one server and one login. `tried` needs only to occur somewhere in the client's text,
// so it can stop before wording that may vary, while `logged` is compared with the server's log as
// a whole.
struct KeyboardCase {
    const char* name;
    std::vector<std::string> options;
    // False makes the test overwrite the password after PointAt; the other rows log in with what
    // PointAt has set.
    bool rightPassword;
    bool loggedIn;
    const char* tried; // a part of the tried methods, or of the error
    // Compared whole, so an empty string demands that the server logged no question at all.
    const char* logged;
};

TEST(SftpKeyboardInteractive, AnswersOnlyAQuestionForThePassword) {
    // The "code" row is the one where the login succeeds although the log says password-sent=no:
    // the question for a code is left unanswered and the password goes through the password method
    // instead. The rows with --no-password and an unsuitable question have no such second way, so
    // their login fails.
    const KeyboardCase cases[] = {
        {"asks the password",
         {"--kbdint", "password", "--no-password"},
         true,
         true,
         "the password by keyboard-interactive (accepted)",
         "prompts=1 password-sent=yes\n"},
        {"before the password method",
         {"--kbdint", "password"},
         true,
         true,
         "the password by keyboard-interactive (accepted)",
         "prompts=1 password-sent=yes\n"},
        {"no question at all",
         {"--kbdint", "none", "--no-password"},
         true,
         true,
         "keyboard-interactive (accepted without a question)",
         ""},
        {"wrong password",
         {"--kbdint", "password", "--no-password"},
         false,
         false,
         "tried the password by keyboard-interactive (refused). It takes: ",
         "prompts=1 password-sent=no\n"},
        {"a one-time code, then the password method",
         {"--kbdint", "code"},
         true,
         true,
         "keyboard-interactive (not answered: the server asked \"Verification code:\", not for the "
         "password), "
         "the password (accepted)",
         "prompts=1 password-sent=no\n"},
        {"two questions",
         {"--kbdint", "two", "--no-password"},
         true,
         false,
         "keyboard-interactive (not answered: the server asked 2 questions at once",
         "prompts=2 password-sent=no\n"},
        {"an echoed question",
         {"--kbdint", "echoed", "--no-password"},
         true,
         false,
         "would show the password as typed",
         "prompts=1 password-sent=no\n"},
    };
    testfiles::ScratchDir scratch("cadensend_kbdint");
    for (const KeyboardCase& row : cases) {
        SCOPED_TRACE(row.name);
        AsyncsshServer server(row.options);
        std::string error;
        ASSERT_TRUE(server.Start(&error)) << error;
        TSftpClient client(nullptr);
        PointAt(client, server);
        if (!row.rightPassword)
            client.PassWord = "not the password";
        const bool loggedIn = client.Login();
        EXPECT_EQ(loggedIn, row.loggedIn) << client.GetErrorMessage();
        // A login that succeeds has its methods in TriedMethods(), while a refused one carries
        // them inside the error text, so `tried` is looked up in a different place for each
        // outcome.
        const std::string text = loggedIn ? client.TriedMethods() : client.GetErrorMessage();
        EXPECT_NE(text.find(row.tried), std::string::npos) << text;
        EXPECT_EQ(server.KeyboardLog(), row.logged);
        if (loggedIn) {
            // The row's name is the file's content, so the comparison on the server's side shows
            // that this very session can transfer, not merely that the login returned true.
            testfiles::WriteFile(scratch.Path() / "note.txt", row.name);
            client.LocalFileName = (scratch.Path() / "note.txt").string();
            client.HostFileName = "note.txt";
            EXPECT_TRUE(client.Store()) << client.GetErrorMessage();
            EXPECT_EQ(testfiles::ReadFile(server.Root() / "note.txt"), row.name);
        } else {
            // A refused login must be reported as a login error and must leave no open connection
            // behind.
            EXPECT_EQ(client.GetRequestError(), sftpErrorLogin);
            EXPECT_FALSE(client.Connected());
        }
    }
}

} // namespace
