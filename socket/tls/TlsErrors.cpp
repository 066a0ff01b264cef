/*
 * Turns TLS failures into readable text, from the layer's own numbers or from OpenSSL's per-thread
 * error queue.
 */
#include "TlsErrors.h"

#include <openssl/err.h>

std::string TlsErrorText(std::uint16_t error) {
    switch (error) {
    case tlsSetupFailed:
        return "TLS could not be set up";
    case tlsHandshakeFailed:
        return "TLS handshake failed";
    case tlsCertificateRejected:
        return "The server's certificate is not trusted";
    case tlsClosedDuringHandshake:
        return "The server closed the connection during the TLS handshake";
    case tlsClosedWithoutNotify:
        return "The server ended the TLS connection without close_notify";
    case tlsProtocolFailure:
        return "TLS connection failed";
    default:
        return {};
    }
}

std::string TakeOpenSslReason(const std::string& fallback) {
    // The first error is the cause; the later ones only say where it passed.
    const unsigned long first = ERR_get_error();
    // Emptied whatever was found: an entry left here would be taken for the cause of a later
    // failure on this thread.
    ERR_clear_error();
    if (first == 0)
        return fallback;
    const char* reason = ERR_reason_error_string(first);
    if (reason != nullptr)
        return reason;
    // A code with no registered reason string gets OpenSSL's generic text instead, cut to fit the
    // buffer.
    char text[256];
    ERR_error_string_n(first, text, sizeof text);
    return text;
}
