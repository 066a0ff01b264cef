// Conversion of text to a signed 32-bit integer: leading blanks, an optional
// sign, then decimal digits or "$" and hexadecimal digits. Nothing may follow.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace vcl {

class EConvertError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// False for any other character, no digits, or a value outside 32 bits
// (hexadecimal takes the 32-bit pattern, so "$FFFFFFFF" is -1).
bool TryStrToInt(const std::string& text, std::int32_t& value);

// As TryStrToInt; raises "'<text>' is not a valid integer value" on failure.
std::int32_t StrToInt(const std::string& text);

} // namespace vcl
