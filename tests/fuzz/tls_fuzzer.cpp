// The TLS layer against arbitrary bytes from the server, over a real
// loopback connection, with the server on this same thread.
//
// Byte 0 chooses the mode. Even: a raw peer. The server reads the client's
// ClientHello and answers with the rest of the input (after byte 1 % 8 chunk
// sizes, b + 1 or 4096 for 255, as in reply_reader_fuzzer), then closes
// (bit 1: with a reset). Nothing there can prove the server's identity, so
// the handshake must fail. Odd: a real TLS server (bit 2: TLS 1.2 only)
// completes the handshake and then plays the rest of the input as a script
// of operations (see Operation): plaintext, raw bytes into the record
// stream, close_notify, a close, a reset, a key update or (TLS 1.2) a
// renegotiation request, the client's read size, data from the client.
//
// Invariants: no sanitizer report; OnTlsDone exactly once (0 only after the
// real handshake); OnSessionClosed exactly once and the socket closed at the
// end; the plaintext received is a prefix of what the server wrote; a clean
// end (0) only after the server's close_notify, with all that came before it
// received; a stream that was neither damaged nor reset ends with 0 after
// close_notify and with tlsClosedWithoutNotify after a bare close, complete
// in both cases; no descriptor outlives the run.
#include "FuzzChecks.h"
#include "FuzzLoop.h"
#include "LoopbackPeer.h"
#include "TlsWSocket.h"
#include "support/TlsTestPki.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <poll.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

int gListenFd = -1;
std::uint16_t gPort = 0;
SSL_CTX* gServerContext = nullptr;
TTlsConfig* gClientConfig = nullptr;
tlstest::TestPki* gPki = nullptr;
int gDescriptorsAfterFirstRun = -1;

constexpr std::size_t kMaxChunks = 8;

// Bytes the server writes as plaintext: a prime period, so that any loss or
// repetition shows.
char PatternByte(std::size_t offset) {
    return static_cast<char>((offset * 29 + offset / 251) & 0xFF);
}

// Whatever the loop has pending, and the server's socket, for up to waitMs.
void Pump(int serverFd, int waitMs) {
    pollfd watch[2] = {{platform::MessageWakeDescriptor(), POLLIN, 0}, {serverFd, POLLIN, 0}};
    ::poll(watch, serverFd >= 0 ? 2 : 1, waitMs);
    platform::PumpMessages();
}

void Trace(const std::string& text) {
    if (fuzz::Tracing())
        std::fprintf(stderr, "trace: %s\n", text.c_str());
}

class Reader {
public:
    Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool More() const { return pos_ < size_; }
    std::uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    std::string Bytes(std::size_t count) {
        const std::size_t take = std::min(count, size_ - pos_);
        std::string bytes(reinterpret_cast<const char*>(data_) + pos_, take);
        pos_ += take;
        return bytes;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

class TlsRun {
public:
    explicit TlsRun(Reader& input) : input_(input) {
        client_.OnSessionConnected = [this](TObject*, std::uint16_t error) {
            if (error == 0 && !client_.StartTls(*gClientConfig, "localhost"))
                fuzz::Fault("StartTls refused: " + client_.TlsFailureText());
        };
        client_.OnTlsDone = [this](TObject*, std::uint16_t error) {
            ++tlsDone_;
            tlsError_ = error;
            Trace("OnTlsDone " + std::to_string(error) + " " + client_.TlsFailureText());
        };
        client_.OnDataAvailable = [this](TObject*, std::uint16_t) { ClientRead(); };
        client_.OnSessionClosed = [this](TObject*, std::uint16_t error) {
            ++closed_;
            closedError_ = error;
            Trace("OnSessionClosed " + std::to_string(error));
        };
    }

    ~TlsRun() {
        if (ssl_ != nullptr)
            SSL_free(ssl_);
        fuzz::CloseGracefully(server_);
    }

    void Run(bool raw, bool reset, bool tls12) {
        Connect();
        if (raw)
            PlayRawPeer(reset);
        else
            PlayServer(tls12);
        Finish();
        Check(raw);
    }

private:
    void Connect() {
        client_.SetAddr("127.0.0.1");
        client_.SetPort(std::to_string(gPort));
        client_.Connect();
        if (!fuzz::PumpUntil(
                [this] {
                    server_ = fuzz::AcceptWaiting(gListenFd);
                    return server_ >= 0;
                },
                fuzz::kHangGuardMs))
            fuzz::Fault("the client never connected");
    }

    bool ClientClosed() const { return client_.GetState() == wsClosed; }

    void ClientRead() {
        if (skipNext_) {
            skipNext_ = false;
            return;
        }
        std::vector<char> buffer(receiveSize_);
        const int got = client_.Receive(buffer.data(), static_cast<int>(buffer.size()));
        if (got > 0)
            received_.append(buffer.data(), static_cast<std::size_t>(got));
    }

    // Waits until the queue has been idle for a moment: the client has
    // taken what it could of the last bytes.
    void Settle() {
        for (int rounds = 0; rounds < 1000; ++rounds) {
            if (!platform::WaitMessage(1))
                return;
            platform::PumpMessages();
        }
    }

    void PlayRawPeer(bool reset) {
        std::vector<std::size_t> chunks;
        const std::size_t count = input_.Byte() % kMaxChunks;
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint8_t size = input_.Byte();
            chunks.push_back(size == 255 ? 4096 : size + 1u);
        }
        if (chunks.empty())
            chunks.push_back(4096);
        std::string hello;
        if (!fuzz::PumpUntil(
                [&] { return fuzz::ReadNow(server_, hello) != fuzz::ReadResult::Nothing || ClientClosed(); },
                fuzz::kHangGuardMs))
            fuzz::Fault("no ClientHello came");
        for (std::size_t i = 0; input_.More() && !ClientClosed(); ++i) {
            const std::string piece = input_.Bytes(chunks[i % chunks.size()]);
            if (fuzz::WriteNow(server_, piece.data(), piece.size()) < 0)
                break;
            Settle();
        }
        if (reset)
            fuzz::CloseWithReset(server_);
        else
            fuzz::CloseGracefully(server_);
    }

    // One operation of the server's script.
    enum Operation : std::uint8_t {
        opWrite,       // 2 bytes: plaintext length (% 40000)
        opRaw,         // 1 byte n, then n bytes written below TLS
        opCloseNotify, // close_notify, once
        opClose,       // a bare close: ends the script
        opReset,       // a reset: ends the script
        opRekey,       // TLS 1.3 key update, TLS 1.2 renegotiation request
        opReadSize,    // 1 byte: the client's read size; 0 makes its next call read nothing
        opClientSend,  // 1 byte: the client sends that many bytes
    };

    void PlayServer(bool tls12) {
        ssl_ = SSL_new(gServerContext);
        SSL_set_fd(ssl_, server_);
        if (tls12)
            SSL_set_max_proto_version(ssl_, TLS1_2_VERSION);
        if (!PumpUntil([this] { return Step(SSL_accept(ssl_)); }))
            fuzz::Fault("the server's handshake did not end");
        if (serverFailed_)
            fuzz::Fault("the server's handshake failed");
        if (!fuzz::PumpUntil([this] { return tlsDone_ > 0; }, fuzz::kHangGuardMs))
            fuzz::Fault("no OnTlsDone after the server's handshake");
        if (tlsError_ != 0)
            fuzz::Fault("a real handshake failed: " + client_.TlsFailureText());
        bool ended = false;
        while (input_.More() && !ended && !serverFailed_)
            ended = Perform(static_cast<Operation>(input_.Byte() % 8));
        if (!ended && !serverFailed_) {
            SendCloseNotify();
            fuzz::CloseGracefully(server_);
            closedBare_ = !closeNotifySent_;
        }
    }

    bool Perform(Operation operation) {
        switch (operation) {
        case opWrite: {
            const std::size_t length = (input_.Byte() | (input_.Byte() << 8)) % 40000;
            Write(length);
            return false;
        }
        case opRaw: {
            const std::string bytes = input_.Bytes(input_.Byte());
            if (!bytes.empty() && !closeNotifySent_)
                damaged_ = true;
            fuzz::WriteNow(server_, bytes.data(), bytes.size());
            return false;
        }
        case opCloseNotify:
            SendCloseNotify();
            return false;
        case opClose:
            DrainServer();
            closedBare_ = !closeNotifySent_;
            fuzz::CloseGracefully(server_);
            return true;
        case opReset:
            reset_ = true;
            fuzz::CloseWithReset(server_);
            return true;
        case opRekey:
            Rekey();
            return false;
        case opReadSize: {
            const std::uint8_t size = input_.Byte();
            skipNext_ = size == 0;
            receiveSize_ = size == 0 ? receiveSize_ : size == 255 ? 16384 : size;
            return false;
        }
        case opClientSend: {
            const std::size_t count = input_.Byte();
            if (client_.GetState() == wsConnected && count > 0) {
                client_.SendText(std::string(count, 'c'));
                answered_ = true;
            }
            return false;
        }
        }
        return false;
    }

    // The outcome of a non-blocking OpenSSL call: true when it is over.
    bool Step(int returned) {
        if (returned > 0)
            return true;
        const int error = SSL_get_error(ssl_, returned);
        ERR_clear_error();
        if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE)
            return false;
        serverFailed_ = true;
        return true;
    }

    bool PumpUntil(const std::function<bool()>& done) {
        const std::uint32_t start = platform::GetTickCount();
        while (!done()) {
            if (platform::GetTickCount() - start >= fuzz::kHangGuardMs)
                return false;
            Pump(server_, 10);
        }
        return true;
    }

    void Write(std::size_t length) {
        if (closeNotifySent_ || rekeyRefused_)
            return;
        std::string bytes(length, '\0');
        for (std::size_t i = 0; i < length; ++i)
            bytes[i] = PatternByte(written_ + i);
        std::size_t done = 0;
        while (done < length && !serverFailed_ && !ClientClosed()) {
            const int piece = static_cast<int>(std::min<std::size_t>(16384, length - done));
            int returned = 0;
            if (!PumpUntil([&] {
                    returned = SSL_write(ssl_, bytes.data() + done, piece);
                    DrainServer();
                    return Step(returned) || ClientClosed();
                }))
                fuzz::Fault("the client stopped reading");
            if (returned > 0) {
                done += static_cast<std::size_t>(returned);
                written_ += static_cast<std::size_t>(returned);
            }
        }
    }

    // Takes what the client sent, so that a close never finds bytes unread.
    void DrainServer() {
        char buffer[4096];
        while (!serverFailed_ && SSL_read(ssl_, buffer, sizeof buffer) > 0) {
        }
        ERR_clear_error();
    }

    void SendCloseNotify() {
        if (closeNotifySent_ || serverFailed_)
            return;
        DrainServer();
        SSL_shutdown(ssl_);
        ERR_clear_error();
        closeNotifySent_ = true;
        sentBeforeCloseNotify_ = written_;
    }

    void Rekey() {
        if (closeNotifySent_)
            return;
        answered_ = true;
        if (SSL_version(ssl_) == TLS1_3_VERSION) {
            SSL_key_update(ssl_, SSL_KEY_UPDATE_REQUESTED);
            SSL_do_handshake(ssl_);
        } else if (SSL_renegotiate(ssl_) == 1) {
            SSL_do_handshake(ssl_);
            rekeyRefused_ = true; // the client refuses; nothing more can be written
        }
        ERR_clear_error();
    }

    void Finish() {
        if (!fuzz::PumpUntil([this] { return closed_ > 0 && ClientClosed(); }, fuzz::kHangGuardMs))
            fuzz::Fault("the client did not end after the server had: state " +
                        std::to_string(client_.GetState()) + ", phase " +
                        std::to_string(client_.GetTlsPhase()));
        platform::PumpMessages(); // a second report, if one were posted
        platform::PumpMessages();
    }

    void Check(bool raw) const {
        if (tlsDone_ != 1)
            fuzz::Fault("OnTlsDone fired " + std::to_string(tlsDone_) + " times");
        if (closed_ != 1)
            fuzz::Fault("OnSessionClosed fired " + std::to_string(closed_) + " times");
        if (raw) {
            if (tlsError_ == 0)
                fuzz::Fault("a handshake with a peer that proved nothing succeeded");
            if (!received_.empty())
                fuzz::Fault("plaintext came from a failed handshake");
            return;
        }
        for (std::size_t i = 0; i < received_.size(); ++i) {
            if (i >= written_ || received_[i] != PatternByte(i))
                fuzz::Fault("received plaintext differs from what the server wrote at offset " +
                            std::to_string(i));
        }
        if (closedError_ == 0 && (!closeNotifySent_ || received_.size() != sentBeforeCloseNotify_))
            fuzz::Fault("a clean end without the server's close_notify or with " +
                        std::to_string(received_.size()) + " of " + std::to_string(sentBeforeCloseNotify_) +
                        " bytes");
        // Bytes from the client that the server may not have read before
        // its close make that close a reset.
        const bool intact = !damaged_ && !reset_ && !rekeyRefused_ && !answered_;
        if (intact && closeNotifySent_ && closedError_ != 0)
            fuzz::Fault("an intact stream with close_notify ended with " + std::to_string(closedError_));
        if (intact && closedBare_ && (closedError_ != tlsClosedWithoutNotify || received_.size() != written_))
            fuzz::Fault("a bare close ended with " + std::to_string(closedError_) + " after " +
                        std::to_string(received_.size()) + " of " + std::to_string(written_) + " bytes");
    }

    Reader& input_;
    TTlsWSocket client_{nullptr};
    int server_ = -1;
    SSL* ssl_ = nullptr;
    std::size_t receiveSize_ = 4096;
    bool skipNext_ = false;
    std::string received_;
    std::size_t written_ = 0;
    std::size_t sentBeforeCloseNotify_ = 0;
    bool closeNotifySent_ = false;
    bool closedBare_ = false;
    bool damaged_ = false;
    bool reset_ = false;
    bool rekeyRefused_ = false;
    bool answered_ = false; // the client had reason to send something
    bool serverFailed_ = false;
    int tlsDone_ = 0;
    std::uint16_t tlsError_ = 0;
    int closed_ = 0;
    std::uint16_t closedError_ = 0;
};

SSL_CTX* NewServerContext(const tlstest::CertificateFiles& files) {
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    if (context == nullptr || SSL_CTX_use_certificate_chain_file(context, files.certificate.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(context, files.key.c_str(), SSL_FILETYPE_PEM) != 1)
        fuzz::Fault("cannot set up the server's TLS context");
    return context;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The server's OpenSSL writes with plain send(): a client that has gone
    // must be an error there, not the end of the run.
    std::signal(SIGPIPE, SIG_IGN);
    gListenFd = fuzz::ListenLoopback(gPort);
    gPki = new tlstest::TestPki("Cadensend Fuzz CA");
    gServerContext = NewServerContext(gPki->MakeServer("fuzz-server"));
    gClientConfig = new TTlsConfig;
    gClientConfig->CaFile = gPki->CaFile();
    std::string error;
    if (gClientConfig->Context(error) == nullptr)
        fuzz::Fault("cannot set up the client's TLS context: " + error);
    delete gPki; // everything is loaded: the files can go
    gPki = nullptr;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Reader input(data, size);
    const std::uint8_t flags = input.Byte();
    {
        TlsRun run(input);
        run.Run((flags & 1) == 0, (flags & 2) != 0, (flags & 4) != 0);
    }
    const int descriptors = fuzz::OpenDescriptors();
    if (gDescriptorsAfterFirstRun < 0)
        gDescriptorsAfterFirstRun = descriptors;
    else if (descriptors > gDescriptorsAfterFirstRun)
        fuzz::Fault("descriptors grew from " + std::to_string(gDescriptorsAfterFirstRun) + " to " +
                    std::to_string(descriptors) + ": " + fuzz::DescribeDescriptors());
    return 0;
}
