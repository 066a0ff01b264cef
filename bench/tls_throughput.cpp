// Pushes a byte count through one loopback connection with TLS and without,
// both ways, and prints rates and the CPU time of each side. The client is a
// TTlsWSocket (a plain TWSocket for the comparison) on this thread, paced as
// the FTP client paces it: one Send per OnDataSent when uploading, one
// Receive per OnDataAvailable call when downloading. The server is OpenSSL
// (or plain sockets) on a thread of its own, from the tests' support code.
#include "SocketMessages.h"
#include "TlsWSocket.h"
#include "support/TlsTestPki.h"
#include "support/TlsTestServer.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <openssl/ssl.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Shared by both sides of a run: the client uses the block sizes, the server only the byte count.
struct Options {
    std::uint64_t bytes = 256ull << 20;
    int sendBlock = 1024;
    int recvSize = 2048;
    int runs = 3;
};

// The result of one run. ok stays false unless both sides moved the full amount.
struct Figures {
    double seconds = 0;
    double clientCpu = 0;
    double serverCpu = 0;
    bool ok = false;
};

// RUSAGE_THREAD covers just the calling thread, which is what separates client from server CPU.
// Both samples of a difference must therefore be taken on the same thread.
double ThreadCpu() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Drives the client's handlers on the calling thread until done holds or the time is up; returns
// false on timeout.
bool RunUntil(const std::function<bool()>& done, int timeoutMs) {
    const std::uint32_t start = platform::GetTickCount();
    while (!done()) {
        // Unsigned subtraction stays right when the tick count wraps: from 4294967290 to 4 gives
        // 10.
        if (platform::GetTickCount() - start >= static_cast<std::uint32_t>(timeoutMs))
            return false;
        // A wait of at most 100 ms, so that the timeout is checked even when no message arrives.
        platform::WaitMessage(100);
        platform::PumpMessages();
    }
    return true;
}

// The server's side of a run: TLS through OpenSSL, or plain recv and send.
class Peer {
public:
    // Creates the server and hands it the handler for the connection. Port is known to the caller
    // afterwards, so the client can connect as soon as the constructor returns.
    Peer(bool tls, bool upload, const Options& options, const tlstest::CertificateFiles& files)
        : tls_(tls), upload_(upload), options_(options) {
        tlstest::ServerOptions serverOptions;
        serverOptions.certificate = files.certificate;
        serverOptions.key = files.key;
        serverOptions.timeoutMs = 120000;
        server_ = std::make_unique<tlstest::TlsTestServer>(serverOptions);
        server_->Serve([this](tlstest::ServerConnection& connection) { Serve(connection); });
    }
    std::uint16_t Port() const { return server_->Port(); }
    // Comes before Cpu and Count in RunOnce: both are plain fields that the handler writes on the
    // server's thread.
    bool Wait() { return server_->Wait(120000); }
    double Cpu() const { return cpu_; }
    std::uint64_t Count() const { return count_; }

private:
    // Runs on the server's thread. The CPU figure includes the TLS handshake, unlike the client's,
    // which starts after it. A failed handshake moves no bytes, so the count comparison in RunOnce
    // catches it.
    void Serve(tlstest::ServerConnection& connection) {
        const double start = ThreadCpu();
        // Whole buffers from the kernel, as the plain server's large recv takes them,
        // rather than a record header and body at a time.
        SSL_set_read_ahead(connection.Ssl(), 1);
        if (!tls_ || connection.Handshake()) {
            if (upload_)
                Take(connection);
            else
                Give(connection);
        }
        cpu_ = ThreadCpu() - start;
    }

    // Upload side: reads until the stream ends. An error ends the loop in the same way, and the
    // byte count tells whether everything came.
    void Take(tlstest::ServerConnection& connection) {
        std::vector<char> buffer(65536);
        for (;;) {
            const int got = tls_ ? SSL_read(connection.Ssl(), buffer.data(), static_cast<int>(buffer.size()))
                                 : static_cast<int>(::recv(connection.Fd(), buffer.data(), buffer.size(), 0));
            if (got <= 0)
                return;
            count_ += static_cast<std::uint64_t>(got);
        }
    }

    // Download side: sends blocks of 16384 bytes, the last one cut to what is left. count_ grows
    // by what was really taken, so a short send is made up for by the next pass.
    void Give(tlstest::ServerConnection& connection) {
        std::vector<char> block(16384, 'x');
        while (count_ < options_.bytes) {
            const int size = static_cast<int>(std::min<std::uint64_t>(block.size(), options_.bytes - count_));
            // MSG_NOSIGNAL turns a send to a closed peer into an error return; otherwise SIGPIPE
            // would end the whole process.
            const int sent = tls_ ? SSL_write(connection.Ssl(), block.data(), size)
                                  : static_cast<int>(::send(connection.Fd(), block.data(),
                                                            static_cast<std::size_t>(size), MSG_NOSIGNAL));
            if (sent <= 0)
                return;
            count_ += static_cast<std::uint64_t>(sent);
        }
        // Sends the TLS close notice after the last byte, which marks the end of the data for the
        // client.
        if (tls_)
            SSL_shutdown(connection.Ssl());
    }

    bool tls_;
    bool upload_;
    Options options_;
    std::unique_ptr<tlstest::TlsTestServer> server_;
    double cpu_ = 0;
    std::uint64_t count_ = 0;
};

// One transfer over a fresh connection and a fresh server. The client's handlers share the locals
// below by reference and run inside RunUntil.
Figures RunOnce(bool tls, bool upload, const Options& options, const tlstest::CertificateFiles& files,
                TTlsConfig& config) {
    Peer peer(tls, upload, options, files);
    TTlsWSocket client(nullptr);
    std::vector<char> block(static_cast<std::size_t>(options.sendBlock), 'y');
    std::vector<char> buffer(static_cast<std::size_t>(options.recvSize));
    std::uint64_t moved = 0;
    bool ready = false;
    bool done = false;
    Clock::time_point start;
    double cpuStart = 0;
    // Starts the client's clocks when data may flow: on connect for plain, after the handshake for
    // TLS. Connection and handshake are thus left out of the rate and the client CPU.
    auto begin = [&] {
        ready = true;
        start = Clock::now();
        cpuStart = ThreadCpu();
    };
    // A failed connect or a refused StartTls just sets done; the byte counts then fail the run.
    client.OnSessionConnected = [&](TObject*, std::uint16_t error) {
        if (error != 0) {
            done = true;
            return;
        }
        client.SetLingerOnOff(wsLingerOff); // as the FTP client's upload
        client.ApplyLinger();
        if (!tls)
            begin();
        else if (!client.StartTls(config, "localhost"))
            done = true;
    };
    client.OnTlsDone = [&](TObject*, std::uint16_t error) {
        if (error != 0)
            done = true;
        else
            begin();
    };
    // Ready holds back the upload until the handshake is over. Nothing in begin sends, so the
    // first block depends on an OnDataSent that comes after it.
    client.OnDataSent = [&](TObject*, std::uint16_t) {
        if (!upload || !ready || done)
            return;
        // Closes on the event after the last block, which gives the server's read loop its end.
        if (moved >= options.bytes) {
            client.Close();
            return;
        }
        const int size = static_cast<int>(std::min<std::uint64_t>(block.size(), options.bytes - moved));
        client.Send(block.data(), size);
        moved += static_cast<std::uint64_t>(size);
    };
    // One Receive per event. Zero is the end of the stream and closes this side; a negative result
    // is left for a later event.
    client.OnDataAvailable = [&](TObject*, std::uint16_t) {
        const int got = client.Receive(buffer.data(), static_cast<int>(buffer.size()));
        if (got > 0)
            moved += static_cast<std::uint64_t>(got);
        else if (got == 0)
            client.Close();
    };
    // The error is ignored here, since success is judged by the counts of both sides.
    client.OnSessionClosed = [&](TObject*, std::uint16_t) { done = true; };
    client.SetAddr("127.0.0.1");
    client.SetPort(std::to_string(peer.Port()));
    client.Connect();
    Figures figures;
    const bool finished = RunUntil([&] { return done; }, 600000);
    // Both client figures are taken before waiting for the server, so its winding down isn't
    // counted.
    figures.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    figures.clientCpu = ThreadCpu() - cpuStart;
    const bool served = peer.Wait();
    figures.serverCpu = peer.Cpu();
    // For an upload moved is what the client handed to Send and Count what arrived; for a download
    // it's the reverse. Both must match the requested amount.
    figures.ok = finished && served && moved == options.bytes && peer.Count() == options.bytes;
    if (!figures.ok)
        std::fprintf(stderr, "tls_throughput: run failed: moved %llu, server %llu\n",
                     static_cast<unsigned long long>(moved), static_cast<unsigned long long>(peer.Count()));
    return figures;
}

// Takes a copy, so sorting leaves the caller's order alone. Needs at least one value; an even
// count gives the upper middle one, index 2 of 4.
double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Reads name and value pairs. Zero and negative values are refused, and so is text without a
// leading number, which strtol turns into 0. This also ensures at least one run for Median.
bool ParseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const long value = std::strtol(argv[i + 1], nullptr, 10);
        if (value <= 0)
            return false;
        if (name == "--mib")
            options.bytes = static_cast<std::uint64_t>(value) << 20;
        else if (name == "--send-block")
            options.sendBlock = static_cast<int>(value);
        else if (name == "--recv-size")
            options.recvSize = static_cast<int>(value);
        else if (name == "--runs")
            options.runs = static_cast<int>(value);
        else
            return false;
    }
    // The program name plus whole pairs makes argc odd, so a trailing name without a value is
    // refused here.
    return argc % 2 == 1;
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        std::fprintf(stderr, "usage: %s [--mib N] [--send-block B] [--recv-size R] [--runs N]\n", argv[0]);
        return 2;
    }
    tlstest::TestPki pki;
    const tlstest::CertificateFiles files = pki.MakeServer("bench");
    TTlsConfig config;
    // The CA comes from the same pki that made the server's certificate, so the client can verify
    // it.
    config.CaFile = pki.CaFile();
    const double mib = static_cast<double>(options.bytes) / (1 << 20);
    std::printf("%.0f MiB, send block %d, receive size %d, median of %d runs\n", mib, options.sendBlock,
                options.recvSize, options.runs);
    std::printf("%-9s %-6s %10s %12s %12s %12s\n", "direction", "mode", "MiB/s", "client CPU s",
                "server CPU s", "client us/MiB");
    bool allOk = true;
    // Four rows, plain before TLS in each direction, so the cost of TLS can be read from
    // neighbouring lines.
    for (const bool upload : {true, false}) {
        for (const bool tls : {false, true}) {
            std::vector<double> rates, clientCpu, serverCpu;
            for (int run = 0; run < options.runs; ++run) {
                const Figures figures = RunOnce(tls, upload, options, files, config);
                // A failed run doesn't stop the others; it shows in the exit code at the end.
                allOk = allOk && figures.ok;
                rates.push_back(mib / figures.seconds);
                clientCpu.push_back(figures.clientCpu);
                serverCpu.push_back(figures.serverCpu);
            }
            // The last column is client CPU per MiB in microseconds: 0.064 s for 256 MiB gives
            // 250.
            std::printf("%-9s %-6s %10.0f %12.3f %12.3f %12.0f\n", upload ? "upload" : "download",
                        tls ? "TLS" : "plain", Median(rates), Median(clientCpu), Median(serverCpu),
                        Median(clientCpu) / mib * 1e6);
        }
    }
    return allOk ? 0 : 1;
}
