// A pinned fingerprint in its one written form; plain text, used on both
// sides of the OpenSSL module.
#include "TlsCertificate.h"

#include <cctype>

bool NormalizeFingerprint(const std::string& text, std::string& normalized) {
    std::string digits;
    for (char c : text) {
        if (c == ':' || c == ' ' || c == '\t')
            continue;
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return false;
        digits += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    if (digits.size() != 64)
        return false;
    normalized.clear();
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        if (i > 0)
            normalized += ':';
        normalized.append(digits, i, 2);
    }
    return true;
}
