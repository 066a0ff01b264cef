// The client's reply reader against arbitrary control-connection bytes,
// delivered in the read splits the input chooses.
//
// Input: byte 0 holds flags (bit 0: end with a reset instead of a close;
// bit 1: only connect, instead of logging in), byte 1 % 8 is the count K of
// chunk-size bytes that follow (size b + 1, or 4096 for 255, used in turn
// for the first 200 chunks),
// and the rest is what the server sends. Whenever the client is idle and
// still connected, the next of PWD, SYST, SIZE, CWD and QUIT is started.
//
// Each chunk goes out only after the client has read the one before, so the
// reader really sees those splits. Invariants: no sanitizer report; every
// started request is reported exactly once; the client ends closed and idle
// (or between steps); it never reports more successes than the bytes hold
// positive final replies (a login needs two: the greeting and the 230; QUIT
// none, as the server's close also ends it well); no
// descriptor outlives the run.
#include "FtpCli.h"
#include "FuzzChecks.h"
#include "FuzzLoop.h"
#include "LoopbackPeer.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

struct Input {
    bool endWithReset = false;
    bool connectOnly = false;
    std::vector<std::size_t> chunkSizes;
    std::string replies;
};

Input Decode(const std::uint8_t* data, std::size_t size) {
    Input input;
    std::size_t pos = 0;
    if (pos < size) {
        input.endWithReset = (data[pos] & 1) != 0;
        input.connectOnly = (data[pos] & 2) != 0;
        ++pos;
    }
    const std::size_t count = pos < size ? data[pos++] % 8 : 0;
    for (std::size_t i = 0; i < count && pos < size; ++i, ++pos)
        input.chunkSizes.push_back(data[pos] == 255 ? 4096 : data[pos] + 1u);
    if (input.chunkSizes.empty())
        input.chunkSizes.push_back(4096);
    input.replies.assign(reinterpret_cast<const char*>(data) + pos, size - pos);
    return input;
}

using Operation = void (TCustomFtpCli::*)();
const Operation kCommands[] = {&TCustomFtpCli::SendPwd, &TCustomFtpCli::SendSyst, &TCustomFtpCli::SendSize,
                               &TCustomFtpCli::SendCwd, &TCustomFtpCli::SendQuit};

constexpr std::size_t kPlannedChunks = 200;

int gListenFd = -1;
std::uint16_t gPort = 0;
int gDescriptorsAfterFirstRun = -1;

class ReaderRun {
public:
    explicit ReaderRun(const Input& input) : input_(input) {}
    ~ReaderRun() { fuzz::CloseGracefully(server_); }

    void Run() {
        Connect();
        Feed();
        Finish();
        Check();
    }

private:
    void Connect() {
        client_.HostName = "127.0.0.1";
        client_.Port = std::to_string(gPort);
        client_.UserName = "user";
        client_.PassWord = "secret";
        client_.HostDirName = "dir";
        client_.HostFileName = "file";
        client_.OnDisplay = [this](TObject*, std::string& msg) {
            traced_ += msg.size();
            if (fuzz::Tracing())
                std::fprintf(stderr, "trace: %s\n", fuzz::Printable(msg).c_str());
        };
        client_.OnRequestDone = [this](TObject*, TFtpRequest rq, std::uint16_t error) {
            dones_.push_back({rq, error});
            if (fuzz::Tracing())
                std::fprintf(stderr, "done: request %d error %d\n", rq, error);
        };
        Start(input_.connectOnly ? &TCustomFtpCli::StartConnect : &TCustomFtpCli::RunLogin);
        if (started_ != 1)
            fuzz::Fault("the client did not start connecting");
        const bool accepted = fuzz::PumpUntil(
            [this] {
                server_ = fuzz::AcceptWaiting(gListenFd);
                return server_ >= 0;
            },
            fuzz::kHangGuardMs);
        if (!accepted)
            fuzz::Fault("the client never connected");
    }

    void Start(Operation operation) {
        try {
            (client_.*operation)();
            ++started_;
        } catch (const std::exception&) {
            // Refused at once; only a request that got going is reported.
            const TFtpClientState state = client_.GetClientState();
            if (state != ftpIdle && state != ftpBetweenSteps)
                ++started_;
        }
    }

    void Feed() {
        std::size_t offset = 0;
        for (std::size_t chunk = 0; offset < input_.replies.size(); ++chunk) {
            // Past kPlannedChunks the rest goes in large pieces, so that an
            // iteration stays short.
            const std::size_t size =
                chunk < kPlannedChunks ? input_.chunkSizes[chunk % input_.chunkSizes.size()] : 4096;
            const std::string piece = input_.replies.substr(offset, size);
            offset += piece.size();
            if (!Write(piece))
                return;
            WaitUntilRead();
            fuzz::ReadNow(server_, fromClient_);
            StartNextCommandIfIdle();
        }
    }

    bool Write(const std::string& piece) {
        std::size_t done = 0;
        while (done < piece.size()) {
            const long n = fuzz::WriteNow(server_, piece.data() + done, piece.size() - done);
            if (n < 0)
                return false;
            done += static_cast<std::size_t>(n);
            written_ += n;
            if (n == 0)
                WaitUntilRead();
        }
        return true;
    }

    bool ControlClosed() const { return client_.GetCommandSocket()->GetState() == wsClosed; }

    void WaitUntilRead() {
        const bool read = fuzz::PumpUntil(
            [this] { return ControlClosed() || client_.GetCommandSocket()->GetReadCount() >= written_; },
            fuzz::kHangGuardMs);
        if (!read)
            fuzz::Fault("the reply reader left " +
                        std::to_string(written_ - client_.GetCommandSocket()->GetReadCount()) +
                        " received bytes unread (client state " + std::to_string(client_.GetClientState()) +
                        ", socket state " + std::to_string(client_.GetCommandSocket()->GetState()) + ")");
        platform::PumpMessages(); // what the read posted
    }

    void StartNextCommandIfIdle() {
        if (dones_.size() < static_cast<std::size_t>(started_) || !client_.ControlOpen())
            return;
        if (nextCommand_ < sizeof kCommands / sizeof kCommands[0])
            Start(kCommands[nextCommand_++]);
    }

    void Finish() {
        fuzz::ReadNow(server_, fromClient_);
        if (input_.endWithReset)
            fuzz::CloseWithReset(server_);
        else
            fuzz::CloseGracefully(server_);
        const bool ended = fuzz::PumpUntil(
            [this] { return ControlClosed() && dones_.size() >= static_cast<std::size_t>(started_); },
            fuzz::kHangGuardMs);
        if (!ended)
            fuzz::Fault("the client did not end after the server closed: state " +
                        std::to_string(client_.GetClientState()) + ", " + std::to_string(dones_.size()) +
                        " of " + std::to_string(started_) + " requests reported");
        platform::PumpMessages(); // a second report, if one were posted
    }

    void Check() const {
        if (dones_.size() != static_cast<std::size_t>(started_))
            fuzz::Fault(std::to_string(started_) + " requests started, " + std::to_string(dones_.size()) +
                        " reported");
        const TFtpClientState state = client_.GetClientState();
        if ((state != ftpIdle && state != ftpBetweenSteps) || client_.ControlOpen())
            fuzz::Fault("the client ended in state " + std::to_string(state) +
                        " with the control connection " + (client_.ControlOpen() ? "open" : "closed"));
        // A login needs two positive replies (greeting, 230); QUIT may also
        // succeed by the server closing the connection.
        int successes = 0;
        for (const auto& [request, error] : dones_) {
            if (error == 0)
                successes += request == ftpRqLogin ? 2 : request == ftpRqQuit ? 0 : 1;
        }
        const int positive = fuzz::PositiveFinalReplies(input_.replies);
        if (successes > positive)
            fuzz::Fault("the client reported success for " + std::to_string(successes) +
                        " replies but the server sent " + std::to_string(positive) +
                        " positive final replies: " + fuzz::Printable(input_.replies));
    }

    struct Done {
        TFtpRequest request;
        std::uint16_t error;
    };

    const Input& input_;
    TCustomFtpCli client_{nullptr};
    int server_ = -1;
    std::int32_t written_ = 0;
    int started_ = 0;
    std::size_t nextCommand_ = 0;
    std::vector<Done> dones_;
    std::string fromClient_;
    std::size_t traced_ = 0;
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    gListenFd = fuzz::ListenLoopback(gPort);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Input input = Decode(data, size);
    {
        ReaderRun run(input);
        run.Run();
    }
    const int descriptors = fuzz::OpenDescriptors();
    if (gDescriptorsAfterFirstRun < 0)
        gDescriptorsAfterFirstRun = descriptors;
    else if (descriptors > gDescriptorsAfterFirstRun)
        fuzz::Fault("descriptors grew from " + std::to_string(gDescriptorsAfterFirstRun) + " to " +
                    std::to_string(descriptors) + ": " + fuzz::DescribeDescriptors());
    return 0;
}
