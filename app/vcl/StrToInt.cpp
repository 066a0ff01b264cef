/*
 * TryStrToInt steps over blanks and the sign, then hands the rest to the hexadecimal or the
 * decimal parser. Both write value only on success, and StrToInt turns a false result into an
 * exception.
 */
#include "vcl/StrToInt.h"

namespace vcl {

namespace {

int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool ParseHex(const std::string& text, std::size_t pos, bool negative, std::int32_t& value) {
    if (pos >= text.size())
        return false;
    std::uint64_t magnitude = 0;
    for (; pos < text.size(); ++pos) {
        const int digit = HexDigit(text[pos]);
        if (digit < 0)
            return false;
        magnitude = magnitude * 16 + static_cast<unsigned>(digit);
        // Checked after each digit, so the magnitude stays below 2^36 and cannot wrap, however
        // long the text is.
        if (magnitude > 0xFFFFFFFFu)
            return false;
    }
    std::uint32_t bits = static_cast<std::uint32_t>(magnitude);
    // Unsigned negation wraps modulo 2^32: "-$1" becomes 0xFFFFFFFF, which is -1, and "-$FFFFFFFF"
    // becomes 1.
    if (negative)
        bits = 0u - bits;
    value = static_cast<std::int32_t>(bits);
    return true;
}

bool ParseDecimal(const std::string& text, std::size_t pos, bool negative, std::int32_t& value) {
    if (pos >= text.size())
        return false;
    // The negative side reaches one further: "-2147483648" is accepted, "2147483648" is not.
    const std::int64_t limit = negative ? 2147483648LL : 2147483647LL;
    std::int64_t magnitude = 0;
    for (; pos < text.size(); ++pos) {
        const char c = text[pos];
        if (c < '0' || c > '9')
            return false;
        magnitude = magnitude * 10 + (c - '0');
        if (magnitude > limit)
            return false;
    }
    // Negated while still 64 bits wide, since 2147483648 does not fit the 32-bit type.
    value = static_cast<std::int32_t>(negative ? -magnitude : magnitude);
    return true;
}

} // namespace

bool TryStrToInt(const std::string& text, std::int32_t& value) {
    std::size_t pos = 0;
    while (pos < text.size() && text[pos] == ' ')
        ++pos;
    bool negative = false;
    if (pos < text.size() && (text[pos] == '-' || text[pos] == '+')) {
        negative = text[pos] == '-';
        ++pos;
    }
    if (pos < text.size() && text[pos] == '$')
        return ParseHex(text, pos + 1, negative, value);
    return ParseDecimal(text, pos, negative, value);
}

std::int32_t StrToInt(const std::string& text) {
    std::int32_t value = 0;
    if (!TryStrToInt(text, value))
        throw EConvertError("'" + text + "' is not a valid integer value");
    return value;
}

} // namespace vcl
