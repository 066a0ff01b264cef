// FEAT after the login and the checks of a transfer against the scripted
// server: a download that brings fewer or more bytes than the server said,
// an upload the server stored in part, a size or checksum that disagrees,
// and the servers that offer no way of checking.

#include "FtpClient.h"
#include "FtpDigest.h"
#include "FtpFeatures.h"
#include "support/FakeFtpServer.h"
#include "support/FtpScripts.h"
#include "support/ScratchDir.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

using namespace ftptest;
namespace fs = std::filesystem;

namespace {

// Byte i is (i * 131 + i / 251 + 7) mod 256, so the content is the same on each call: 7, 138, 13
// and so on. The i / 251 term keeps one 256-byte block from equalling the next: byte 0 is 7 while
// byte 256 is 8. A block that was lost, repeated or swapped with its neighbour therefore shows
// when the files are compared.
std::string Pattern(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 131 + i / 251 + 7) & 0xFF);
    return bytes;
}

// Straight from OpenSSL, so that the client's own digest is what is tested.
std::string Sha256Hex(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    std::string hex;
    // Two hex digits and the terminating NUL that snprintf writes.
    char two[3];
    for (unsigned int i = 0; i < length; ++i) {
        // The width of two keeps a leading zero, so a byte of 10 becomes "0a" and a SHA-256 has 64
        // characters. The digits are lower case.
        std::snprintf(two, sizeof two, "%02x", digest[i]);
        hex += two;
    }
    return hex;
}

std::vector<Step> FeatReply(const std::string& features) {
    return {Expect("FEAT"), Send("211-Features:\r\n" + features + "211 End\r\n")};
}

// A refused FEAT leaves the client without a feature list, yet the upload scripts that use this
// still expect SIZE after the transfer: the client tries SIZE without having seen it offered.
const std::vector<Step> kNoFeat = {Expect("FEAT"), Send("502 FEAT not implemented\r\n")};
// Put in the download target beforehand and read back after a failed Fetch, to prove that the
// failure did not touch the file.
const std::string kOld = "the old version, which must survive";
// The scripted replies spell this number out, as in "213 100000", "(100000 bytes)" and the
// inclusive hash range "0-99999", and so do the expected messages. A change here has to be made in
// those strings too.
constexpr std::size_t kSize = 100000;

// Fixture that pairs one client with one scripted server and a directory of its own. SetUp makes
// the client, Serve starts the server and logs in, the test runs its transfer, and FinishServer
// ends both sides. Tests that go through a table call Fresh for each row, so no reply, file or
// setting carries over from the row before.
class VerifyTest : public ::testing::Test {
protected:
    void SetUp() override {
        scratch = std::make_unique<testfiles::ScratchDir>("ftp_verify");
        ASSERT_FALSE(scratch->Path().empty());
        dir = scratch->Path();
        // Fresh runs SetUp again on the same fixture object, so lines from the previous row would
        // still be here.
        trace.clear();
        client = std::make_unique<TFtpClient>(nullptr);
        // The handler writes into trace, which is declared after client and would be destroyed
        // before it. TearDown resets the client while trace is still alive.
        client->OnDisplay = [this](TObject*, std::string& line) { trace.push_back(line); };
        client->HostFileName = "f";
        client->LocalFileName = (dir / "local.bin").string();
        // The engine has both this and Verify switched off by default, so the fixture turns them
        // on. Whatever a test wants otherwise must be set after SetUp or Fresh, and for
        // AskFeatures before Serve, because FEAT goes out during the login.
        client->AskFeatures = true;
        client->Verify = ftpVerifyHash;
    }
    // Also runs in the middle of a test, through Fresh, so it has to cope with a client or server
    // that is already gone or was never made.
    void TearDown() override {
        // HasFailure covers the whole test so far: once one row of a table has failed, the traces
        // of the rows after it are printed as well.
        if (HasFailure()) {
            for (const std::string& line : trace)
                std::printf("  trace: %s\n", line.c_str());
        }
        // The client goes before the server is asked for its result, because the script ends by
        // waiting for the client to close the connection.
        client.reset();
        // There is no server when Serve was not reached, as on the first Fresh of a table. After
        // FinishServer there still is one, so Finish is then called a second time.
        if (server) {
            EXPECT_TRUE(server->Finish()) << ErrorsOf(*server);
        }
        server.reset();
        scratch.reset();
    }
    // Gives the test a new directory, client and script. Settings made on the old client, such as
    // AtomicUpload, HostDirName or OnProgress, are lost and must be made again.
    void Fresh() {
        TearDown();
        SetUp();
    }

    // Greeting, login, FEAT as given, then `steps`; the client logs in.
    void Serve(const std::vector<Step>& feat, const std::vector<Step>& steps) {
        // The closing wait is added here, so callers list only the steps between the login and the
        // end of the session. A command the client sends beyond those steps meets the wait instead
        // of a reply.
        server = std::make_unique<FakeFtpServer>(LoginScript("u", "p") + feat + steps +
                                                 std::vector<Step>{WaitForClientClose()});
        server->Start();
        client->HostName = "127.0.0.1";
        client->Port = std::to_string(server->Port());
        client->UserName = "u";
        client->PassWord = "p";
        // A failed ASSERT returns from Serve only; the calling test goes on with its next
        // statement.
        ASSERT_TRUE(client->Login()) << client->GetErrorMessage();
    }
    // Closes the client's side first, which lets the script's last step complete. The client is
    // null afterwards, so its message, verification and byte count must be read before this call.
    // The server object stays, and its list of commands can still be examined.
    void FinishServer() {
        client.reset();
        ASSERT_TRUE(server->Finish()) << ErrorsOf(*server);
    }
    // Bare names in a set, so the comparison does not depend on the order in which the directory
    // is read. A temporary file left by a transfer shows up as an extra name.
    std::set<std::string> Entries() const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir))
            names.insert(entry.path().filename().string());
        return names;
    }

    std::unique_ptr<testfiles::ScratchDir> scratch;
    fs::path dir;
    std::unique_ptr<FakeFtpServer> server;
    std::unique_ptr<TFtpClient> client;
    // What the client displayed, kept silent unless the test fails.
    std::vector<std::string> trace;
};

// ---- The parts ----

TEST(FtpFeatures, ParsesWhatTheServerOffers) {
    TFtpFeatures features;
    features.Parse({"211-Extensions supported:", " EPSV", " mlst size*;modify*;", " SIZE", " REST STREAM",
                    " HASH SHA-1;SHA-256*;MD5", " XCRC", " XMD5", " XSHA1", " XSHA256", " UTF8", "211 End"});
    EXPECT_TRUE(features.Answered());
    EXPECT_TRUE(features.Epsv());
    EXPECT_TRUE(features.Mlst());
    EXPECT_TRUE(features.Size());
    EXPECT_TRUE(features.RestStream());
    EXPECT_TRUE(features.Utf8());
    // The order of the server's list is kept, and the asterisk that marks the selected algorithm
    // is not part of the name.
    EXPECT_EQ(features.HashAlgorithms(), (std::vector<std::string>{"SHA-1", "SHA-256", "MD5"}));
    EXPECT_EQ(features.HashSelected(), "SHA-256");
    // Names are compared without regard to case.
    EXPECT_TRUE(features.HashOffers("sha-256"));
    EXPECT_FALSE(features.HashOffers("SHA-512"));
    EXPECT_TRUE(features.XCrc() && features.XMd5() && features.XSha1() && features.XSha256());

    // A line without its leading blank still names a feature; REST without
    // STREAM is not stream restart; the reply's own lines are not features.
    features.Parse({"211-UTF8 is not here", "SIZE", " REST", "211 SIZE"});
    EXPECT_TRUE(features.Size());
    EXPECT_FALSE(features.RestStream());
    // UTF8 was in the first list and now stands only in the opening "211-" line. False here shows
    // both that a new Parse drops the earlier results and that the opening line is skipped.
    EXPECT_FALSE(features.Utf8());
    EXPECT_FALSE(features.Hash());

    features.Clear();
    // After Clear the object no longer counts as answered, which sets it apart from a server that
    // replied but listed nothing of use.
    EXPECT_FALSE(features.Answered());
    EXPECT_FALSE(features.Size());
}

TEST(FtpDigest, KnownValuesInPieces) {
    struct Case {
        TFtpHashAlgorithm algorithm;
        const char* hex; // of "123456789"
    };
    for (const Case& c :
         {Case{TFtpHashAlgorithm::Sha256, "15e2b0d3c33891ebb0f1ef609ec419420c20e320ce94c65fbc8c3312448eb225"},
          Case{TFtpHashAlgorithm::Sha1, "f7c3bc1d808e04732adf679965ccc34ca7ae3441"},
          Case{TFtpHashAlgorithm::Md5, "25f9e794323b453885f5181f1b624d0b"},
          Case{TFtpHashAlgorithm::Crc32, "cbf43926"}}) {
        SCOPED_TRACE(HashAlgorithmName(c.algorithm));
        TFtpDigest digest;
        digest.Start(c.algorithm);
        // The nine characters go in as 4, 0 and 5 bytes. The result must equal the digest of the
        // whole, so the state has to carry over between calls and an empty piece must change
        // nothing.
        digest.Update("1234", 4);
        digest.Update("", 0);
        digest.Update("56789", 5);
        EXPECT_EQ(digest.FinishHex(), c.hex);
        // Finishing ends the calculation: the object falls back to None, and the next digest
        // begins with Start.
        EXPECT_EQ(digest.Algorithm(), TFtpHashAlgorithm::None);
    }
}

// ---- FEAT ----

TEST(FtpVerifyDefaults, OffInTheEngine) {
    // A client of its own, since the fixture's has both settings turned on.
    TFtpClient plain(nullptr);
    EXPECT_FALSE(plain.AskFeatures);
    EXPECT_EQ(plain.Verify, ftpVerifyOff);
}

TEST_F(VerifyTest, FeatAfterLoginAndOptsUtf8OnlyWhenOffered) {
    struct Case {
        const char* name;
        std::vector<Step> feat;
        // Whether the feature list names UTF8, not whether OPTS was accepted: the row with the 501
        // reply still expects true.
        bool utf8;
    };
    const std::vector<Case> cases = {
        {"UTF8 listed",
         FeatReply(" UTF8\r\n SIZE\r\n") + std::vector<Step>{Expect("OPTS UTF8 ON"), Send("200 UTF8 on\r\n")},
         true},
        // A refusal of OPTS is no failure of the login.
        {"UTF8 listed, OPTS refused",
         FeatReply(" UTF8\r\n") + std::vector<Step>{Expect("OPTS UTF8 ON"), Send("501 no\r\n")}, true},
        {"no UTF8", FeatReply(" SIZE\r\n"), false},
        {"FEAT refused", kNoFeat, false},
        {"FEAT unknown", {Expect("FEAT"), Send("500 What?\r\n")}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        // No steps follow the FEAT part, so in the rows without UTF8 an OPTS sent all the same
        // would meet a script that has no place for it.
        Serve(c.feat, {});
        // Stays empty even where the server answered FEAT or OPTS with 500, 501 or 502.
        EXPECT_EQ(client->GetErrorMessage(), "");
        EXPECT_EQ(client->GetFeatures().Utf8(), c.utf8);
        FinishServer();
    }
}

// A server that wants OPTS UTF8 ON refuses file commands without it; with
// FEAT asked, the client has sent it before the first of them.
TEST_F(VerifyTest, ServerThatRequiresOptsUtf8GetsItBeforeFileCommands) {
    // The go-ahead announces 2 bytes and "ab" is 2 bytes, which is enough for "verified by size"
    // without a SIZE command.
    const std::vector<Step> transfer = {
        Expect("PORT *"), Send("200 ok\r\n"), Expect("RETR f"), Send("150 go (2 bytes)\r\n"),
        ConnectData(),    SendData("ab"),     CloseData(),      Send("226 done\r\n")};
    Serve(FeatReply(" UTF8\r\n") +
              std::vector<Step>{Expect("OPTS UTF8 ON"), Send("200 Always in UTF8 mode.\r\n")},
          transfer);
    EXPECT_TRUE(client->Fetch()) << client->GetErrorMessage();
    EXPECT_EQ(client->GetVerification(), "verified by size");
    FinishServer();

    // Without FEAT the same server's refusal is the failure.
    Fresh();
    // Has to stand between Fresh, which makes a new client with FEAT switched on, and Serve, which
    // logs in.
    client->AskFeatures = false;
    Serve({},
          {Expect("PORT *"), Send("200 ok\r\n"), Expect("RETR f"), Send("550 Send OPTS UTF8 ON first.\r\n")});
    EXPECT_FALSE(client->Fetch());
    EXPECT_EQ(client->GetErrorMessage(), "550 Send OPTS UTF8 ON first.");
    FinishServer();
}

// ---- Downloads ----

TEST_F(VerifyTest, DownloadAgainstTheSizeTheServerGave) {
    const std::string whole = Pattern(kSize);
    struct Case {
        const char* name;
        const char* sizeReply; // null: no SIZE asked
        const char* goAhead;
        // The steps between the opening of the data connection and the 226 reply.
        std::vector<Step> data;
        bool ok;
        std::string message; // its start
        std::string verification;
    };
    // The short rows deliver 33333 of 100000 bytes, with the expected size coming once from SIZE
    // and once from the go-ahead. The long row offers 200000 bytes and leaves open how many the
    // client takes, so its message is given only up to the count. A refused SIZE or one without a
    // number leaves nothing to compare with, and the download then succeeds as not verified.
    const std::vector<Case> cases = {
        {"short after SIZE",
         "213 100000",
         "150 go",
         {SendData(whole.substr(0, 33333)), CloseData()},
         false,
         "426 Transfer incomplete: 33333 of 100000 bytes received",
         ""},
        {"short after (N bytes) in 150",
         nullptr,
         "150 Opening BINARY mode data connection for f (100000 bytes).",
         {SendData(whole.substr(0, 33333)), CloseData()},
         false,
         "426 Transfer incomplete: 33333 of 100000 bytes received",
         ""},
        // The go-ahead's count is about this transfer; an older SIZE is not.
        {"150 wins over SIZE",
         "213 5",
         "150 go (100000 bytes)",
         {SendData(whole), CloseData()},
         true,
         "",
         "verified by size"},
        {"long after SIZE",
         "213 100000",
         "150 go",
         {TrySendData(whole + whole)},
         false,
         "426 Transfer overrun: ",
         ""},
        {"whole after SIZE",
         "213 100000",
         "150 go",
         {SendData(whole), CloseData()},
         true,
         "",
         "verified by size"},
        {"SIZE refused",
         "550 Could not get file size.",
         "150 go",
         {SendData(whole), CloseData()},
         true,
         "",
         "not verified: the server gave no size"},
        {"SIZE without a number",
         "213 ",
         "150 go",
         {SendData(whole), CloseData()},
         true,
         "",
         "not verified: the server gave no size"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        testfiles::WriteFile(client->LocalFileName, kOld);
        std::vector<Step> steps;
        if (c.sizeReply != nullptr)
            steps = {Expect("SIZE f"), Send(std::string(c.sizeReply) + "\r\n")};
        steps = steps + std::vector<Step>{Expect("PORT *"), Send("200 ok\r\n"), Expect("RETR f"),
                                          Send(std::string(c.goAhead) + "\r\n"), ConnectData()};
        // The server says 226 in the short and long rows too, so its word alone must not make a
        // transfer succeed.
        Serve(kNoFeat, steps + c.data + std::vector<Step>{Send("226 done\r\n")});
        // Must follow the same condition as the SIZE step in the script, or client and server fall
        // out of step. The result is not checked, because some rows give no usable number on
        // purpose.
        if (c.sizeReply != nullptr)
            client->Size();
        EXPECT_EQ(client->Fetch(), c.ok) << client->GetErrorMessage();
        // Tests for a prefix: rfind from position 0 can match only at the start. An empty message
        // matches any text, so the rows that succeed are judged by Fetch, the file and the
        // verification text.
        EXPECT_EQ(client->GetErrorMessage().rfind(c.message, 0), 0u) << client->GetErrorMessage();
        EXPECT_EQ(testfiles::ReadFile(client->LocalFileName), c.ok ? whole : kOld);
        EXPECT_EQ(Entries(), std::set<std::string>{"local.bin"}); // no replacement left behind
        if (c.ok) {
            EXPECT_EQ(client->GetVerification(), c.verification);
        }
        // Tied to the row by its name, so renaming the row would silently drop this check. It
        // covers the end of the overrun message, after the count that is not fixed.
        if (std::string(c.name) == "long after SIZE") {
            EXPECT_NE(client->GetErrorMessage().find(" bytes received, 100000 expected"), std::string::npos)
                << client->GetErrorMessage();
        }
        FinishServer();
    }
}

// All of the data before the go-ahead that names its size: weighed at the end.
TEST_F(VerifyTest, DataThatCameBeforeTheAnnouncedSizeIsWeighedAtTheEnd) {
    testfiles::WriteFile(client->LocalFileName, kOld);
    Serve(kNoFeat,
          {Expect("PORT *"), Send("200 ok\r\n"), Expect("RETR f"), ConnectData(), SendData(Pattern(500)),
           CloseData(), Pause(200), Send("150 go (400 bytes)\r\n226 done\r\n")});
    EXPECT_FALSE(client->Fetch());
    // The count can be exact here, unlike in the table's overrun row: all 500 bytes arrived before
    // the limit of 400 was known.
    EXPECT_EQ(client->GetErrorMessage(), "426 Transfer overrun: 500 bytes received, 400 expected");
    EXPECT_EQ(testfiles::ReadFile(client->LocalFileName), kOld);
    FinishServer();
}

// The size of another file, or one from before a change of directory,
// says nothing of this one.
TEST_F(VerifyTest, SizeOfAnotherFileOrFolderIsNotUsed) {
    const std::string whole = Pattern(1000);
    Serve(kNoFeat,
          {Expect("SIZE g"), Send("213 5\r\n"), Expect("PORT *"), Send("200 ok\r\n"), Expect("RETR f"),
           Send("150 go\r\n"), ConnectData(), SendData(whole), CloseData(), Send("226 done\r\n")});
    // SIZE is asked for g and answered with 5, then the name goes back to f. Were the 5 used for
    // f, its 1000 bytes would count as an overrun and Fetch would fail.
    client->HostFileName = "g";
    ASSERT_TRUE(client->Size());
    client->HostFileName = "f";
    EXPECT_TRUE(client->Fetch()) << client->GetErrorMessage();
    EXPECT_EQ(client->GetVerification(), "not verified: the server gave no size");
    FinishServer();

    Fresh();
    // The file name is f throughout this time; only the directory changes between SIZE and RETR.
    // The remembered 5 must go with the change of directory, or the 1000 bytes would again be
    // refused.
    client->HostDirName = "d";
    Serve(kNoFeat, {Expect("SIZE f"), Send("213 5\r\n"), Expect("CWD d"), Send("250 ok\r\n"),
                    Expect("PORT *"), Send("200 ok\r\n"), Expect("RETR f"), Send("150 go\r\n"), ConnectData(),
                    SendData(whole), CloseData(), Send("226 done\r\n")});
    ASSERT_TRUE(client->Size());
    ASSERT_TRUE(client->ChangeDir());
    EXPECT_TRUE(client->Fetch()) << client->GetErrorMessage();
    FinishServer();
}

// ---- Uploads ----

TEST_F(VerifyTest, UploadAgainstWhatTheServerStored) {
    const std::string whole = Pattern(kSize);
    const std::string sha = Sha256Hex(whole);
    // A well-formed digest of other content, so the mismatch rows fail on the value and not on the
    // form of the reply.
    const std::string wrong = Sha256Hex("something else");
    // A server that reads the whole upload. The rows that use it differ only in what the server
    // says afterwards.
    const std::vector<Step> take = {ConnectData(), Send("150 go\r\n"), ReceiveDataUntilClose(),
                                    Send("226 done\r\n")};
    struct Case {
        const char* name;
        std::vector<Step> feat;
        std::vector<Step> transfer; // after STOR f
        // What the client asks after the 226. The order is fixed: SIZE first, then a checksum if
        // the server offers one.
        std::vector<Step> checks;
        bool ok;
        std::string message; // its start
        std::string verification;
        // The count afterwards and at the last progress step; -1: no more
        // than was sent, as far as the stack saw it taken.
        std::int64_t held;
    };
    // A smaller SIZE means an incomplete upload, a larger one a mismatch. OPTS HASH is sent only
    // where the asterisk is on another algorithm: "SHA-256*" leads straight to HASH,
    // "SHA-1*;SHA-256" needs OPTS first. A refused HASH or OPTS falls back to the result by size,
    // while XSHA256 can verify the file even when SIZE was refused. A checksum that differs fails
    // the upload although the size was right.
    const std::vector<Case> cases = {
        {"reads part and says 226",
         kNoFeat,
         {ConnectData(), Send("150 go\r\n"), ReceiveDataBytes(32768), Send("226 done\r\n")},
         {Expect("SIZE f"), Send("213 32768\r\n")},
         false,
         "426 Upload incomplete: the server has 32768 of 100000 bytes",
         "",
         32768},
        {"150 and 226 at once, never reads",
         kNoFeat,
         {ConnectData(), Send("150 go\r\n226 done\r\n")},
         {Expect("SIZE f"), Send("213 0\r\n")},
         false,
         "426 Upload incomplete: the server has 0 of 100000 bytes",
         "",
         0},
        {"reads all, SIZE smaller",
         kNoFeat,
         take,
         {Expect("SIZE f"), Send("213 60000\r\n")},
         false,
         "426 Upload incomplete: the server has 60000 of 100000 bytes",
         "",
         60000},
        {"SIZE that lies",
         kNoFeat,
         take,
         {Expect("SIZE f"), Send("213 200000\r\n")},
         false,
         "426 Upload size mismatch: the server has 200000 bytes, 100000 were sent",
         "",
         -1},
        {"SIZE matches",
         kNoFeat,
         take,
         {Expect("SIZE f"), Send("213 100000\r\n")},
         true,
         "",
         "verified by size",
         kSize},
        {"SIZE refused",
         kNoFeat,
         take,
         {Expect("SIZE f"), Send("502 SIZE not implemented\r\n")},
         true,
         "",
         "not verified: the server offers no SIZE",
         kSize},
        {"HASH selected already, matches",
         FeatReply(" SIZE\r\n HASH SHA-1;SHA-256*;MD5\r\n"),
         take,
         {Expect("SIZE f"), Send("213 100000\r\n"), Expect("HASH f"),
          Send("213 SHA-256 0-99999 " + sha + " f\r\n")},
         true,
         "",
         "verified by SHA-256",
         kSize},
        {"HASH selected by OPTS, matches",
         FeatReply(" HASH SHA-1*;SHA-256;MD5\r\n"),
         take,
         {Expect("SIZE f"), Send("213 100000\r\n"), Expect("OPTS HASH SHA-256"), Send("200 SHA-256\r\n"),
          Expect("HASH f"), Send("213 SHA-256 0-99999 " + sha + " f\r\n")},
         true,
         "",
         "verified by SHA-256",
         kSize},
        {"HASH mismatch",
         FeatReply(" HASH SHA-256*\r\n"),
         take,
         {Expect("SIZE f"), Send("213 100000\r\n"), Expect("HASH f"),
          Send("213 SHA-256 0-99999 " + wrong + " f\r\n")},
         false,
         "426 Upload damaged: the server's SHA-256 differs from the file sent",
         "",
         -1},
        {"HASH refused: the size stands",
         FeatReply(" HASH SHA-256*\r\n"),
         take,
         {Expect("SIZE f"), Send("213 100000\r\n"), Expect("HASH f"), Send("550 busy\r\n")},
         true,
         "",
         "verified by size",
         kSize},
        {"OPTS HASH refused: no HASH",
         FeatReply(" HASH MD5*;SHA-256\r\n"),
         take,
         {Expect("SIZE f"), Send("213 100000\r\n"), Expect("OPTS HASH SHA-256"), Send("501 no\r\n")},
         true,
         "",
         "verified by size",
         kSize},
        {"XSHA256 without SIZE",
         FeatReply(" XSHA256\r\n XMD5\r\n"),
         take,
         {Expect("SIZE f"), Send("500 no\r\n"), Expect("XSHA256 f"), Send("250 " + sha + "\r\n")},
         true,
         "",
         "verified by SHA-256",
         kSize},
        {"XSHA256 mismatch",
         FeatReply(" XSHA256\r\n"),
         take,
         {Expect("SIZE f"), Send("213 100000\r\n"), Expect("XSHA256 f"), Send("250 " + wrong + "\r\n")},
         false,
         "426 Upload damaged: ",
         "",
         -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        // Starts at -1, which equals no expected count, so a transfer that reports no progress at
        // all fails the comparison below.
        std::int64_t reported = -1;
        // Holds a reference to a variable of this loop pass. FinishServer destroys the client
        // before the pass ends, so the handler does not outlive it.
        client->OnProgress = [&](TObject*, std::int64_t count, bool&) { reported = count; };
        testfiles::WriteFile(client->LocalFileName, whole);
        Serve(c.feat, std::vector<Step>{Expect("PORT *"), Send("200 ok\r\n"), Expect("STOR f")} + c.transfer +
                          c.checks);
        EXPECT_EQ(client->Store(), c.ok) << client->GetErrorMessage();
        EXPECT_EQ(client->GetErrorMessage().rfind(c.message, 0), 0u) << client->GetErrorMessage();
        if (c.ok) {
            EXPECT_EQ(client->GetVerification(), c.verification);
        }
        if (c.held >= 0) {
            // The count follows what the server holds, not what was sent: in the row with "213
            // 60000" all 100000 bytes went out, yet 60000 is expected here and in the last
            // progress step.
            EXPECT_EQ(client->GetTransferredBytes(), c.held);
            EXPECT_EQ(reported, c.held) << "at the last progress step";
        } else {
            // Even when the server claims 200000 bytes, the count must not rise above what the
            // file has.
            EXPECT_LE(client->GetTransferredBytes(), static_cast<std::int64_t>(kSize));
        }
        FinishServer();
    }
}

TEST_F(VerifyTest, SizeModeAsksForNoChecksum) {
    const std::string whole = Pattern(5000);
    client->Verify = ftpVerifySize;
    testfiles::WriteFile(client->LocalFileName, whole);
    // The server offers both ways to a SHA-256, so a missing checksum request is due to the
    // client's mode and not to the server.
    Serve(FeatReply(" HASH SHA-256*\r\n XSHA256\r\n"),
          {Expect("PORT *"), Send("200 ok\r\n"), Expect("STOR f"), ConnectData(), Send("150 go\r\n"),
           ReceiveDataUntilClose(), Send("226 done\r\n"), Expect("SIZE f"), Send("213 5000\r\n"),
           Expect("QUIT"), Send("221 bye\r\n")});
    EXPECT_TRUE(client->Store()) << client->GetErrorMessage();
    EXPECT_EQ(client->GetVerification(), "verified by size");
    EXPECT_TRUE(client->Logout()); // the next line the server reads is QUIT, not HASH
    FinishServer();
}

// In atomic mode the checks come before the rename: a mismatch leaves the
// real file alone and deletes the temporary one.
TEST_F(VerifyTest, AtomicMismatchLeavesTargetAndDeletesTemporaryFile) {
    const std::string whole = Pattern(kSize);
    client->AtomicUpload = true;
    testfiles::WriteFile(client->LocalFileName, whole);
    // The upload, the SIZE check and the deletion all use the temporary name. The server takes
    // 32768 of 100000 bytes, so the client must go on to DELE and never name f itself.
    Serve(kNoFeat, {Expect("PORT *"), Send("200 ok\r\n"), Expect("STOR f.cadensend-part"), ConnectData(),
                    Send("150 go\r\n"), ReceiveDataBytes(32768), Send("226 done\r\n"),
                    Expect("SIZE f.cadensend-part"), Send("213 32768\r\n"), Expect("DELE f.cadensend-part"),
                    Send("250 deleted\r\n"), Expect("QUIT"), Send("221 bye\r\n")});
    EXPECT_FALSE(client->Store());
    EXPECT_EQ(client->GetErrorMessage(), "426 Upload incomplete: the server has 32768 of 100000 bytes");
    client->Logout();
    FinishServer();
    // Read after FinishServer, when the session is over and the list is complete. Neither half of
    // a rename may be in it.
    for (const std::string& command : server->Commands())
        EXPECT_TRUE(command.rfind("RNFR", 0) != 0 && command.rfind("RNTO", 0) != 0) << command;

    // A match renames as before.
    Fresh();
    // Set again because Fresh replaced the client.
    client->AtomicUpload = true;
    testfiles::WriteFile(client->LocalFileName, whole);
    // The rename starts only after SIZE has confirmed 100000 bytes under the temporary name, and
    // RNTO follows the 350 reply to RNFR.
    Serve(kNoFeat, {Expect("PORT *"), Send("200 ok\r\n"), Expect("STOR f.cadensend-part"), ConnectData(),
                    Send("150 go\r\n"), ReceiveDataUntilClose(), Send("226 done\r\n"),
                    Expect("SIZE f.cadensend-part"), Send("213 100000\r\n"), Expect("RNFR f.cadensend-part"),
                    Send("350 ok\r\n"), Expect("RNTO f"), Send("250 ok\r\n")});
    EXPECT_TRUE(client->Store()) << client->GetErrorMessage();
    EXPECT_EQ(client->GetVerification(), "verified by size");
    FinishServer();
}

} // namespace
