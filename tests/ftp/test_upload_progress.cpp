// An upload's count is what the server has taken, not what the stack took
// from the client: against a server that reads slowly, with a send buffer
// that holds the whole file, the count follows the server's reading, keeps
// moving while nothing more is sent, and after a cut stays at what arrived.
#include "FtpClient.h"
#include "SocketApi.h"
#include "TickCount.h"
#include "support/FakeFtpServer.h"
#include "support/FtpScripts.h"
#include "support/ScratchDir.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

using namespace ftptest;

namespace {

constexpr std::size_t kFileSize = 1u << 20;
// The server reads this much, then pauses: about 320 kB/s, some three seconds
// for the file.
constexpr std::size_t kServerPiece = 16 * 1024;
constexpr int kServerPauseMs = 50;
// What the server's stack may hold beyond what the server has read.
constexpr std::int64_t kServerWindow = 512 * 1024;
// What the server may have read while its stack still delayed the
// acknowledgement: a segment or two of loopback's.
constexpr std::int64_t kAckLag = 128 * 1024;

struct Sample {
    std::uint32_t tick;
    std::int64_t count;  // as OnProgress reports it
    std::int64_t queued; // handed to the data socket
};

class UploadProgress : public ::testing::Test {
protected:
    void SetUp() override {
        scratch_ = std::make_unique<testfiles::ScratchDir>("upload_progress");
        ASSERT_FALSE(scratch_->Path().empty());
        bytes_ = testfiles::RandomBytes(kFileSize, 3);
        testfiles::WriteFile(scratch_->Path() / "local.bin", bytes_);
        client_.HostFileName = "f";
        client_.LocalFileName = (scratch_->Path() / "local.bin").string();
        client_.Timeout = 30;
        client_.OnProgress = [this](TObject*, std::int64_t count, bool& abort) {
            // The whole file fits into the stack at once: the send steps
            // alone would reach its end long before the server.
            TWSocket* data = client_.GetTransferSocket();
            if (!widened_ && data->GetState() == wsConnected) {
                const int size = 4 << 20;
                widened_ = platform::setsockopt(data->GetSocketHandle(), SOL_SOCKET, SO_SNDBUF, &size,
                                                sizeof size) == 0;
            }
            samples_.push_back({platform::GetTickCount(), count, client_.GetQueuedBytes()});
            abort = abortAt_ > 0 && count >= abortAt_;
        };
    }

    void Serve(const std::vector<Step>& transfer) {
        server_ = std::make_unique<FakeFtpServer>(LoginScript("u", "p") + PortOk() + transfer +
                                                  std::vector<Step>{WaitForClientClose()});
        server_->Start();
        client_.HostName = "127.0.0.1";
        client_.Port = std::to_string(server_->Port());
        client_.UserName = "u";
        client_.PassWord = "p";
        ASSERT_TRUE(client_.Login()) << client_.GetErrorMessage();
    }

    void TearDown() override {
        if (client_.ControlOpen())
            client_.AbortRequest();
        if (server_) {
            EXPECT_TRUE(server_->Finish()) << ErrorsOf(*server_);
        }
    }

    // The first sample at which the whole file had been handed to the socket.
    std::size_t AllQueued() const {
        for (std::size_t i = 0; i < samples_.size(); ++i)
            if (samples_[i].queued == static_cast<std::int64_t>(kFileSize))
                return i;
        return samples_.size();
    }

    std::unique_ptr<testfiles::ScratchDir> scratch_;
    std::string bytes_;
    TFtpClient client_{nullptr};
    std::unique_ptr<FakeFtpServer> server_;
    std::vector<Sample> samples_;
    bool widened_ = false;
    std::int64_t abortAt_ = 0;
};

TEST_F(UploadProgress, FollowsTheServersReadingAndKeepsMovingWhileTheQueueDrains) {
    Serve({Expect("STOR f"), ConnectData(), Send("150 go\r\n"),
           ReceiveDataSlowly(kServerPiece, kServerPauseMs), Send("226 done\r\n")});
    ASSERT_TRUE(client_.Store()) << client_.GetErrorMessage();
    ASSERT_TRUE(widened_);
    ASSERT_FALSE(samples_.empty());

    const std::size_t allQueued = AllQueued();
    ASSERT_LT(allQueued, samples_.size());
    EXPECT_LT(samples_[allQueued].count, static_cast<std::int64_t>(kFileSize / 2))
        << "the whole file was handed to the socket with the server far behind";
    // No count runs ahead of the server's reading: it reads a piece, then
    // pauses, from about the first sample on.
    for (const Sample& s : samples_) {
        const std::int64_t elapsed = static_cast<std::int32_t>(s.tick - samples_.front().tick);
        const std::int64_t read = (elapsed / kServerPauseMs + 2) * static_cast<std::int64_t>(kServerPiece);
        if (s.count > read + kServerWindow) {
            ADD_FAILURE() << s.count << " bytes counted after " << elapsed << " ms";
            break;
        }
    }
    int moves = 0;
    for (std::size_t i = 1; i < samples_.size(); ++i) {
        EXPECT_GE(samples_[i].count, samples_[i - 1].count);
        moves += i > allQueued && samples_[i].count > samples_[i - 1].count ? 1 : 0;
    }
    EXPECT_GE(moves, 3) << "the count stood still while the queue drained";
    EXPECT_EQ(samples_.back().count, static_cast<std::int64_t>(kFileSize));
    EXPECT_EQ(client_.GetTransferredBytes(), static_cast<std::int64_t>(kFileSize));
    EXPECT_TRUE(server_->DataReceived() == bytes_);
}

// Cut off from a progress step: the count is what the server's stack had
// acknowledged, at least what the server read and far from the queued count.
TEST_F(UploadProgress, AnUploadCutShortCountsWhatTheServerTook) {
    abortAt_ = 256 * 1024;
    Serve({Expect("STOR f"), ConnectData(), Send("150 go\r\n"),
           ReceiveDataSlowlyUntilReset(kServerPiece, kServerPauseMs),
           Send("426 Connection closed; transfer aborted.\r\n")});
    EXPECT_FALSE(client_.Store());
    client_.AbortRequest();
    ASSERT_TRUE(server_->Finish()) << ErrorsOf(*server_);
    const auto received = static_cast<std::int64_t>(server_->DataReceived().size());
    std::printf("[ measured ] queued %lld, counted %lld, the server read %lld\n",
                static_cast<long long>(client_.GetQueuedBytes()),
                static_cast<long long>(client_.GetTransferredBytes()), static_cast<long long>(received));
    EXPECT_GE(client_.GetTransferredBytes(), abortAt_);
    EXPECT_GE(client_.GetTransferredBytes(), received - kAckLag);
    EXPECT_LE(client_.GetTransferredBytes(), received + kServerWindow);
    EXPECT_LT(client_.GetTransferredBytes(), client_.GetQueuedBytes());
    server_.reset();
}

} // namespace
