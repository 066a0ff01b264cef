// Pushes a byte count through a loopback TCP connection between two TWSocket
// objects on one thread, the way an upload runs: the sender is an accepted
// connection taken over with Dup and paced by OnDataSent, one block per event;
// the receiver takes the bytes in OnDataAvailable and checks them.
#include "SocketCalls.h"
#include "SocketMessages.h"
#include "WSocket.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// A prime period, so that no block or receive size lines up with it and a
// block delivered twice, lost or out of order shows as a mismatch.
constexpr std::size_t kPatternPeriod = 251;

// Defaults for a run. ParseOptions replaces them one by one, so an option that isn't given keeps
// its value here; 1ull << 30 is 1 GiB.
struct Options {
    std::uint64_t bytes = 1ull << 30;
    int sendBlock = 1024;
    int recvSize = 2048;
    int idleMs = 500;
    int stallSeconds = 120;
};

void Usage(const char* program) {
    std::fprintf(
        stderr,
        "usage: %s [--bytes N | --mib N] [--send-block N] [--recv-size N] [--idle-ms N]\n"
        "          [--stall-timeout SECONDS]\n"
        "  --bytes N, --mib N   amount to transfer (default 1 GiB)\n"
        "  --send-block N       bytes handed to Send per OnDataSent (default 1024)\n"
        "  --recv-size N        bytes asked of Receive per OnDataAvailable (default 2048)\n"
        "  --idle-ms N          connected but idle period measured before the transfer (default 500)\n"
        "  --stall-timeout S    give up after S seconds without progress (default 120)\n",
        program);
}

// Accepts a decimal number only if strtoull consumed the whole text: "12k" stops at the k and is
// refused, and so is an empty text, where end stays at text. On failure out is left untouched.
bool ParseNumber(const char* text, std::uint64_t& out) {
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text, &end, 10);
    if (end == text || *end != '\0')
        return false;
    out = value;
    return true;
}

// Apart from the help options, arguments are read as name and value pairs. When --bytes and --mib
// are both given, the later one wins, since they write the same field.
bool ParseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        // Tested before the check for a value, so that --help works as the last or sole argument.
        if (name == "--help" || name == "-h") {
            Usage(argv[0]);
            std::exit(0);
        }
        if (i + 1 >= argc) {
            std::fprintf(stderr, "%s: %s needs a value\n", argv[0], name.c_str());
            return false;
        }
        std::uint64_t value = 0;
        // The increment moves i onto the value, so from here on argv[i] is the value and name
        // still holds the option.
        if (!ParseNumber(argv[++i], value)) {
            std::fprintf(stderr, "%s: %s: not a number: %s\n", argv[0], name.c_str(), argv[i]);
            return false;
        }
        // The range is part of each condition, so a known name with a bad value, such as
        // --send-block 0, drops through to the final else and shares its message. The upper limits
        // also keep the casts to int from losing anything. --mib 3 becomes 3 << 20 = 3145728
        // bytes.
        if (name == "--bytes")
            options.bytes = value;
        else if (name == "--mib")
            options.bytes = value << 20;
        else if (name == "--send-block" && value > 0 && value <= (1u << 24))
            options.sendBlock = static_cast<int>(value);
        else if (name == "--recv-size" && value > 0 && value <= (1u << 24))
            options.recvSize = static_cast<int>(value);
        else if (name == "--idle-ms" && value <= 60000)
            options.idleMs = static_cast<int>(value);
        else if (name == "--stall-timeout" && value > 0 && value <= 3600)
            options.stallSeconds = static_cast<int>(value);
        else {
            std::fprintf(stderr, "%s: unknown option or value out of range: %s %s\n", argv[0], name.c_str(),
                         argv[i]);
            return false;
        }
    }
    return true;
}

double Seconds(const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

// A snapshot of the process counters from getrusage. Times and switches are running totals and
// mean something only as the difference of two samples; maxRssKiB is a high-water mark and is read
// from the last sample alone.
struct CpuSample {
    double user = 0;
    double sys = 0;
    long maxRssKiB = 0;
    long voluntarySwitches = 0;
    long involuntarySwitches = 0;
};

CpuSample SampleCpu() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // Filled by position, so the order must match the fields of CpuSample.
    return CpuSample{Seconds(usage.ru_utime), Seconds(usage.ru_stime), usage.ru_maxrss, usage.ru_nvcsw,
                     usage.ru_nivcsw};
}

double ElapsedSeconds(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

// Phases advance in this order and only in main's loop; the handlers just read the current one.
enum class Phase { Setup, Idle, Transfer };

// The two sockets, the counters and the flags through which the handlers talk to main's loop. The
// handlers run on the same thread as the loop, while it pumps messages, so nothing here is locked.
struct Bench {
    Options options;
    std::vector<std::uint8_t> pattern;
    std::vector<std::uint8_t> receiveBuffer;

    // Listens first, then carries the accepted connection after OnSessionAvailable; the receiver
    // is the connecting side.
    TWSocket sender{nullptr};
    TWSocket receiver{nullptr};

    Phase phase = Phase::Setup;
    // Set by the first OnDataSent. Together with receiverConnected it tells the loop that both
    // ends are up and the idle period may begin.
    bool senderWritable = false;
    bool receiverConnected = false;
    bool senderClosed = false;
    // Ends the loop for success and failure alike; failed tells the two apart.
    bool done = false;
    bool failed = false;

    std::uint64_t sent = 0;
    std::uint64_t received = 0;
    std::uint64_t blocks = 0;
    // Counts attempts, while blocks counts those Send took whole, so the two differ by one after a
    // refused block.
    std::uint64_t sends = 0;
    std::uint64_t dataSentEvents = 0;
    std::uint64_t receiveCalls = 0;

    // Only the first fault is printed, since later ones tend to follow from it.
    void Fail(const std::string& text) {
        if (!failed)
            std::fprintf(stderr, "socket_throughput: %s\n", text.c_str());
        failed = true;
        done = true;
    }

    // The socket keeps calling a handler that leaves bytes unread; closing
    // is the way to stop it.
    void FailReceiving(const std::string& text) {
        Fail(text);
        receiver.Close();
    }

    // Where the expected bytes for a stream offset begin. The pattern is longer than one period by
    // the largest block, so a block can be read in one piece from any starting point: offset 1024
    // starts at 1024 % 251 = 20 and simply runs on past the period's end.
    const std::uint8_t* PatternAt(std::uint64_t offset) const {
        return pattern.data() + offset % kPatternPeriod;
    }

    // Sends at most one block per call; the next OnDataSent brings the next one. With 2500 bytes
    // and blocks of 1024 the calls send 1024, 1024 and 452 bytes, and a fourth call closes the
    // socket.
    void SendStep(std::uint16_t error) {
        if (error != 0) {
            Fail("OnDataSent reported error " + std::to_string(error));
            return;
        }
        // An event during Setup or Idle sends nothing, which keeps the idle measurement quiet;
        // main makes the first call itself when the transfer starts.
        if (phase != Phase::Transfer || senderClosed)
            return;
        // The close waits for the event after the last block. With --bytes 0 the first call
        // already lands here.
        if (sent >= options.bytes) {
            senderClosed = true;
            sender.Close();
            return;
        }
        const int length = static_cast<int>(std::min<std::uint64_t>(options.sendBlock, options.bytes - sent));
        ++sends;
        // A partial count is a failure too, because sent must move by whole blocks to stay in step
        // with the pattern.
        if (sender.Send(PatternAt(sent), length) != length) {
            Fail("Send refused a block at offset " + std::to_string(sent));
            return;
        }
        sent += static_cast<std::uint64_t>(length);
        ++blocks;
    }

    void OnDataSent(std::uint16_t error) {
        // Counted in all phases, so the total also holds events that sent nothing.
        ++dataSentEvents;
        senderWritable = true;
        SendStep(error);
    }

    // Turns the listening socket into the sending one. The accepted handle is kept in a local
    // while Close gives up the listener, and Dup then puts it into the same object.
    void OnSessionAvailable() {
        const platform::SOCKET accepted = sender.Accept();
        if (accepted == platform::INVALID_SOCKET) {
            Fail("Accept failed");
            return;
        }
        sender.Close();
        // Set before Dup, so that no event of the new connection can find the handler missing.
        sender.OnDataSent = [this](TObject*, std::uint16_t error) { OnDataSent(error); };
        sender.Dup(accepted);
        // As the upload does: a graceful close that still delivers queued data.
        sender.SetLingerOnOff(wsLingerOff);
        sender.ApplyLinger();
    }

    // Makes one Receive per event and checks the bytes against the pattern at the current stream
    // offset. A result of 0 or a would-block error changes nothing: the end of the stream is taken
    // from OnSessionClosed.
    void OnDataAvailable() {
        ++receiveCalls;
        const int got = receiver.Receive(receiveBuffer.data(), options.recvSize);
        if (got > 0) {
            const auto count = static_cast<std::uint64_t>(got);
            // Tested before the data is compared or counted, so received never exceeds the
            // requested amount.
            if (received + count > options.bytes) {
                FailReceiving("received more bytes than were sent");
                return;
            }
            if (std::memcmp(receiveBuffer.data(), PatternAt(received), count) != 0) {
                // Only after a mismatch is the block walked byte by byte, to report the exact
                // stream offset.
                std::uint64_t at = 0;
                while (at < count && receiveBuffer[at] == *PatternAt(received + at))
                    ++at;
                FailReceiving("data mismatch at byte offset " + std::to_string(received + at));
                return;
            }
            received += count;
        } else if (got < 0 && receiver.GetLastError() != platform::WSAEWOULDBLOCK) {
            FailReceiving("Receive failed with error " + std::to_string(receiver.GetLastError()));
        }
    }

    // Prepares the pattern and starts both ends. On true the connection may still be pending; the
    // loop learns of it through the handlers, which are therefore set before Listen and Connect.
    bool Setup() {
        const std::size_t longest = static_cast<std::size_t>(std::max(options.sendBlock, options.recvSize));
        // One period plus the longest block, 251 + 2048 = 2299 bytes by default, so that neither
        // PatternAt's caller in SendStep nor the memcmp reads past the end.
        pattern.resize(kPatternPeriod + longest);
        for (std::size_t i = 0; i < pattern.size(); ++i)
            pattern[i] = static_cast<std::uint8_t>(i % kPatternPeriod);
        receiveBuffer.resize(static_cast<std::size_t>(options.recvSize));

        sender.OnSessionAvailable = [this](TObject*, std::uint16_t) { OnSessionAvailable(); };
        receiver.OnSessionConnected = [this](TObject*, std::uint16_t error) {
            if (error != 0)
                Fail("connect failed with error " + std::to_string(error));
            else
                receiverConnected = true;
        };
        receiver.OnDataAvailable = [this](TObject*, std::uint16_t) { OnDataAvailable(); };
        // The normal end of a run as well. A clean close says nothing about completeness, so main
        // compares the byte count afterwards.
        receiver.OnSessionClosed = [this](TObject*, std::uint16_t error) {
            if (error != 0)
                Fail("receiving connection closed with error " + std::to_string(error));
            done = true;
        };

        sender.SetAddr("127.0.0.1");
        // Port 0 lets the system pick a free one; GetSockName below finds out which, for the
        // receiver to connect to.
        sender.SetPort("0");
        if (sender.Listen() != 0) {
            Fail("Listen failed");
            return false;
        }
        sockaddr_in local{};
        int length = sizeof local;
        if (sender.GetSockName(local, length) != 0) {
            Fail("GetSockName failed");
            return false;
        }
        receiver.SetAddr("127.0.0.1");
        receiver.SetPort(std::to_string(ntohs(local.sin_port)));
        receiver.Connect();
        return true;
    }
};

} // namespace

// Exit codes: 0 for a complete transfer, 1 for a transfer that went wrong, 2 for bad usage, a
// failed setup, a stall or an unexpected exception.
int main(int argc, char** argv) {
    Bench bench;
    if (!ParseOptions(argc, argv, bench.options)) {
        Usage(argv[0]);
        return 2;
    }
    const Options& options = bench.options;

    CpuSample idleCpu, idleCpuEnd, runCpu, runCpuEnd;
    Clock::time_point idleStart, runStart, runEnd;
    std::uint64_t idleWakeups = 0;
    std::uint64_t idleWaits = 0;
    // Waits during the transfer that blocked for a noticeable time although
    // data was still due: a late or lost notification, or a busy machine.
    std::uint64_t stalledWaits = 0;

    try {
        if (!bench.Setup())
            return 2;
        Clock::time_point lastProgressAt = Clock::now();
        std::uint64_t lastProgress = 0;
        while (!bench.done) {
            const Clock::time_point now = Clock::now();
            // The longest wait, so the stall check below still runs about once a second when no
            // message comes.
            std::uint32_t waitMs = 1000;
            if (bench.phase == Phase::Setup && bench.senderWritable && bench.receiverConnected) {
                bench.phase = Phase::Idle;
                idleStart = now;
                idleCpu = SampleCpu();
            }
            if (bench.phase == Phase::Idle) {
                // The cast drops fractions of a millisecond, so less than 1 ms left counts as
                // over. With --idle-ms 0 the transfer starts in the same pass that entered Idle.
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                      idleStart + std::chrono::milliseconds(options.idleMs) - now)
                                      .count();
                if (left <= 0) {
                    idleCpuEnd = SampleCpu();
                    bench.phase = Phase::Transfer;
                    runStart = Clock::now();
                    // One sample ends the idle period and starts the run, so no CPU time falls
                    // between the two.
                    runCpu = idleCpuEnd;
                    lastProgressAt = runStart;
                    // The OnDataSent events so far sent nothing, so the chain of one block per
                    // event has to be started by hand.
                    bench.SendStep(0);
                } else {
                    waitMs = static_cast<std::uint32_t>(std::min<long long>(left, 1000));
                }
            }
            // Taken after the phase changes above, so the wait is booked to the phase it really
            // belongs to.
            const bool idle = bench.phase == Phase::Idle;
            const Clock::time_point waitStart = Clock::now();
            const bool woke = platform::WaitMessage(waitMs);
            if (idle) {
                ++idleWaits;
                if (woke)
                    ++idleWakeups;
            } else if (bench.phase == Phase::Transfer &&
                       Clock::now() - waitStart > std::chrono::milliseconds(10)) {
                ++stalledWaits;
            }
            platform::PumpMessages();

            // Movement on either side counts as progress. Idle resets the timer because no bytes
            // are due then; Setup doesn't, so a connection that never comes up also runs into the
            // stall timeout.
            const std::uint64_t progress = bench.sent + bench.received;
            if (progress != lastProgress || bench.phase == Phase::Idle) {
                lastProgress = progress;
                lastProgressAt = Clock::now();
            } else if (Clock::now() - lastProgressAt > std::chrono::seconds(options.stallSeconds)) {
                std::fprintf(
                    stderr,
                    "socket_throughput: no progress for %d s (sent %llu, received %llu of %llu bytes), "
                    "giving up\n",
                    options.stallSeconds, static_cast<unsigned long long>(bench.sent),
                    static_cast<unsigned long long>(bench.received),
                    static_cast<unsigned long long>(options.bytes));
                return 2;
            }
        }
        // The loop ends once the receiver has seen the close, so the measured time includes the
        // last bytes' arrival and the shutdown.
        runEnd = Clock::now();
        runCpuEnd = SampleCpu();
    } catch (const std::exception& error) {
        // After a detected fault the sender may still trip over the closed peer.
        if (bench.failed)
            return 1;
        std::fprintf(stderr, "socket_throughput: exception: %s\n", error.what());
        return 2;
    }

    if (bench.failed)
        return 1;
    // Without this, runStart and runCpu would be used below without ever having been set.
    if (bench.phase != Phase::Transfer) {
        std::fprintf(stderr, "socket_throughput: connection ended before the transfer started\n");
        return 1;
    }
    if (bench.received != options.bytes) {
        std::fprintf(stderr, "socket_throughput: short count: received %llu of %llu bytes\n",
                     static_cast<unsigned long long>(bench.received),
                     static_cast<unsigned long long>(options.bytes));
        return 1;
    }

    const double wall = ElapsedSeconds(runStart, runEnd);
    const double user = runCpuEnd.user - runCpu.user;
    const double sys = runCpuEnd.sys - runCpu.sys;
    const double cpu = user + sys;
    // The rates use the requested amount, which the check above has shown to equal the received
    // one.
    const double mib = static_cast<double>(options.bytes) / (1024.0 * 1024.0);
    const double gib = mib / 1024.0;
    const double idleWall = ElapsedSeconds(idleStart, runStart);
    const double idleCpuMs = 1000.0 * ((idleCpuEnd.user + idleCpuEnd.sys) - (idleCpu.user + idleCpu.sys));
    // Divisions are guarded for --bytes 0. As an example, 0.5 CPU seconds for 256 MiB gives 0.5 /
    // 0.25 = 2.0 per GiB. The switch counts are differences over the transfer, but the peak RSS
    // covers the process's whole life.
    std::printf("socket_throughput: bytes=%llu wall_s=%.3f MiB/s=%.1f cpu_s=%.3f (user %.3f sys %.3f) "
                "cpu_s_per_GiB=%.3f peak_rss_KiB=%ld send_block=%d recv_size=%d blocks=%llu sends=%llu "
                "data_sent_events=%llu receive_calls=%llu sleeps=%ld preempted=%ld stalled_waits=%llu "
                "idle_s=%.3f idle_cpu_ms=%.2f idle_waits=%llu idle_wakeups=%llu\n",
                static_cast<unsigned long long>(options.bytes), wall, wall > 0 ? mib / wall : 0.0, cpu, user,
                sys, gib > 0 ? cpu / gib : 0.0, runCpuEnd.maxRssKiB, options.sendBlock, options.recvSize,
                static_cast<unsigned long long>(bench.blocks), static_cast<unsigned long long>(bench.sends),
                static_cast<unsigned long long>(bench.dataSentEvents),
                static_cast<unsigned long long>(bench.receiveCalls),
                runCpuEnd.voluntarySwitches - runCpu.voluntarySwitches,
                runCpuEnd.involuntarySwitches - runCpu.involuntarySwitches,
                static_cast<unsigned long long>(stalledWaits), idleWall, idleCpuMs,
                static_cast<unsigned long long>(idleWaits), static_cast<unsigned long long>(idleWakeups));
    return 0;
}
