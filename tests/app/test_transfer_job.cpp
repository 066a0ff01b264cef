// The transfer job's run without a window: the texts it reports, how it ends,
// and what it leaves for the next run, against a scripted server.
#include "AppFixture.h"

#include "support/FakeFtpServer.h"
#include "support/FtpScripts.h"

#include "support/PlainSockets.h"

#include "transferjob.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>

using namespace apptest;
using ftptest::Expect;
using ftptest::Send;

namespace {

// One row of the table: the server's script and what the run must report against it. The test
// compares statuses as a whole vector, so it must hold the complete sequence in order. For a
// failed row its last text is also the expected LastFailure().
struct JobRow {
    const char* name;
    std::vector<ftptest::Step> script;
    // When false, the login gets "host name", with a space in it, in place of the loopback address
    // and port. The run then fails on the host itself, which is why that row's script is empty.
    bool parsableHost;
    std::vector<std::string> statuses;
    // The value OnRunEnd must be given, and Succeeded() must return.
    bool moved;
};

// An active-mode upload that succeeds. The server reads until the client closes the data
// connection, since in FTP's stream mode that close marks the end of the file, and only then sends
// its 226.
std::vector<ftptest::Step> Upload() {
    using namespace ftptest;
    return Join({LoginScriptFeatRefused(),
                 {Expect("TYPE I"), Send("200 ok\r\n")},
                 PortOk(),
                 {Expect("STOR f.txt"), ConnectData(), Send("150 go\r\n"), ReceiveDataUntilClose(),
                  Send("226 done\r\n"), Expect("QUIT"), Send("221 bye\r\n"), WaitForClientClose()}});
}

// The refusal is followed by QUIT, so the client is expected to take its leave even from a server
// that did not let it in.
std::vector<ftptest::Step> LoginRefused() {
    using namespace ftptest;
    return {Send("220 hi\r\n"),
            Expect("USER user"),
            Send("331 pw\r\n"),
            Expect("PASS secret"),
            Send("530 Login incorrect.\r\n"),
            Expect("QUIT"),
            Send("221 bye\r\n"),
            WaitForClientClose()};
}

class TransferJobRun : public AppFixture {};

// The rows share Data->FTP but get a new server and a new TTransferJob each. A successful run and
// a refused login must therefore both leave the client fit for the next row.
TEST_F(TransferJobRun, ReportsItsTextsAndItsEndThroughItsCallbacksAlone) {
    const JobRow rows[] = {
        {"Uploaded", Upload(), true, {"Connecting...", "Uploading...", "Upload completed."}, true},
        {"LoginRefused",
         LoginRefused(),
         true,
         {"Connecting...", "User name or password incorrect. Upload aborted."},
         false},
        {"HostInvalid", {}, false, {"Connecting...", "Hostname invalid! Upload aborted."}, false},
    };
    WriteBytes(exeDir_ / "f.txt", "one version\r\n");
    // Taken before the first run and compared after the last one, to show that the texts go to
    // OnStatus and not to the window.
    const QString windowStatus = Form1->StatusBar->text();
    for (const JobRow& row : rows) {
        ftptest::FakeFtpServer server(row.script);
        server.Start();
        TJobSettings job;
        job.LocalDir = exeDir_.string() + "/";
        job.LocalFile = "f.txt";
        job.HostFile = "f.txt";
        // These settings hold the client to the commands in the script: PORT rather than a passive
        // command, no encryption, STOR straight to f.txt and nothing asked after the transfer.
        job.Passive = false;
        job.Encryption = TEncryption::Off;
        job.AtomicUpload = false;
        job.Verify = TVerification::Off;
        const TLogin login{row.parsableHost ? "127.0.0.1:" + std::to_string(server.Port()) : "host name",
                           "user", "secret"};
        TTransferJob transfer;
        std::vector<std::string> statuses;
        int ends = 0;
        // Starts as the opposite of the expected value, so a callback that is not made cannot
        // pass. For "Uploaded" it starts false and only OnRunEnd can turn it true.
        bool moved = !row.moved;
        transfer.OnStatus = [&](const std::string& text) { statuses.push_back(text); };
        transfer.OnRunEnd = [&](bool runMoved, const std::string&) {
            ++ends;
            moved = runMoved;
        };
        transfer.Run(*Data->FTP, job, login, true);

        // Run() has ended the job by the time it returns, so the results are read at once.
        // ErrorsOf() adds the server's side of a mismatch to the message.
        EXPECT_EQ(statuses, row.statuses) << row.name << ": " << ftptest::ErrorsOf(server);
        EXPECT_EQ(ends, 1) << row.name;
        EXPECT_EQ(moved, row.moved) << row.name;
        EXPECT_EQ(transfer.Succeeded(), row.moved) << row.name;
        EXPECT_EQ(transfer.LastFailure(), row.moved ? "" : row.statuses.back()) << row.name;
        EXPECT_FALSE(transfer.Running()) << row.name;
    }
    EXPECT_EQ(Form1->StatusBar->text(), windowStatus) << "the window is not told";
}

// A port that takes connections into its queue and no further: whether the
// run ever connected is seen afterwards.
class Listener {
public:
    // Port 0 lets the kernel choose, and getsockname() reads the choice back. If a step fails the
    // chain stops and port_ stays 0, which the test asserts against. SOCK_NONBLOCK is what lets
    // Connected() return at once.
    Listener() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)) {
        sockaddr_in address = plainsock::LoopbackAddress(0);
        socklen_t length = sizeof address;
        if (::bind(fd_.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::listen(fd_.Get(), 4) == 0 &&
            ::getsockname(fd_.Get(), reinterpret_cast<sockaddr*>(&address), &length) == 0)
            port_ = ntohs(address.sin_port);
    }
    std::uint16_t Port() const { return port_; }
    // EAGAIN means an empty queue, so nobody connected. Another error counts as connected, so that
    // a broken listener fails the test instead of passing it. A call takes a waiting connection
    // out of the queue, so ask once per listener.
    bool Connected() const {
        const plainsock::UniqueFd peer(::accept(fd_.Get(), nullptr, nullptr));
        return peer.Get() >= 0 || errno != EAGAIN;
    }

private:
    plainsock::UniqueFd fd_;
    std::uint16_t port_ = 0;
};

// An upload of a FIFO (which would wait for a writer), a device that never
// ends, a directory, or a link to a FIFO is refused before the run connects,
// over either protocol, as a failed run that says what the file is.
TEST_F(TransferJobRun, RefusesALocalFileThatIsNoRegularFileBeforeConnecting) {
    const fs::path fifo = exeDir_ / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Expected below to be named "a FIFO", so the check has to look at the link's target and not
    // at the link.
    fs::create_symlink(fifo, exeDir_ / "link");
    fs::create_directories(exeDir_ / "folder");
    struct Kind {
        std::string dir;
        std::string file;
        const char* kind;
    };
    // The slash at the end matters: the expected text joins dir and file with nothing between
    // them.
    const std::string here = exeDir_.string() + "/";
    const Kind kinds[] = {{here, "pipe", "a FIFO"},
                          {"/dev/", "zero", "a character device"},
                          {here, "folder", "a directory"},
                          {here, "link", "a FIFO"}};
    // Two protocols times four kinds make eight runs, each with a listener of its own, so a
    // connection made by one cannot be blamed on another.
    for (const TProtocol protocol : {TProtocol::Ftp, TProtocol::Sftp}) {
        for (const Kind& kind : kinds) {
            SCOPED_TRACE(kind.dir + kind.file + (protocol == TProtocol::Sftp ? " over SFTP" : " over FTP"));
            Listener server;
            ASSERT_NE(server.Port(), 0);
            TJobSettings job;
            job.Protocol = protocol;
            job.LocalDir = kind.dir;
            job.LocalFile = kind.file;
            job.HostFile = "f.txt";
            const TLogin login{"127.0.0.1:" + std::to_string(server.Port()), "user", "secret"};
            TTransferJob transfer;
            std::vector<std::string> statuses;
            int ends = 0;
            transfer.OnStatus = [&](const std::string& text) { statuses.push_back(text); };
            transfer.OnRunEnd = [&](bool moved, const std::string&) {
                ++ends;
                EXPECT_FALSE(moved);
            };
            if (protocol == TProtocol::Sftp)
                transfer.RunOverSftp(*Data->SFTP, job, login, true);
            else
                transfer.Run(*Data->FTP, job, login, true);

            const std::string text = "Upload failed: " + kind.dir + kind.file + " is not a regular file (" +
                                     kind.kind + "). Nothing was sent.";
            // A single text: not even "Connecting..." comes before the refusal.
            EXPECT_EQ(statuses, std::vector<std::string>{text});
            EXPECT_EQ(ends, 1);
            EXPECT_EQ(transfer.LastFailure(), text);
            // The kernel completes a connection into the listen queue without an accept(), so one
            // made during the run would still be found here.
            EXPECT_FALSE(server.Connected());
        }
    }
}

} // namespace
