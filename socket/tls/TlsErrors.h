// Error numbers of the TLS layer, as the Error argument of OnTlsDone and
// OnSessionClosed and in LastError. They lie above every socket error number,
// so that a handler tells them apart from those.
#pragma once

#include <cstdint>
#include <string>

enum TTlsError : std::uint16_t {
    tlsNoError = 0,
    // The handshake could not start: an unreadable CA file, a malformed pin.
    tlsSetupFailed = 12001,
    // The handshake broke down: no common protocol, bytes that are not TLS,
    // an alert from the server.
    tlsHandshakeFailed = 12002,
    // The server's certificate did not pass the check.
    tlsCertificateRejected = 12003,
    // The server closed or reset the connection before the handshake ended.
    tlsClosedDuringHandshake = 12004,
    // The server ended the connection without close_notify: what came may be
    // cut short.
    tlsClosedWithoutNotify = 12005,
    // A fatal error after the handshake: a damaged record, an alert, a
    // refused renegotiation.
    tlsProtocolFailure = 12006,
};

// A short text for the number ("TLS handshake failed", ...); empty for a
// number that is not the TLS layer's.
std::string TlsErrorText(std::uint16_t error);

// The reason OpenSSL left in the calling thread's error queue, without the
// library's internal codes ("wrong version number"), and empties the queue.
// The fallback when the queue holds nothing.
std::string TakeOpenSslReason(const std::string& fallback);
