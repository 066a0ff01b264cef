// The host dialog's encryption choice as the server sees it: AUTH TLS asked
// for unless the user chose plain FTP, a refusal taken as plain text only
// when TLS is wanted just if available, and ended when it is required.
#include "AppFixture.h"

#include "support/FakeFtpServer.h"

#include <QRadioButton>

using namespace apptest;
using ftptest::Expect;
using ftptest::Send;
using ftptest::Step;

namespace {

using Script = std::vector<Step>;

// The script sets TYPE I, so the line end must arrive as it is here.
const std::string kPayload = "the page\r\n";

// a is a copy that grows and is returned, so the shared lists stay as they are. Callers name the
// type, as in Plus<Step>, since it cannot be worked out from a braced list.
template <class T> std::vector<T> Plus(std::vector<T> a, const std::vector<T>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The server's side of a whole session from USER on; the greeting is left out so that a row can
// put an AUTH TLS exchange between the two. FEAT is answered with 502, so the client learns of no
// extensions. The server opens the data connection itself, as PORT asks for.
Script LoginAndUpload() {
    return {Expect("USER user"),   Send("331 pw\r\n"),
            Expect("PASS secret"), Send("230 in\r\n"),
            Expect("FEAT"),        Send("502 no\r\n"),
            Expect("TYPE I"),      Send("200 ok\r\n"),
            Expect("PORT *"),      Send("200 ok\r\n"),
            Expect("STOR f.txt"),  ftptest::ConnectData(),
            Send("150 go\r\n"),    ftptest::ReceiveDataUntilClose(),
            Send("226 done\r\n"),  Expect("QUIT"),
            Send("221 bye\r\n"),   ftptest::WaitForClientClose()};
}

struct ChoiceRow {
    const char* name;
    // A pointer to the member and not to the button, because the rows are made before any window
    // exists; the test applies it to Form2 once that is there.
    QRadioButton* TForm2::*radio;
    Script script;
    std::string status;
    std::vector<std::string> commands;
    std::string stored; // what reaches the server's data connection
};

// The test library prints a parameter through this; without it a failing row would show up as raw
// bytes.
void PrintTo(const ChoiceRow& row, std::ostream* out) {
    *out << row.name;
}

const std::vector<std::string> kPlainCommands = {"USER user", "PASS secret", "FEAT", "TYPE I",
                                                 "PORT *",    "STOR f.txt",  "QUIT"};

// The three rows differ in how they meet a refusal of AUTH TLS. Plain FTP never asks. If
// available, the 500 is followed by a normal login, and the status must say that nothing was
// encrypted. Required goes from the 534 straight to QUIT, so neither USER nor PASS is sent and the
// data received is empty.
std::vector<ChoiceRow> Rows() {
    return {
        {"PlainFtpAsksForNoTls", &TForm2::TlsOff, Plus<Step>({Send("220 hi\r\n")}, LoginAndUpload()),
         "Upload completed.", kPlainCommands, kPayload},
        {"IfAvailableGoesOnInPlainTextWhenRefused", &TForm2::TlsOptional,
         Plus<Step>({Send("220 hi\r\n"), Expect("AUTH TLS"), Send("500 AUTH not understood\r\n")},
                    LoginAndUpload()),
         "Upload completed (not encrypted: the server does not offer TLS).",
         Plus<std::string>({"AUTH TLS"}, kPlainCommands), kPayload},
        {"RequiredEndsAtTheRefusal",
         &TForm2::TlsRequired,
         {Send("220 hi\r\n"), Expect("AUTH TLS"), Send("534 Policy forbids TLS here\r\n"), Expect("QUIT"),
          Send("221 bye\r\n"), ftptest::WaitForClientClose()},
         "Connection failed: 534 The server does not offer TLS (534 Policy forbids TLS here). Upload "
         "aborted.",
         {"AUTH TLS", "QUIT"},
         ""},
    };
}

class EncryptionChoice : public AppFixture, public ::testing::WithParamInterface<ChoiceRow> {};

TEST_P(EncryptionChoice, ReachesTheServer) {
    const ChoiceRow& row = GetParam();
    WriteBytes(exeDir_ / "f.txt", kPayload);
    FillFields("127.0.0.1", "user", "secret", exeDir_, "f.txt", "f.txt");
    (Form2->*row.radio)->setChecked(true);
    // Active mode makes the client send PORT, as the script expects; without the atomic upload,
    // STOR names f.txt itself and no rename follows.
    Form2->Passive->setChecked(false);
    Form2->AtomicUpload->setChecked(false);
    ftptest::FakeFtpServer server(row.script);
    server.Start();
    // Set after Start, when the server has its port.
    Data->FTP->Port = std::to_string(server.Port());

    Form1->Upload_NOW_Button->click();
    EXPECT_EQ(Status(), row.status);
    // Finish comes before the records are read: it waits for the script to end, so the lists below
    // are complete.
    ASSERT_TRUE(server.Finish());
    std::vector<std::string> commands = server.Commands();
    // The arguments of PORT hold the address and a port that changes with each run, so they are
    // replaced by the star used in the expected lists.
    for (std::string& command : commands)
        if (command.rfind("PORT ", 0) == 0)
            command = "PORT *";
    EXPECT_EQ(commands, row.commands);
    EXPECT_EQ(server.DataReceived(), row.stored);
}

INSTANTIATE_TEST_SUITE_P(Rows, EncryptionChoice, ::testing::ValuesIn(Rows()),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
