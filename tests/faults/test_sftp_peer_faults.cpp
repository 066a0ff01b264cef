// ftpxfer --protocol sftp against peers that are not the SSH server it
// expects: one that speaks another protocol, one whose banner never ends, one
// whose key exchange is garbage, one that says nothing, and an SFTP server
// that drops the connection in the middle of the file. Each run ends in
// bounded time with its reason and leaves the local file as it was; the next
// run against a server that behaves moves the file whole.
#include "FaultRun.h"

#include "support/AsyncsshServer.h"
#include "support/ChildProcess.h"
#include "support/PlainSockets.h"
#include "support/ScratchDir.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <iostream>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <vector>

#ifndef FTPXFER_PATH
#error "FTPXFER_PATH must name ftpxfer"
#endif

namespace faults {
namespace {

// The same name serves as the remote file and as the local one, so after any run the scratch
// folder should list this single entry.
constexpr const char* kName = "job.bin";
// 1 MiB is well over the 200 * 1024 given to the server in the second test, so a connection that
// ends there leaves 843776 bytes unsent.
constexpr std::size_t kSize = 1024 * 1024;

// One connection on 127.0.0.1 played by `play` on a thread of its own; the
// thread ends when the client has closed or the peer is destroyed.
class RawPeer {
public:
    using TPlay = std::function<void(int fd, const std::atomic<bool>& stop)>;

    // Port 0 lets the kernel pick a free port, which getsockname then reads back. The socket is
    // listening before the constructor returns, so a client may connect at once, even if the
    // thread has not reached accept yet.
    explicit RawPeer(TPlay play) : listener_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address = plainsock::LoopbackAddress(0);
        ::bind(listener_.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_.Get(), 1);
        socklen_t length = sizeof address;
        ::getsockname(listener_.Get(), reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this, play] {
            pollfd entry{listener_.Get(), POLLIN, 0};
            // A poll in slices of 100 ms, instead of a blocking accept, lets the thread notice
            // stop_ when no client ever connects.
            while (!stop_ && ::poll(&entry, 1, 100) == 0) {
            }
            if (stop_)
                return;
            plainsock::UniqueFd connection(::accept4(listener_.Get(), nullptr, nullptr, SOCK_CLOEXEC));
            play(connection.Get(), stop_);
        });
    }
    // The flag has to be set before the join, or a peer still waiting for its client would keep
    // the destructor waiting too. The thread uses listener_ and stop_, so it must have ended
    // before the members go.
    ~RawPeer() {
        stop_ = true;
        thread_.join();
    }
    int Port() const { return port_; }

private:
    plainsock::UniqueFd listener_;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// True once the client has closed its end (or the peer is told to stop).
bool ClientGone(int fd, const std::atomic<bool>& stop, int waitMs) {
    // Readable can mean data or the end of the connection. Up to 512 bytes of data are read and
    // dropped; 0 or an error such as a reset counts as gone. The wait also paces the callers'
    // loops, which would otherwise spin.
    pollfd entry{fd, POLLIN, 0};
    if (::poll(&entry, 1, waitMs) > 0) {
        char byte[512];
        if (::recv(fd, byte, sizeof byte, MSG_DONTWAIT) <= 0)
            return true;
    }
    return stop.load();
}

// MSG_NOSIGNAL turns a write to a closed connection into an error return; the default SIGPIPE
// would end the whole test process. The result is dropped because the next ClientGone call sees
// the close.
void SendText(int fd, const std::string& text) {
    ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
}

struct PeerRow {
    const char* name;
    RawPeer::TPlay play;
    std::vector<std::string> options;
    std::vector<std::string> reasons;
    double boundSeconds;
};

// A peer gives up only when the client leaves or the row is over, so it is the client that has to
// end the run. The 4 s in the text expected of the silent peer is written out, while the time-out
// comes from kTimeoutSeconds; the two must agree.
std::vector<PeerRow> Rows() {
    return {
        {"NotSsh",
         [](int fd, const std::atomic<bool>& stop) {
             SendText(fd, "220 Welcome to the FTP server\r\n");
             while (!ClientGone(fd, stop, 100)) {
             }
         },
         {},
         {"does not speak SSH: it said \"220 Welcome to the FTP server\""},
         kTimeoutSeconds + 10.0},
        {"BannerThatNeverEnds",
         [](int fd, const std::atomic<bool>& stop) {
             // No line end ever follows, and one more byte goes out about every 100 ms. The
             // connection is therefore never quiet for long, and a limit on silence alone would
             // not end this run.
             SendText(fd, "SSH-2.0-");
             while (!ClientGone(fd, stop, 100))
                 SendText(fd, "x");
         },
         {"--speed-time", "3"},
         {"within 3 s", "banner"},
         15.0},
        {"KeyExchangeGarbage",
         [](int fd, const std::atomic<bool>& stop) {
             // A complete identification line takes the client past the banner, so the 4096 random
             // bytes are read as key exchange packets.
             SendText(fd, "SSH-2.0-OpenSSH_9.2\r\n");
             SendText(fd, testfiles::RandomBytes(4096, 3));
             while (!ClientGone(fd, stop, 100)) {
             }
         },
         {},
         {"SSH handshake", "Timeout"},
         kTimeoutSeconds + 10.0},
        {"Silent",
         [](int fd, const std::atomic<bool>& stop) {
             while (!ClientGone(fd, stop, 100)) {
             }
         },
         {},
         {"Timeout: nothing moved for 4 s during the SSH handshake (the server sent nothing)"},
         kTimeoutSeconds + 10.0},
    };
}

class SftpPeerFaults : public ::testing::Test {
protected:
    void SetUp() override {
        local_ = scratch_.Path() / kName;
        testfiles::WriteFile(local_, "the old version\n");
    }

    std::vector<std::string> Get(const std::string& port, const std::string& knownHosts,
                                 const std::vector<std::string>& options) const {
        // The password is not among the arguments; the callers pass it in the FTP_PASSWORD
        // environment variable. Row options come last, after the common ones.
        std::vector<std::string> argv = {FTPXFER_PATH,    "get",
                                         "--protocol",    "sftp",
                                         "--host",        "127.0.0.1",
                                         "--port",        port,
                                         "--user",        "cadensend",
                                         "--known-hosts", knownHosts,
                                         "--remote",      kName,
                                         "--local",       local_.string(),
                                         "--timeout",     std::to_string(kTimeoutSeconds)};
        argv.insert(argv.end(), options.begin(), options.end());
        return argv;
    }

    void ExpectLocalUntouched() const {
        EXPECT_EQ(testfiles::ReadFile(local_), "the old version\n");
        // The listing must match exactly, so nothing but the local file may be put into the
        // scratch folder.
        EXPECT_EQ(NamesIn(scratch_.Path()), std::vector<std::string>{kName}) << "a partial download left";
    }

    void ExpectTheNextRunWorks(AsyncsshServer& server) {
        testfiles::WriteFile(server.Root() / kName, testfiles::RandomBytes(kSize, 9));
        const ChildResult next =
            RunChild(Get(std::to_string(server.Port()), server.KnownHosts().string(), {}),
                     {"FTP_PASSWORD=" + server.Password()}, kHangGuard);
        ASSERT_EQ(next.exitCode, 0) << next.errorOutput;
        // Comparing inside EXPECT_TRUE keeps a megabyte of binary data out of the log on a
        // mismatch. The expected bytes are made again from the same arguments, which give the same
        // content.
        EXPECT_TRUE(testfiles::ReadFile(local_) == testfiles::RandomBytes(kSize, 9));
        EXPECT_EQ(NamesIn(scratch_.Path()), std::vector<std::string>{kName});
    }

    testfiles::ScratchDir scratch_{"cadensend_sftp_peers"};
    fs::path local_;
};

TEST_F(SftpPeerFaults, PeersThatAreNoSshServerFailTheRunWithTheReason) {
    // The file lies beside the scratch folder, not in it, because ExpectLocalUntouched accepts no
    // second name there. A folder "abc" gets "abc.hosts" next to it, which the test removes
    // itself.
    const fs::path knownHosts =
        scratch_.Path().parent_path() / (scratch_.Path().filename().string() + ".hosts");
    testfiles::WriteFile(knownHosts, "");
    for (const PeerRow& row : Rows()) {
        SCOPED_TRACE(row.name);
        // A new peer for each row; its destructor at the end of the loop body joins the thread
        // before the next row starts.
        RawPeer peer(row.play);
        const Clock::time_point started = Clock::now();
        const ChildResult run = RunChild(Get(std::to_string(peer.Port()), knownHosts.string(), row.options),
                                         {"FTP_PASSWORD=secret"}, kHangGuard);
        std::cout << "[ said     ] " << row.name << ": " << LastLine(run.errorOutput) << "\n";
        ExpectFailedInBound(run.exitCode, run.errorOutput, LastLine(run.errorOutput), SecondsSince(started),
                            row.boundSeconds, row.reasons);
        // The password given to the child must not show up in what it prints as an error.
        EXPECT_EQ(run.errorOutput.find("secret"), std::string::npos);
        ExpectLocalUntouched();
    }
    fs::remove(knownHosts);
    AsyncsshServer honest;
    std::string error;
    ASSERT_TRUE(honest.Start(&error)) << error;
    ExpectTheNextRunWorks(honest);
}

TEST_F(SftpPeerFaults, AServerThatClosesInTheMiddleOfTheFileKeepsTheOldOne) {
    AsyncsshServer server(200 * 1024);
    std::string error;
    ASSERT_TRUE(server.Start(&error)) << error;
    testfiles::WriteFile(server.Root() / kName, testfiles::RandomBytes(kSize, 4));
    const Clock::time_point started = Clock::now();
    const ChildResult run = RunChild(Get(std::to_string(server.Port()), server.KnownHosts().string(), {}),
                                     {"FTP_PASSWORD=" + server.Password()}, kHangGuard);
    std::cout << "[ said     ] " << LastLine(run.errorOutput) << "\n";
    ExpectFailedInBound(run.exitCode, run.errorOutput, LastLine(run.errorOutput), SecondsSince(started),
                        kTimeoutSeconds + 10.0, {"in the middle of the file"});
    ExpectLocalUntouched();
    // The second server has its own port and known-hosts file, and ExpectTheNextRunWorks takes
    // both from the object it is given.
    AsyncsshServer honest;
    ASSERT_TRUE(honest.Start(&error)) << error;
    ExpectTheNextRunWorks(honest);
}

} // namespace
} // namespace faults
