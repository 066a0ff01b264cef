// TTlsWSocket: a TWSocket that can speak TLS, as the client, on a connection
// that is already open (explicit TLS: the connection starts in plain text and
// StartTls begins the handshake). Once TLS runs, the events keep their
// meaning for the plaintext: OnDataAvailable when plaintext can be read, again
// while some is left; Receive gives plaintext and 0 at the end of the stream;
// Send takes plaintext (one record per Send of up to 16 KiB); OnDataSent when
// the ciphertext has left; OnSessionClosed once. Close sends close_notify
// first. The end of a connection is judged: OnSessionClosed carries
// tlsClosedWithoutNotify when the server ended it without close_notify.
#pragma once

#include "TlsCertificate.h"
#include "TlsConfig.h"
#include "TlsErrors.h"
#include "TlsSession.h"
#include "WSocket.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class TTlsChannel;

using TTlsDone = std::function<void(TObject* Sender, std::uint16_t Error)>;

enum TTlsPhase : std::uint8_t { tlsOff, tlsHandshaking, tlsEstablished, tlsFailed };

class TTlsWSocket : public TWSocket {
public:
    explicit TTlsWSocket(TComponent* owner);
    ~TTlsWSocket() override;

    // Begins the handshake on the connected socket, checking the server's
    // certificate against the configuration and hostNameOrIp, and offering
    // the session to resume when one is given. True when the handshake has
    // started: OnTlsDone follows, from the message loop. False, with the
    // reason in TlsFailureText(), when it could not start; the connection is
    // then left as it was. Call it before the loop runs again after Dup or
    // the connection, so that the first OnDataSent comes after the handshake.
    bool StartTls(TTlsConfig& config, const std::string& hostNameOrIp, const TTlsSession* reuse = nullptr);

    TTlsPhase GetTlsPhase() const { return phase_; }
    // Why the handshake or the connection failed; empty when nothing failed
    // since StartTls.
    const std::string& TlsFailureText() const { return failureText_; }
    // The server's certificate as last seen, also after a failed check (for
    // a dialog that offers to trust it).
    const TTlsCertificateInfo& PeerCertificate() const { return peer_; }
    // The session to resume on a later connection; not Resumable() until the
    // server has sent one (with TLS 1.3 that is after the handshake, read
    // with the first data).
    TTlsSession Session() const;
    bool SessionReused() const { return reused_; }
    // The server's close_notify has arrived: the stream it sent is complete.
    bool ClosedCleanly() const;
    // "TLSv1.3 TLS_AES_256_GCM_SHA384" while established; empty otherwise.
    std::string ProtocolAndCipher() const;

    // After StartTls, once: 0 when the handshake succeeded, otherwise a
    // TTlsError with the text in TlsFailureText(). A failed handshake closes
    // the connection after the handler has returned.
    TTlsDone OnTlsDone;

    int Receive(void* buffer, int bufferSize) override;
    int Send(const void* data, int length) override;
    // Only in plain mode: under TLS the bytes must pass through the channel.
    int SendFile(int file, std::int64_t offset, int count) override;
    void Close() override;
    void Connect() override;
    void Dup(platform::SOCKET newHandle) override;
    int Resume() override;
    // Under TLS, ending the sending side sends close_notify first, so that
    // the server can tell the end of the data from a cut; the system's
    // shutdown follows once that has left the send chain.
    void Shutdown(int how) override;
    void ReadLine(int timeoutSeconds, std::string& line) override;

    void WndProc(TSocketMessage& message) override;

protected:
    bool FireDataAvailable(std::uint16_t error) override;
    void FireDataSent(std::uint16_t error) override;
    void FireSessionClosed(std::uint16_t error) override;
    void ResetDefaults() override;

private:
    enum class TPull { Added, Nothing, Ended };

    // Handshake
    void ContinueHandshake();
    void FinishHandshake();
    void FailHandshake(std::uint16_t error, const std::string& text);
    void EndHandshakeByClose();
    void FireTlsDone(std::uint16_t error);
    // Receiving
    TPull PullCiphertext();
    void DeliverPlaintext(std::uint16_t error, bool atLeastOnce);
    bool SomethingForReader();
    int ReadPlaintext(void* buffer, int size);
    int DeliveredPlaintext(int count);
    int ReportEnd(bool failed);
    void PostNotification(long event, std::uint16_t error);
    // Sending
    int QueueCiphertext();
    bool PushCiphertext();
    bool CiphertextQueued() const;
    void SendBestEffort();
    int WritePlaintext(const void* data, int length);
    void DiscardCiphertext();
    // Closing
    void DrainBeforeClose();
    void KeepReadingAfterClose();
    bool FinishPendingShutdown();
    std::uint16_t EndError() const;
    void DropTls();

    TTlsPhase phase_ = tlsOff;
    // Kept after the connection has ended, for its session and its end, and
    // for code that is still on the way out of a handler when it ends; the
    // next StartTls replaces it.
    std::unique_ptr<TTlsChannel> channel_;
    std::string failureText_;
    TTlsCertificateInfo peer_;
    bool reused_ = false;
    // Close was called on this side.
    bool closingLocally_ = false;
    // The connection's own end, as recv reported it: the stream ended, or the
    // error that broke it.
    bool peerEnded_ = false;
    int peerError_ = 0;
    // A TTlsError that the connection's end is to be reported with.
    std::uint16_t endError_ = 0;
    // Receive has told the reader about the end.
    bool endReported_ = false;
    // Counts what Receive gave the reader, so that a handler that takes
    // nothing is noticed.
    std::uint64_t readerProgress_ = 0;
    // The stack's first FD_WRITE of a new connection has not been handled
    // yet; it will bring the first OnDataSent.
    bool writablePending_ = false;
    // Plaintext sent before the handshake ended goes out after it.
    std::string earlyPlaintext_;
    // A shutdown of the sending side waits for close_notify to leave.
    int shutdownPending_ = -1;
    // The notification being handled is a close: what is left is read now.
    bool readingClose_ = false;
    // The handle's close leaves the connection open to read what the server
    // still sends.
    bool readAfterClose_ = false;
};
