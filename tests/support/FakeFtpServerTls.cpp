// The scripted server's side of explicit TLS: its contexts, the handshakes on
// the control and data connections, and reading, writing and ending a
// connection through TLS. OpenSSL over the server's own non-blocking sockets;
// every wait goes through WaitFor, so that a stop or the time-out ends it.
#include "support/FakeFtpServer.h"
#include "support/TlsTestServer.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <string>

namespace ftptest {

namespace {

// Upper limit for one SSL_read or SSL_write. 16 KiB is also the most plaintext a single TLS record
// may carry, so each written piece fits in one record.
constexpr std::size_t kTlsPiece = 16 * 1024;

} // namespace

// tlsMaxVersion_ has to be set before MakeTlsContext runs, which reads it. A context that cannot
// be made stays null with the reason in errors_, and DoStartTls later fails on the null. A
// repeated call replaces both contexts; SSL_CTX_free ignores null, so the first call needs no
// special case.
void FakeFtpServer::UseTlsCertificate(const std::string& certificate, const std::string& key,
                                      int maxVersion) {
    tlsCertificate_ = certificate;
    tlsKey_ = key;
    tlsMaxVersion_ = maxVersion;
    SSL_CTX_free(tlsContext_);
    SSL_CTX_free(freshTlsContext_);
    tlsContext_ = MakeTlsContext(certificate, key, "cadensend-fake-ftp");
    // Its own session cache and ticket keys: it cannot resume what the
    // other context made.
    freshTlsContext_ = MakeTlsContext(certificate, key, "cadensend-fake-ftp-fresh");
}

SSL_CTX* FakeFtpServer::MakeTlsContext(const std::string& certificate, const std::string& key,
                                       const char* sessionContext) {
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    if (context == nullptr) {
        errors_.push_back("SSL_CTX_new: " + tlstest::OpenSslReasonText(ERR_get_error()));
        return nullptr;
    }
    // 0 leaves the library's own upper limit in force.
    if (tlsMaxVersion_ != 0)
        SSL_CTX_set_max_proto_version(context, tlsMaxVersion_);
    // OpenSSL resumes a session only under the session id context it was made with, so each caller
    // passes a different name. A name may have at most 32 bytes; the longest used here has 24.
    SSL_CTX_set_session_id_context(context, reinterpret_cast<const unsigned char*>(sessionContext),
                                   static_cast<unsigned int>(std::char_traits<char>::length(sessionContext)));
    if (SSL_CTX_use_certificate_chain_file(context, certificate.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(context, key.c_str(), SSL_FILETYPE_PEM) != 1) {
        errors_.push_back("cannot load " + certificate + ": " + tlstest::OpenSslReasonText(ERR_get_error()));
        ERR_clear_error();
        SSL_CTX_free(context);
        return nullptr;
    }
    return context;
}

// Null means that fd carries no TLS. The test for a negative fd is needed because an unset
// connection field is -1: without it TlsOn(-1) would match controlFd_ whenever there is no control
// connection.
SSL* FakeFtpServer::TlsOn(int fd) const {
    if (fd < 0)
        return nullptr;
    if (fd == controlFd_)
        return controlTls_;
    if (fd == dataFd_)
        return dataTls_;
    return nullptr;
}

// Frees the session without sending close_notify and leaves the socket open, because SSL_set_fd
// does not pass ownership of fd. The session is found by comparing fd with controlFd_ and dataFd_,
// so call this before the field is reset.
void FakeFtpServer::DropTls(int fd) {
    if (fd < 0)
        return;
    if (fd == controlFd_) {
        SSL_free(controlTls_);
        controlTls_ = nullptr;
    } else if (fd == dataFd_) {
        SSL_free(dataTls_);
        dataTls_ = nullptr;
    }
}

// Clearing the pointers lets this run twice without a double free.
void FakeFtpServer::FreeTls() {
    SSL_free(controlTls_);
    SSL_free(dataTls_);
    controlTls_ = nullptr;
    dataTls_ = nullptr;
    SSL_CTX_free(tlsContext_);
    SSL_CTX_free(freshTlsContext_);
    tlsContext_ = nullptr;
    freshTlsContext_ = nullptr;
}

bool FakeFtpServer::DoStartDataTls(const Step& step) {
    if (step.kind == Step::Kind::ExpectDataTlsRefused) {
        // The step brings its own certificate and key, and this context lives for one handshake
        // only. DoStartTls frees its session itself when a refusal is expected, so nothing uses
        // the context afterwards.
        SSL_CTX* other = MakeTlsContext(step.text, step.key, "cadensend-fake-ftp-other");
        if (other == nullptr)
            return false;
        const bool ok = DoStartTls(dataFd_, other, true);
        SSL_CTX_free(other);
        return ok;
    }
    SSL_CTX* context = step.kind == Step::Kind::StartDataTls ? tlsContext_ : freshTlsContext_;
    if (!DoStartTls(dataFd_, context, false))
        return false;
    // One entry per successful data handshake, in order; an expected refusal adds none.
    dataTlsResumed_.push_back(SSL_session_reused(dataTls_) == 1);
    return true;
}

// Runs the server side of a handshake on fd and, on success, stores the session in controlTls_ or
// dataTls_, where TlsOn finds it. With expectRefusal the result is inverted: the handshake has to
// break, and the session is freed whatever happens.
bool FakeFtpServer::DoStartTls(int fd, SSL_CTX* context, bool expectRefusal) {
    const char* what = fd == controlFd_ ? "control" : "data";
    if (fd < 0) {
        Fail(std::string("cannot start TLS: no ") + what + " connection");
        return false;
    }
    if (context == nullptr) {
        Fail("cannot start TLS: no certificate (UseTlsCertificate)");
        return false;
    }
    // Releases an earlier session on the same connection, which would leak once its pointer is
    // overwritten below.
    DropTls(fd);
    SSL* ssl = SSL_new(context);
    SSL_set_fd(ssl, fd);
    // Allows a repeated SSL_write to pass the same bytes from a different address.
    SSL_set_mode(ssl, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    const Io result = TlsHandshake(ssl, fd, Deadline());
    if (expectRefusal) {
        SSL_free(ssl);
        if (result == Io::Ok)
            Fail(std::string("the client accepted the certificate on the ") + what + " connection");
        else if (result == Io::TimedOut)
            Fail(std::string("TLS handshake on the ") + what + " connection: " + IoText(result));
        // Passes when the client ended or broke the handshake, be it by an alert, a close or a
        // socket error. Silence until the deadline is no refusal and counts as an error, while a
        // stop returns false without adding one.
        return result != Io::Ok && result != Io::TimedOut && result != Io::Stopped;
    }
    if (result != Io::Ok) {
        SSL_free(ssl);
        if (result != Io::Stopped)
            Fail(std::string("TLS handshake on the ") + what + " connection: " + IoText(result));
        return false;
    }
    (fd == controlFd_ ? controlTls_ : dataTls_) = ssl;
    return true;
}

// The socket does not block, so SSL_accept usually returns several times before it is done.
// TlsRetry waits for what it asked for, and the one deadline covers all rounds together.
FakeFtpServer::Io FakeFtpServer::TlsHandshake(SSL* ssl, int fd, Clock::time_point deadline) {
    for (;;) {
        // SSL_get_error also looks at the thread's error queue, so an entry left by an earlier
        // call would make this one look failed.
        ERR_clear_error();
        const int returned = SSL_accept(ssl);
        if (returned == 1)
            return Io::Ok;
        const Io retry = TlsRetry(ssl, fd, returned, deadline);
        if (retry != Io::Ok)
            return retry;
    }
}

// After an SSL call that returned `returned`: Ok once it may be called
// again, or how the connection failed or ended.
FakeFtpServer::Io FakeFtpServer::TlsRetry(SSL* ssl, int fd, int returned, Clock::time_point deadline) {
    // Saved first, since the calls below may change errno.
    const int systemError = errno;
    switch (SSL_get_error(ssl, returned)) {
    case SSL_ERROR_WANT_READ:
        return WaitFor(fd, POLLIN, deadline);
    case SSL_ERROR_WANT_WRITE:
        return WaitFor(fd, POLLOUT, deadline);
    case SSL_ERROR_ZERO_RETURN:
        return Io::Eof;
    case SSL_ERROR_SYSCALL:
        ERR_clear_error();
        // No errno means the peer closed the socket without a close_notify. OpenSSL may report
        // that here or as the unexpected-EOF reason below; both become EofWithoutNotify, distinct
        // from the orderly Eof.
        if (systemError == 0)
            return Io::EofWithoutNotify;
        ioErrno_ = systemError;
        return Io::Failed;
    default:
        break;
    }
    const unsigned long error = ERR_peek_error();
    ERR_clear_error();
    if (ERR_GET_REASON(error) == SSL_R_UNEXPECTED_EOF_WHILE_READING)
        return Io::EofWithoutNotify;
    tlsFailure_ = tlstest::OpenSslReasonText(error);
    return Io::TlsFailed;
}

// Tries SSL_read before any wait, because OpenSSL may already hold decrypted bytes that poll on
// the socket cannot show. Returns after the first successful read, so one call appends at most 16
// KiB.
FakeFtpServer::Io FakeFtpServer::TlsReadSome(SSL* ssl, int fd, std::string& into,
                                             Clock::time_point deadline) {
    for (;;) {
        char buffer[kTlsPiece];
        ERR_clear_error();
        const int got = SSL_read(ssl, buffer, sizeof buffer);
        if (got > 0) {
            into.append(buffer, static_cast<std::size_t>(got));
            return Io::Ok;
        }
        const Io retry = TlsRetry(ssl, fd, got, deadline);
        if (retry != Io::Ok)
            return retry;
    }
}

FakeFtpServer::Io FakeFtpServer::TlsWriteAll(SSL* ssl, int fd, const std::string& bytes,
                                             Clock::time_point deadline) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // After a wait, done has not moved, so the retry passes the same bytes and length, as
        // OpenSSL demands of a repeated SSL_write.
        const std::size_t size = std::min(kTlsPiece, bytes.size() - done);
        ERR_clear_error();
        const int written = SSL_write(ssl, bytes.data() + done, static_cast<int>(size));
        if (written > 0) {
            done += static_cast<std::size_t>(written);
            continue;
        }
        const Io retry = TlsRetry(ssl, fd, written, deadline);
        if (retry != Io::Ok)
            return retry;
    }
    return Io::Ok;
}

// Takes what has already arrived (decrypted), so that closing sends a FIN
// and not a reset for unread bytes.
void FakeFtpServer::TlsDrain(SSL* ssl, bool control) {
    char buffer[kTlsPiece];
    for (;;) {
        ERR_clear_error();
        const int got = SSL_read(ssl, buffer, sizeof buffer);
        // Ends on everything but data, including "nothing there yet": this never waits for the
        // client.
        if (got <= 0)
            break;
        std::string& into = control ? pendingControl_ : dataReceived_;
        into.append(buffer, static_cast<std::size_t>(got));
        if (control)
            controlBytes_.append(buffer, static_cast<std::size_t>(got));
    }
    ERR_clear_error();
    if (control)
        TakeLines();
}

// Best effort: the client may have gone already.
void FakeFtpServer::TlsSendCloseNotify(SSL* ssl, int fd) {
    const Clock::time_point deadline = Deadline();
    for (;;) {
        ERR_clear_error();
        const int returned = SSL_shutdown(ssl);
        // 0 means that our close_notify is out and the client's has not come, which is enough
        // here. Only a full send buffer leads to another try; other failures are dropped without
        // an entry in errors_.
        if (returned >= 0 || SSL_get_error(ssl, returned) != SSL_ERROR_WANT_WRITE ||
            WaitFor(fd, POLLOUT, deadline) != Io::Ok)
            break;
    }
    ERR_clear_error();
}

// Reads one whole TLS record below TLS and checks that it holds a
// ClientHello; nothing is answered.
bool FakeFtpServer::DoExpectClientHello(int fd, const char* what) {
    const std::string expected = std::string("expected a ClientHello on the ") + what + " connection, got ";
    if (fd < 0) {
        Fail(expected + "no connection");
        return false;
    }
    const Clock::time_point deadline = Deadline();
    std::string record;
    // Starts with the record header: one byte of type, two of version, two of length. The body's
    // length is added once the header is in.
    std::size_t wanted = 5;
    while (record.size() < wanted) {
        const Io waited = WaitFor(fd, POLLIN, deadline);
        if (waited != Io::Ok) {
            if (waited != Io::Stopped)
                Fail(expected + IoText(waited));
            return false;
        }
        char buffer[kTlsPiece];
        // Never asks for more than the record still lacks, so bytes after it stay in the socket.
        const std::size_t room = std::min(sizeof buffer, wanted - record.size());
        const ssize_t got = ::recv(fd, buffer, room, 0);
        if (got == 0) {
            Fail(expected + "the end of the connection");
            return false;
        }
        if (got < 0) {
            if (errno == EAGAIN || errno == EINTR)
                continue;
            ioErrno_ = errno;
            Fail(expected + IoText(Io::Failed));
            return false;
        }
        record.append(buffer, static_cast<std::size_t>(got));
        if (wanted == 5 && record.size() == 5) {
            if (record[0] != 0x16) {
                Fail(expected + "a record of type " + std::to_string(static_cast<unsigned char>(record[0])));
                return false;
            }
            // The length is big-endian: bytes 0x02 0x00 give 2 * 256 + 0 = 512, so wanted becomes
            // 517. The casts keep a byte above 0x7f from turning negative where char is signed.
            wanted += static_cast<std::size_t>(static_cast<unsigned char>(record[3])) * 256 +
                      static_cast<unsigned char>(record[4]);
        }
    }
    // Byte 5 is the handshake message type, 1 for a ClientHello. A record with an empty body ends
    // at 5 bytes, hence the size check before the access.
    if (record.size() < 6 || record[5] != 0x01) {
        Fail(expected + "another handshake message");
        return false;
    }
    return true;
}

} // namespace ftptest
