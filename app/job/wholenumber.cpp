/*
 * Turns text into a bounded number and leaves value untouched on refusal; the 32-bit form narrows
 * the 64-bit result, which its own bound keeps in range.
 */
#include "wholenumber.h"

bool WholeNumber(const std::string& text, std::int64_t most, std::int64_t& value) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    std::int64_t number = 0;
    for (const char digit : text) {
        const int d = digit - '0';
        // Tested before multiplying, so nothing overflows. With most 25, "25" passes as 2 <= (25 -
        // 5) / 10 = 2; "26" fails as 2 > (25 - 6) / 10 = 1.
        if (d > most || number > (most - d) / 10)
            return false;
        number = number * 10 + d;
    }
    value = number;
    return true;
}

bool WholeNumber(const std::string& text, std::int32_t most, std::int32_t& value) {
    std::int64_t number = 0;
    if (!WholeNumber(text, static_cast<std::int64_t>(most), number))
        return false;
    value = static_cast<std::int32_t>(number);
    return true;
}
