// Reading numbers and quoted names out of reply lines.
#include "FtpCli.h"

namespace {

bool IsBlank(char c) {
    return c == '\t' || c == '\n' || c == '\r' || c == ' ';
}
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

} // namespace

std::size_t SkipBlanks(const std::string& text, std::size_t pos) {
    while (pos < text.size() && IsBlank(text[pos]))
        ++pos;
    return pos;
}

std::size_t ParseNumber(const std::string& text, std::size_t pos, std::int64_t& number) {
    pos = SkipBlanks(text, pos);
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        negative = text[pos] == '-';
        ++pos;
    }
    // Unsigned, so that a number too long for 64 bits wraps instead of being
    // undefined.
    std::uint64_t value = 0;
    while (pos < text.size() && IsDigit(text[pos])) {
        value = value * 10 + static_cast<std::uint64_t>(text[pos] - '0');
        ++pos;
    }
    number = static_cast<std::int64_t>(negative ? 0 - value : value);
    return pos;
}

std::size_t ParseQuoted(const std::string& text, std::size_t pos, std::string& quoted) {
    quoted.clear();
    pos = SkipBlanks(text, pos);
    if (pos >= text.size() || text[pos] != '"')
        return pos;
    ++pos;
    while (pos < text.size()) {
        if (text[pos] != '"') {
            quoted += text[pos++];
            continue;
        }
        if (pos + 1 < text.size() && text[pos + 1] == '"') {
            quoted += '"';
            pos += 2;
            continue;
        }
        return pos + 1;
    }
    return pos;
}

// "229 Entering Extended Passive Mode (|||6446|)": after the opening
// parenthesis comes the delimiter, whatever character it is, then two empty
// fields, the port and the delimiter again.
bool ParseEpsvPort(const std::string& reply, std::uint16_t& port) {
    const std::size_t open = reply.find('(');
    if (open == std::string::npos || open + 4 >= reply.size())
        return false;
    const char delimiter = reply[open + 1];
    if (IsDigit(delimiter) || reply[open + 2] != delimiter || reply[open + 3] != delimiter)
        return false;
    std::size_t pos = open + 4;
    std::uint32_t value = 0;
    std::size_t digits = 0;
    while (pos < reply.size() && IsDigit(reply[pos]) && digits < 6) {
        value = value * 10 + static_cast<std::uint32_t>(reply[pos] - '0');
        ++pos;
        ++digits;
    }
    if (digits == 0 || pos >= reply.size() || reply[pos] != delimiter || value == 0 || value > 65535)
        return false;
    port = static_cast<std::uint16_t>(value);
    return true;
}

namespace {

// One number of at most three digits, 0 to 255, at pos; blanks before it are
// skipped.
bool TakeByte(const std::string& text, std::size_t& pos, std::uint32_t& value) {
    pos = SkipBlanks(text, pos);
    std::size_t digits = 0;
    value = 0;
    while (pos < text.size() && IsDigit(text[pos]) && digits < 4) {
        value = value * 10 + static_cast<std::uint32_t>(text[pos] - '0');
        ++pos;
        ++digits;
    }
    return digits > 0 && digits <= 3 && value <= 255;
}

bool TakeSixNumbers(const std::string& text, std::size_t pos, std::uint32_t (&numbers)[6]) {
    for (int i = 0; i < 6; ++i) {
        if (!TakeByte(text, pos, numbers[i]))
            return false;
        if (i < 5) {
            pos = SkipBlanks(text, pos);
            if (pos >= text.size() || text[pos] != ',')
                return false;
            ++pos;
        }
    }
    return true;
}

} // namespace

// "227 Entering Passive Mode (h1,h2,h3,h4,p1,p2)": the six numbers may stand
// anywhere after the code, in parentheses or not, after "=" or blanks.
bool ParsePasvReply(const std::string& reply, std::string& address, std::uint16_t& port) {
    std::int64_t code = 0;
    std::size_t pos = ParseNumber(reply, 0, code);
    for (; pos < reply.size(); ++pos) {
        if (!IsDigit(reply[pos]) || (pos > 0 && IsDigit(reply[pos - 1])))
            continue;
        std::uint32_t n[6];
        if (!TakeSixNumbers(reply, pos, n))
            continue;
        const std::uint32_t value = n[4] * 256 + n[5];
        if (value == 0)
            return false;
        address = std::to_string(n[0]) + "." + std::to_string(n[1]) + "." + std::to_string(n[2]) + "." +
                  std::to_string(n[3]);
        port = static_cast<std::uint16_t>(value);
        return true;
    }
    return false;
}
