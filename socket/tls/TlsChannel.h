// TTlsChannel: one TLS client connection as a state machine over memory
// buffers. The socket layer moves ciphertext between it and the network and
// plaintext between it and the reader; the channel itself, and everything of
// OpenSSL, lives in the OpenSSL module (OpenSslModule.h), loaded when the
// first TLS session starts.
#pragma once

#include "TlsCertificate.h"
#include "TlsSession.h"

#include <openssl/types.h>

#include <string>

class TTlsChannel {
public:
    enum class TStep { Done, Again, Failed };
    enum class TRead { Data, NeedMore, CloseNotify, Truncated, Failed };
    enum class TFailure { None, Certificate, PeerClosed, Protocol };

    virtual ~TTlsChannel() = default;

    // Prepares the client side for the host (name or address) and the
    // optional session to resume. False with FailureText() when it cannot.
    virtual bool Open(SSL_CTX* context, const std::string& host, const std::string& pin,
                      const TTlsSession* reuse) = 0;

    // Room for ciphertext from the network: a contiguous area and its size
    // (0 when the channel holds all it can). Added() tells what was put there.
    virtual int InboundRoom(char*& area) = 0;
    virtual void InboundAdded(int count) = 0;
    // The network stream has ended; reads learn it once the bytes before are used.
    virtual void InboundEnded() = 0;

    // Ciphertext waiting for the network, as one contiguous run; Taken()
    // removes what was passed on.
    virtual int OutboundWaiting(const char*& data) = 0;
    virtual void OutboundTaken(int count) = 0;

    virtual TStep Handshake() = 0;
    // Up to size bytes of plaintext; with Data the count read.
    virtual int Read(void* buffer, int size, TRead& result) = 0;
    // Whether plaintext (or the end) is waiting, without taking it.
    virtual TRead Probe() = 0;
    // One record's worth at most (16 KiB); false when the outbound side is
    // full (take the ciphertext out and call again) or when it failed.
    virtual bool Write(const void* data, int length, bool& full) = 0;
    // Queues close_notify, once.
    virtual void Shutdown() = 0;

    virtual bool Established() const = 0;
    virtual bool CloseNotifyReceived() const = 0;
    virtual bool SessionReused() const = 0;
    virtual std::string ProtocolAndCipher() const = 0;
    virtual TFailure Failure() const = 0;
    virtual const std::string& FailureText() const = 0;
    virtual const TTlsCertificateInfo& Peer() const = 0;
    virtual const TTlsSession& Session() const = 0;
};
