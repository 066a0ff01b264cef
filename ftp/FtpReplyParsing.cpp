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
