/*
 * Translates the job's encryption and interval unit to and from their names, and brings a
 * certificate fingerprint into one form. Each pair of name functions searches the same table, so a
 * new value needs one entry there to work both ways. The readers return false and leave their
 * output as it was when the text does not fit.
 */
#include "jobsettings.h"

#include <cctype>

namespace {

struct TEncryptionName {
    TEncryption Value;
    const char* Name;
};

constexpr TEncryptionName kEncryptionNames[] = {
    {TEncryption::Off, "off"},
    {TEncryption::Optional, "optional"},
    {TEncryption::Required, "required"},
};

struct TUnitName {
    TIntervalUnit Value;
    const char* Name;
};

constexpr TUnitName kUnitNames[] = {
    {TIntervalUnit::Second, "second"},
    {TIntervalUnit::Minute, "minute"},
    {TIntervalUnit::Hour, "hour"},
};

bool SeparatorsInPlace(const std::string& text) {
    // "ab:cd:...": a colon after every second digit but the last.
    if (text.size() != 64 + 31)
        return false;
    // Colons belong at 2, 5, ... 92, between the 32 pairs of the 95 characters.
    for (std::size_t i = 2; i < text.size(); i += 3)
        if (text[i] != ':')
            return false;
    return true;
}

} // namespace

const char* EncryptionName(TEncryption encryption) {
    for (const auto& entry : kEncryptionNames)
        if (entry.Value == encryption)
            return entry.Name;
    // Reached only by a value without an entry in the table.
    return "";
}

bool EncryptionFromName(const std::string& name, TEncryption& encryption) {
    for (const auto& entry : kEncryptionNames) {
        if (name == entry.Name) {
            encryption = entry.Value;
            return true;
        }
    }
    return false;
}

const char* UnitName(TIntervalUnit unit) {
    for (const auto& entry : kUnitNames)
        if (entry.Value == unit)
            return entry.Name;
    return "";
}

bool UnitFromName(const std::string& name, TIntervalUnit& unit) {
    for (const auto& entry : kUnitNames) {
        if (name == entry.Name) {
            unit = entry.Value;
            return true;
        }
    }
    return false;
}

bool NormalFingerprint(const std::string& text, std::string& fingerprint) {
    if (text.size() != 64 && !SeparatorsInPlace(text))
        return false;
    std::string digits;
    for (const char c : text) {
        if (c == ':')
            continue;
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return false;
        digits += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    // A text of 64 characters may itself hold colons: with one among them only 63 digits remain,
    // and it is refused here.
    if (digits.size() != 64)
        return false;
    fingerprint = digits;
    return true;
}
