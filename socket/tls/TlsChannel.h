// One TLS client connection inside OpenSSL, without a socket: the owner puts
// the ciphertext that came from the network into the channel and takes the
// ciphertext for the network out of it (a BIO pair between the two), and
// reads and writes plaintext in between.
#pragma once

#include "TlsCertificate.h"
#include "TlsSession.h"
#include "TlsVerify.h"

#include <openssl/types.h>

#include <string>

// Makes the context hand each new session (a TLS 1.2 session at the end of
// the handshake, a TLS 1.3 ticket after it) to the channel it belongs to.
void InstallSessionCapture(SSL_CTX* context);

class TTlsChannel {
public:
    enum class TStep { Done, Again, Failed };
    enum class TRead { Data, NeedMore, CloseNotify, Truncated, Failed };
    enum class TFailure { None, Certificate, PeerClosed, Protocol };

    TTlsChannel() = default;
    ~TTlsChannel();
    TTlsChannel(const TTlsChannel&) = delete;
    TTlsChannel& operator=(const TTlsChannel&) = delete;

    // Prepares the client side for the host (name or address) and the
    // optional session to resume. False with FailureText() when it cannot.
    bool Open(SSL_CTX* context, const std::string& host, const std::string& pin, const TTlsSession* reuse);

    // Room for ciphertext from the network: a contiguous area and its size
    // (0 when the channel holds all it can). Added() tells what was put there.
    int InboundRoom(char*& area);
    void InboundAdded(int count);
    // The network stream has ended; reads learn it once the bytes before are used.
    void InboundEnded();

    // Ciphertext waiting for the network, as one contiguous run; Taken()
    // removes what was passed on.
    int OutboundWaiting(const char*& data);
    void OutboundTaken(int count);

    TStep Handshake();
    // Up to size bytes of plaintext; with Data the count read.
    int Read(void* buffer, int size, TRead& result);
    // Whether plaintext (or the end) is waiting, without taking it.
    TRead Probe();
    // One record's worth at most (16 KiB); false when the outbound side is
    // full (take the ciphertext out and call again) or when it failed.
    bool Write(const void* data, int length, bool& full);
    // Queues close_notify, once.
    void Shutdown();

    bool Established() const;
    bool CloseNotifyReceived() const;
    bool SessionReused() const;
    std::string ProtocolAndCipher() const;
    TFailure Failure() const { return failure_; }
    const std::string& FailureText() const { return failureText_; }
    const TTlsCertificateInfo& Peer() const { return verification_.Peer; }
    const TTlsSession& Session() const { return session_; }

    // From the context's new-session callback.
    void StoreSession(SSL_SESSION* session);

private:
    TRead ReadResult(int returned);
    void Fail(TFailure failure, const std::string& text);
    void DropOutbound();
    void DescribeResumedPeer();

    SSL* ssl_ = nullptr;
    BIO* network_ = nullptr;
    TTlsVerification verification_;
    TTlsSession session_;
    TFailure failure_ = TFailure::None;
    std::string failureText_;
    bool inboundEnded_ = false;
    // The end of the plaintext once reached: CloseNotify, Truncated or Failed.
    TRead end_ = TRead::NeedMore;
};
