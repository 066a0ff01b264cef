// OpenSSL's reason for a failure, inside the OpenSSL module.
#include "TlsErrors.h"

#include <openssl/err.h>

std::string TakeOpenSslReason(const std::string& fallback) {
    // The first error is the cause; the later ones only say where it passed.
    const unsigned long first = ERR_get_error();
    ERR_clear_error();
    if (first == 0)
        return fallback;
    const char* reason = ERR_reason_error_string(first);
    if (reason != nullptr)
        return reason;
    char text[256];
    ERR_error_string_n(first, text, sizeof text);
    return text;
}
