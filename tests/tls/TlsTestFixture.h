// A TLS client under test, driven on the test's own thread: a TTlsWSocket
// that connects to a port and starts TLS as soon as the connection is up,
// and records its events and the plaintext it receives.
#pragma once

#include "SocketTestLoop.h"
#include "TlsWSocket.h"
#include "support/TlsTestPki.h"
#include "support/TlsTestServer.h"

#include <algorithm>
#include <openssl/ssl.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tlstest {

// Bytes with a prime period, so that a lost, doubled or reordered piece shows.
inline std::string Pattern(std::size_t size, unsigned seed = 0) {
    std::string text(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        text[i] = static_cast<char>((i * 31 + i / 251 + seed) & 0xFF);
    return text;
}

// One certificate authority and server certificate for the whole test run.
inline TestPki& SharedPki() {
    static TestPki pki;
    return pki;
}

inline const CertificateFiles& LocalhostServer() {
    static const CertificateFiles files = [] {
        LeafOptions options;
        options.dnsNames = {"localhost"};
        options.ipAddresses = {"127.0.0.1"};
        return SharedPki().MakeServer("localhost", options);
    }();
    return files;
}

inline ServerOptions OptionsFor(const CertificateFiles& files, int maxVersion = 0) {
    ServerOptions options;
    options.certificate = files.certificate;
    options.key = files.key;
    options.maxVersion = maxVersion;
    return options;
}

constexpr std::uint16_t kNotYet = 0xFFFF;

class TlsClient {
public:
    TlsClient() {
        socket.OnSessionConnected = [this](TObject*, std::uint16_t error) { Connected(error); };
        socket.OnTlsDone = [this](TObject*, std::uint16_t error) {
            ++tlsDoneCount;
            tlsDoneError = error;
            events.push_back("TlsDone " + std::to_string(error));
        };
        socket.OnDataAvailable = [this](TObject*, std::uint16_t) { ReadSome(); };
        socket.OnDataSent = [this](TObject*, std::uint16_t error) {
            ++dataSentCount;
            if (events.empty() || events.back() != "DataSent")
                events.push_back("DataSent");
            if (OnDataSent)
                OnDataSent(error);
        };
        socket.OnSessionClosed = [this](TObject*, std::uint16_t error) {
            ++closedCount;
            closedError = error;
            events.push_back("SessionClosed " + std::to_string(error));
        };
    }

    // Connects to 127.0.0.1:port and starts TLS from OnSessionConnected.
    void Start(std::uint16_t port, const std::string& host = "localhost",
               const TTlsSession* reuse = nullptr) {
        host_ = host;
        reuse_ = reuse;
        sockettest::ConnectTo(socket, port);
    }

    bool RunUntilTlsDone() {
        return sockettest::RunUntil([this] { return tlsDoneCount > 0 || startFailed; }, 20000);
    }
    bool RunUntilClosed() {
        return sockettest::RunUntil([this] { return closedCount > 0; }, 20000);
    }
    bool RunUntilReceived(std::size_t size) {
        return sockettest::RunUntil([this, size] { return received.size() >= size || closedCount > 0; },
                                    20000);
    }

    TTlsConfig config;
    TTlsWSocket socket{nullptr};
    std::string received;
    // Bytes asked of Receive per call of the handler.
    int receiveSize = 16384;
    // The most one Receive gave.
    int largestReceive = 0;
    // Handler calls that read nothing, for a reader that takes its time.
    std::function<bool()> skipRead;
    std::function<void(std::uint16_t)> OnDataSent;
    // A close that lets queued bytes go out (as an FTP upload sets it),
    // rather than the socket's default reset.
    bool gracefulClose = true;
    bool startFailed = false;
    int tlsDoneCount = 0;
    std::uint16_t tlsDoneError = kNotYet;
    int dataSentCount = 0;
    int closedCount = 0;
    std::uint16_t closedError = kNotYet;
    int endsSeen = 0;           // Receive results of 0
    std::int32_t readCount = 0; // the socket's count after the last Receive
    std::vector<std::string> events;

private:
    void Connected(std::uint16_t error) {
        events.push_back("SessionConnected " + std::to_string(error));
        if (error == 0 && gracefulClose) {
            socket.SetLingerOnOff(wsLingerOff);
            socket.ApplyLinger();
        }
        if (error == 0 && !socket.StartTls(config, host_, reuse_))
            startFailed = true;
    }

    void ReadSome() {
        if (skipRead && skipRead())
            return;
        std::vector<char> buffer(static_cast<std::size_t>(receiveSize));
        const int got = socket.Receive(buffer.data(), receiveSize);
        readCount = socket.GetReadCount();
        largestReceive = std::max(largestReceive, got);
        if (got > 0) {
            if (events.empty() || events.back() != "Data")
                events.push_back("Data");
            received.append(buffer.data(), static_cast<std::size_t>(got));
        } else if (got == 0) {
            ++endsSeen;
        }
    }

    std::string host_;
    const TTlsSession* reuse_ = nullptr;
};

} // namespace tlstest
