// Uploads published whole: STOR under a temporary name, then RNFR and RNTO;
// the delete and second rename when the server will not rename over the real
// file; the clean-up of a failed upload. Transcripts against the scripted
// server.

#include "FtpTestLoop.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace ftptest;
using namespace ftploop;

namespace {

using Lines = std::vector<std::string>;

// Takes the left list by value, so a shared list such as stored is copied and stays unchanged
// while a case builds on it.
Lines operator+(Lines a, const Lines& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Content of the local file in each test. 100000 bytes give the abandon test something to cut
// short: it expects the server to have received fewer than this.
const std::string kBytes = testfiles::RandomBytes(100000, 3);

// Script for an upload up to the 150 reply. The caller passes what follows, both the reading of
// the data and the final reply, so the same opening serves an upload that ends in 226 and one that
// ends in 452.
std::vector<Step> StorTemp(std::vector<Step> reply) {
    return PortOk() +
           std::vector<Step>{Expect("STOR page.html.cadensend-part"), ConnectData(), Send("150 go\r\n")} +
           reply;
}
// The 226 comes after the client has closed the data connection, the usual order. The slow server
// case spells out its own steps because it reverses this.
const std::vector<Step> kStored = {ReceiveDataUntilClose(), Send("226 done\r\n")};

// Call it only after a login that succeeded: erasing two entries from a shorter list would be
// undefined behaviour. The ASSERT_TRUE on Login() ends the test before that can happen.
Lines AfterLogin(const FakeFtpServer& server) {
    Lines commands = server.Commands();
    commands.erase(commands.begin(), commands.begin() + 2);
    for (std::string& line : commands) {
        // rfind with position 0 is a starts-with test. The arguments of PORT carry an address and
        // a port that can differ from run to run, so "PORT h1,h2,h3,h4,p1,p2" is cut to "PORT" to
        // compare equal.
        if (line.rfind("PORT ", 0) == 0)
            line = "PORT";
    }
    return commands;
}

// Each case is a server script with the result it must lead to. Many steps match only the verb, as
// in "RNFR *", so it is the comparison with the commands list that checks which file name was
// sent.
TEST(AtomicUpload, EveryWayTheRenameCanGo) {
    struct Case {
        const char* name;
        std::vector<Step> steps; // after the login
        bool ok;
        // The reply that decided the failure, not the last one received. In the disk full case the
        // refused DELE answers 550 afterwards, yet the message stays "452 Disk full".
        std::string message;
        Lines commands;
    };
    // The four commands up to the first RNTO. Cases that go further append to them: a delete and a
    // second rename make seven.
    const Lines stored = {"PORT", "STOR page.html.cadensend-part", "RNFR page.html.cadensend-part",
                          "RNTO page.html"};
    // The rule behind the expected commands: after a failure the temporary file is deleted as long
    // as the real file has not been. Once DELE page.html has succeeded, the temporary file holds
    // the only copy and must stay. A refused STOR still leads to a DELE, while a refused PORT does
    // not, as no STOR was sent.
    const Case cases[] = {
        {"renamed at once",
         StorTemp(kStored) + std::vector<Step>{Expect("RNFR *"), Send("350 ready\r\n"), Expect("RNTO *"),
                                               Send("250 renamed\r\n")},
         true, "", stored},
        {"a slow server answers before it closes the data connection: one rename, in turn",
         StorTemp({ReceiveDataUntilEnd(2), Send("226 done\r\n"), CloseData()}) +
             std::vector<Step>{Expect("RNFR *"), Pause(100), Send("350 ready\r\n"), Expect("RNTO *"),
                               Send("250 renamed\r\n")},
         true, "", stored},
        {"the server will not rename over the file: delete it and rename again",
         StorTemp(kStored) + std::vector<Step>{Expect("RNFR *"), Send("350 ready\r\n"), Expect("RNTO *"),
                                               Send("553 File exists\r\n"), Expect("DELE page.html"),
                                               Send("250 deleted\r\n"), Expect("RNFR *"),
                                               Send("350 ready\r\n"), Expect("RNTO *"),
                                               Send("250 renamed\r\n")},
         true, "", stored + Lines{"DELE page.html", "RNFR page.html.cadensend-part", "RNTO page.html"}},
        {"the file cannot be deleted: the temporary file goes",
         StorTemp(kStored) + std::vector<Step>{Expect("RNFR *"), Send("350 ready\r\n"), Expect("RNTO *"),
                                               Send("553 File exists\r\n"), Expect("DELE page.html"),
                                               Send("550 Permission denied\r\n"), Expect("DELE *"),
                                               Send("250 deleted\r\n")},
         false, "550 Permission denied", stored + Lines{"DELE page.html", "DELE page.html.cadensend-part"}},
        {"the second rename fails too: the temporary file, now the only copy, stays",
         StorTemp(kStored) + std::vector<Step>{Expect("RNFR *"), Send("350 ready\r\n"), Expect("RNTO *"),
                                               Send("553 File exists\r\n"), Expect("DELE page.html"),
                                               Send("250 deleted\r\n"), Expect("RNFR *"),
                                               Send("350 ready\r\n"), Expect("RNTO *"),
                                               Send("553 Still no\r\n")},
         false, "553 Still no",
         stored + Lines{"DELE page.html", "RNFR page.html.cadensend-part", "RNTO page.html"}},
        {"RNFR refused: the temporary file goes",
         StorTemp(kStored) + std::vector<Step>{Expect("RNFR *"), Send("550 No such file\r\n"),
                                               Expect("DELE *"), Send("250 deleted\r\n")},
         false, "550 No such file",
         Lines{"PORT", "STOR page.html.cadensend-part", "RNFR page.html.cadensend-part",
               "DELE page.html.cadensend-part"}},
        {"the upload fails: its temporary file goes, and a refused delete changes nothing",
         StorTemp({ReceiveDataUntilClose(), Send("452 Disk full\r\n"), Expect("DELE *"),
                   Send("550 Cannot delete\r\n")}),
         false, "452 Disk full",
         Lines{"PORT", "STOR page.html.cadensend-part", "DELE page.html.cadensend-part"}},
        {"STOR refused before any byte",
         PortOk() + std::vector<Step>{Expect("STOR *"), Send("553 Not allowed\r\n"), Expect("DELE *"),
                                      Send("550 No such file\r\n")},
         false, "553 Not allowed",
         Lines{"PORT", "STOR page.html.cadensend-part", "DELE page.html.cadensend-part"}},
        {"PORT refused: nothing was written, nothing to delete",
         {Expect("PORT *"), Send("500 No\r\n")},
         false,
         "500 No",
         Lines{"PORT"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh directory for each case. It is declared before the client and the server, so it
        // is destroyed after them.
        const ScratchDir scratch;
        const std::string local = (scratch.Path() / "page.html").string();
        testfiles::WriteFile(local, kBytes);
        // The closing step keeps the script running until the client hangs up, which ties the end
        // of the script to AbortRequest below.
        FakeFtpServer server(LoginScript() + c.steps + std::vector<Step>{WaitForClientClose()});
        server.Start();
        TFtpClient client(nullptr);
        Recorder rec(client);
        Aim(client, server);
        client.AtomicUpload = true;
        client.HostFileName = "page.html";
        client.LocalFileName = local;
        // A failed ASSERT leaves the whole test, so the remaining cases do not run; a failed
        // EXPECT lets the loop go on.
        ASSERT_TRUE(client.Login()) << client.GetErrorMessage();
        EXPECT_EQ(client.Store(), c.ok);
        EXPECT_EQ(client.GetErrorMessage(), c.message);
        EXPECT_EQ(client.GetRequestError() == 0, c.ok);
        // Must come before Finish(): the script's last step waits for the client to close its
        // connection.
        client.AbortRequest();
        ASSERT_TRUE(server.Finish()) << ErrorsOf(server);
        EXPECT_EQ(AfterLogin(server), c.commands);
        if (c.ok) {
            // Compared inside EXPECT_TRUE so that a mismatch does not print 100000 bytes of binary
            // data.
            EXPECT_TRUE(server.DataReceived() == kBytes);
        }
    }
}

// Giving up an atomic upload cuts its data connection (a reset, never an
// orderly end) and deletes the temporary file on the control connection,
// whatever the server made of the cut; a server that does not answer holds
// the request for AbandonWaitMs only, and the file may then remain. Without
// the option AbandonRequest is AbortRequest: the connection closes at once.
TEST(AtomicUpload, AnAbandonedUploadDeletesItsTemporaryFile) {
    struct Case {
        const char* name;
        bool atomic;
        // What the server does once it has seen the data connection reset: its reply to the broken
        // STOR, then its answer to the DELE.
        std::vector<Step> afterReset;
        Lines commands;
        // False when the DELE is answered with 250 or with 550, where the file is gone either way.
        // True after a 450 or when no answer comes.
        bool tempMayRemain;
        // Whether the control connection survives the abandon. A refused delete does not close it;
        // a silent server does.
        bool controlOpen;
    };
    const Lines deleted = {"PORT", "STOR page.html.cadensend-part", "DELE page.html.cadensend-part"};
    // The DELE follows the server's reply to the transfer, be it 426 or 226. With a silent server
    // that reply does not come, so the commands end at STOR.
    const Case cases[] = {
        {"the server reports the broken upload",
         true,
         {Send("426 Connection reset\r\n"), Expect("DELE page.html.cadensend-part"), Send("250 deleted\r\n")},
         deleted,
         false,
         true},
        {"the server takes the cut data for a complete file",
         true,
         {Send("226 done\r\n"), Expect("DELE page.html.cadensend-part"), Send("250 deleted\r\n")},
         deleted,
         false,
         true},
        {"the temporary file is already gone",
         true,
         {Send("426 reset\r\n"), Expect("DELE page.html.cadensend-part"), Send("550 No such file\r\n")},
         deleted,
         false,
         true},
        {"the delete is refused: the file may remain",
         true,
         {Send("426 reset\r\n"), Expect("DELE page.html.cadensend-part"), Send("450 Busy\r\n")},
         deleted,
         true,
         true},
        {"the server falls silent",
         true,
         {Pause(6000)},
         {"PORT", "STOR page.html.cadensend-part"},
         true,
         false},
        {"not atomic", false, {}, {"PORT", "STOR page.html"}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ScratchDir scratch;
        const std::string local = (scratch.Path() / "page.html").string();
        testfiles::WriteFile(local, kBytes);
        const std::string stored = c.atomic ? "STOR page.html.cadensend-part" : "STOR page.html";
        FakeFtpServer server(
            LoginScript() + PortOk() +
            std::vector<Step>{Expect(stored), ConnectData(), Send("150 go\r\n"), ReceiveDataUntilReset()} +
            c.afterReset + std::vector<Step>{WaitForClientClose()});
        server.Start();
        TFtpClient client(nullptr);
        Recorder rec(client);
        Aim(client, server);
        client.Timeout = 60; // a hang guard; the abandon has its own bound
        client.AtomicUpload = c.atomic;
        client.HostFileName = "page.html";
        client.LocalFileName = local;
        // Abandons from inside Store(), while the transfer is running, which is why Store() itself
        // returns the outcome of the abandon.
        client.OnProgress = [&client](TObject*, std::int64_t, bool&) { client.AbandonRequest(); };
        ASSERT_TRUE(client.Login()) << client.GetErrorMessage();
        const std::uint32_t started = platform::GetTickCount();
        EXPECT_FALSE(client.Store());
        // Unsigned subtraction stays right if the tick counter wraps: from 0xFFFFFF00 to
        // 0x00000100 it gives 0x200, or 512 ms.
        const std::uint32_t took = platform::GetTickCount() - started;
        EXPECT_LT(took, 30000u) << "held by the time-out, not by the abandon's bound";
        // Code and text are the client's own and the same in each case, even where the server
        // answered 226 or nothing at all.
        EXPECT_EQ(client.GetRequestError(), 426);
        EXPECT_EQ(client.GetErrorMessage(), "426 Operation aborted.");
        EXPECT_EQ(client.AtomicTempMayRemain(), c.tempMayRemain);
        EXPECT_EQ(client.ControlOpen(), c.controlOpen);
        // The abandon is over by the time Store() returns, also when it ran into its time limit.
        EXPECT_FALSE(client.Abandoning());
        // Needed for the cases that leave the control connection open; otherwise the script would
        // go on waiting for the close.
        client.AbortRequest();
        ASSERT_TRUE(server.Finish()) << ErrorsOf(server);
        EXPECT_EQ(AfterLogin(server), c.commands);
        // Shows that the cut came in mid-transfer, also in the case where the server reports 226.
        EXPECT_LT(server.DataReceived().size(), kBytes.size());
    }
}

// Without the option nothing changes: STOR goes to the real name.
TEST(AtomicUpload, OffByDefault) {
    const ScratchDir scratch;
    const std::string local = (scratch.Path() / "page.html").string();
    testfiles::WriteFile(local, kBytes);
    // The name is given in full, without a wildcard, so a STOR with the temporary suffix does not
    // match.
    FakeFtpServer server(LoginScript() + PortOk() +
                         std::vector<Step>{Expect("STOR page.html"), ConnectData(), Send("150 go\r\n"),
                                           ReceiveDataUntilClose(), Send("226 done\r\n"),
                                           WaitForClientClose()});
    server.Start();
    TFtpClient client(nullptr);
    Aim(client, server);
    client.HostFileName = "page.html";
    client.LocalFileName = local;
    ASSERT_TRUE(client.Login());
    // The option is not assigned anywhere in this test, so this checks the default itself.
    EXPECT_FALSE(client.AtomicUpload);
    EXPECT_TRUE(client.Store()) << client.GetErrorMessage();
    client.AbortRequest();
    ASSERT_TRUE(server.Finish()) << ErrorsOf(server);
    // An exact list, so a stray RNFR, RNTO or DELE would fail it. The outer parentheses are
    // required: braces do not shield commas from the macro's argument splitting.
    EXPECT_EQ(AfterLogin(server), (Lines{"PORT", "STOR page.html"}));
}

} // namespace
