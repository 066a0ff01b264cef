/*
 * Maps the TLS layer's error numbers to fixed texts through one stateless switch.
 */
#include "TlsErrors.h"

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
    // tlsNoError lands here too, so 0 gives an empty text just as a socket error number does.
    default:
        return {};
    }
}
