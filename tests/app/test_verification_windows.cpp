// The job's check of what arrived, through the windows: the status line and
// the history say which check was made, and a file that did not arrive
// whole is a failed run that leaves the old file where it was.
#include "AppFixture.h"

#include "support/FakeFtpServer.h"

#include <openssl/evp.h>

#include <cstdio>

using namespace apptest;
using ftptest::ConnectData;
using ftptest::Expect;
using ftptest::Send;
using ftptest::Step;

namespace {

using Script = std::vector<Step>;

// Copies the parts in order, so one part, such as the stored script below, can serve several rows.
Script Join(std::initializer_list<Script> parts) {
    Script all;
    for (const Script& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// The same bytes on each call, so the digest worked out in Rows() fits the file the test writes.
// The cast keeps the low eight bits: byte 1000 is 13000 + 1 = 13001, which leaves 201. The i / 977
// term shifts the pattern, which would otherwise repeat every 256 bytes.
std::string Payload() {
    std::string bytes(100000, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 13 + i / 977);
    return bytes;
}

std::string Sha256Hex(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    std::string hex;
    char two[3];
    for (unsigned int i = 0; i < length; ++i) {
        // Two digits even for small values, so 10 becomes "0a"; the third char of the buffer holds
        // the terminating null.
        std::snprintf(two, sizeof two, "%02x", digest[i]);
        hex += two;
    }
    return hex;
}

// An empty string makes the server refuse FEAT. Otherwise each feature line must start with a
// space and end in CRLF, since the text goes between the first and last line of the reply as it
// is.
Script LoggedIn(const std::string& features) {
    Script login = {Send("220 hi\r\n"),    Expect("USER user"), Send("331 pw\r\n"),
                    Expect("PASS secret"), Send("230 in\r\n"),  Expect("FEAT")};
    login.push_back(features.empty() ? Send("502 no\r\n")
                                     : Send("211-Features:\r\n" + features + "211 End\r\n"));
    login.push_back(Expect("TYPE I"));
    login.push_back(Send("200 ok\r\n"));
    return login;
}

// Rows that fail end with this too: a failed check must still leave a connection that logs out
// properly.
Script Quit() {
    return {Expect("QUIT"), Send("221 bye\r\n"), ftptest::WaitForClientClose()};
}

const std::string kOld = "the version from before\n";

struct Row {
    const char* name;
    bool upload;
    TVerification verify;
    Script script;
    // The exact status line. The test also derives from it whether the run counts as a success.
    std::string status;
};

// Keeps the scripts, with their 100000 bytes of payload, out of GoogleTest's messages.
void PrintTo(const Row& row, std::ostream* out) {
    *out << row.name;
}

std::vector<Row> Rows() {
    const std::string payload = Payload();
    const Script stored = {Expect("PORT *"),    Send("200 ok\r\n"), Expect("STOR f.bin"),
                           ConnectData(),       Send("150 go\r\n"), ftptest::ReceiveDataUntilClose(),
                           Send("226 done\r\n")};
    // Stops once the data connection is open, so that a row can add how much of the file is sent.
    const Script download = {Expect("PORT *"), Send("200 ok\r\n"), Expect("RETR f.bin"), Send("150 go\r\n"),
                             ConnectData()};
    // The server answers 226 even where the file is cut, so only the sizes reveal it: 32768 of
    // 100000 bytes by SIZE after the upload, 33333 counted against the SIZE asked before RETR.
    // With Hash, SIZE still comes first and HASH follows only if the size fits. A refused FEAT
    // does not keep the client from trying SIZE. With Off, the script goes from 226 straight to
    // QUIT although SIZE is offered.
    return {
        {"UploadStoredInPart", true, TVerification::Hash,
         Join({LoggedIn(""),
               {Expect("PORT *"), Send("200 ok\r\n"), Expect("STOR f.bin"), ConnectData(), Send("150 go\r\n"),
                ftptest::ReceiveDataBytes(32768), Send("226 done\r\n"), Expect("SIZE f.bin"),
                Send("213 32768\r\n")},
               Quit()}),
         "Upload failed: 426 Upload incomplete: the server has 32768 of 100000 bytes."},
        {"UploadVerifiedBySha256", true, TVerification::Hash,
         Join({LoggedIn(" SIZE\r\n HASH SHA-256*;MD5\r\n"),
               stored,
               {Expect("SIZE f.bin"), Send("213 100000\r\n"), Expect("HASH f.bin"),
                Send("213 SHA-256 0-99999 " + Sha256Hex(payload) + " f.bin\r\n")},
               Quit()}),
         "Upload completed. Verified by SHA-256."},
        {"UploadWithoutSize", true, TVerification::Hash,
         Join({LoggedIn(""), stored, {Expect("SIZE f.bin"), Send("502 SIZE not implemented\r\n")}, Quit()}),
         "Upload completed. Not verified: the server offers no SIZE."},
        {"UploadNotChecked", true, TVerification::Off, Join({LoggedIn(" SIZE\r\n"), stored, Quit()}),
         "Upload completed."},
        {"DownloadCut", false, TVerification::Size,
         Join({LoggedIn(""),
               {Expect("SIZE f.bin"), Send("213 100000\r\n")},
               download,
               {ftptest::SendData(payload.substr(0, 33333)), ftptest::CloseData(), Send("226 done\r\n")},
               Quit()}),
         "Download failed: 426 Transfer incomplete: 33333 of 100000 bytes received."},
        {"DownloadWhole", false, TVerification::Size,
         Join({LoggedIn(""),
               {Expect("SIZE f.bin"), Send("213 100000\r\n")},
               download,
               {ftptest::SendData(payload), ftptest::CloseData(), Send("226 done\r\n")},
               Quit()}),
         "Download completed. Verified by size."},
    };
}

class VerificationWindows : public AppFixture, public ::testing::WithParamInterface<Row> {};

TEST_P(VerificationWindows, TheStatusAndTheHistorySayWhatWasChecked) {
    const Row& row = GetParam();
    const std::string payload = Payload();
    // For an upload this is the file to send; for a download it is the old file, which a good run
    // replaces and a failed one must leave.
    WriteBytes(exeDir_ / "f.bin", row.upload ? payload : kOld);
    FillFields("127.0.0.1", "user", "secret", exeDir_, "f.bin", "f.bin");
    Form2->Verify = row.verify;
    ftptest::FakeFtpServer server(row.script);
    server.Start();
    Data->FTP->Port = std::to_string(server.Port());
    (row.upload ? Form1->Upload : Form1->Download)->setChecked(true);
    Form1->Upload_NOW_Button->click();
    EXPECT_EQ(Status(), row.status);
    EXPECT_TRUE(server.Finish());
    // The space and the full stop matter little to the eye but keep the match to the success
    // texts: "Upload incomplete: the server has" does not contain " completed.".
    const bool ok = row.status.find(" completed.") != std::string::npos;
    EXPECT_EQ(Form1->LastRunSucceeded(), ok);
    if (!row.upload) {
        // After the cut download the old text must be there, not the 33333 bytes that arrived.
        EXPECT_EQ(ReadBytes(exeDir_ / "f.bin"), ok ? payload : kOld);
    }
    const std::string history = ReadBytes(exeDir_ / "cadensend.log");
    // The result stands between tabs and the status ends the line, so the history must hold the
    // same words as the window, with nothing after them.
    EXPECT_NE(history.find((ok ? "\tok\t" : "\tfailed\t") + row.status + "\n"), std::string::npos) << history;
}

INSTANTIATE_TEST_SUITE_P(Rows, VerificationWindows, ::testing::ValuesIn(Rows()),
                         [](const ::testing::TestParamInfo<Row>& info) { return info.param.name; });

} // namespace
