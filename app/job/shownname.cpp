/*
 * Builds the shown text in one pass from left to right. ASCII is handled byte by byte, and from
 * 0x80 on SequenceLength decides whether a whole UTF-8 sequence can be taken or just one byte
 * escaped. Either way the position moves forward, so the loop ends for any input.
 */
#include "shownname.h"

#include <cstddef>
#include <cstdio>

namespace {

bool Continuation(unsigned char c) {
    return (c & 0xc0) == 0x80;
}

// The length of the well-formed UTF-8 sequence at text[at] of two bytes or
// more (no overlong form, no surrogate, nothing past U+10FFFF), else 0.
std::size_t SequenceLength(const std::string& text, std::size_t at, unsigned& code) {
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length = 0;
    // These bounds are for the second byte only. After e0 or f0 a lower one would be an overlong
    // form, after ed a higher one a surrogate, and after f4 a higher one would pass U+10FFFF.
    unsigned low = 0x80;
    unsigned high = 0xbf;
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
        code = lead & 0x1f;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        code = lead & 0x0f;
        low = lead == 0xe0 ? 0xa0 : 0x80;
        high = lead == 0xed ? 0x9f : 0xbf;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        code = lead & 0x07;
        low = lead == 0xf0 ? 0x90 : 0x80;
        high = lead == 0xf4 ? 0x8f : 0xbf;
    } else {
        return 0;
    }
    // The position is inside the text, so the subtraction cannot wrap; a sequence cut off by the
    // end gives 0.
    if (text.size() - at < length)
        return 0;
    const auto second = static_cast<unsigned char>(text[at + 1]);
    if (second < low || second > high)
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        const auto c = static_cast<unsigned char>(text[at + i]);
        if (!Continuation(c))
            return 0;
        // Each further byte adds six bits: e2 80 a8 gives 0x2, then 0x80, then 0x2028.
        code = (code << 6) | (c & 0x3f);
    }
    return length;
}

bool BreaksOrControls(unsigned code) {
    return (code >= 0x80 && code <= 0x9f) || code == 0x2028 || code == 0x2029;
}

void AppendByte(std::string& shown, unsigned char c) {
    char escaped[8];
    std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
    shown += escaped;
}

void AppendCode(std::string& shown, unsigned code) {
    // Codes that reach this are at most 0x2029, so six characters and the terminating null fit.
    char escaped[8];
    std::snprintf(escaped, sizeof escaped, "\\u%04x", code);
    shown += escaped;
}

} // namespace

std::string ShownName(const std::string& name) {
    std::string shown;
    shown.reserve(name.size());
    std::size_t at = 0;
    while (at < name.size()) {
        const auto u = static_cast<unsigned char>(name[at]);
        if (u == '\n') {
            shown += "\\n";
        } else if (u == '\r') {
            shown += "\\r";
        } else if (u < 0x20 || u == 0x7f) {
            AppendByte(shown, u);
        } else if (u < 0x80) {
            shown += name[at];
        } else {
            unsigned code = 0;
            const std::size_t length = SequenceLength(name, at, code);
            if (length == 0) {
                // Only the bad byte is escaped and reading resumes at the next one: c3 followed by
                // "A" shows as \xc3A.
                AppendByte(shown, u);
            } else {
                if (BreaksOrControls(code))
                    AppendCode(shown, code);
                else
                    shown.append(name, at, length);
                at += length;
                continue;
            }
        }
        ++at;
    }
    return shown;
}
