/*
 * Translates the settings' enumerations to words and back, and brings certificate fingerprints to
 * one form. Each enumeration has one table that both directions search, so a new value needs a
 * single entry there. A word or fingerprint that is refused returns false and leaves the output
 * argument as it was.
 */
#include "jobsettings.h"

#include <cctype>

namespace {

struct TEncryptionName {
    TEncryption Value;
    const char* Name;
};

// These words are what settings files hold; after renaming one, EncryptionFromName would refuse
// files written with the old word. The same goes for the tables below.
constexpr TEncryptionName kEncryptionNames[] = {
    {TEncryption::Off, "off"},
    {TEncryption::Optional, "optional"},
    {TEncryption::Required, "required"},
    {TEncryption::Implicit, "implicit"},
};

struct TVerificationName {
    TVerification Value;
    const char* Name;
};

constexpr TVerificationName kVerificationNames[] = {
    {TVerification::Off, "off"},
    {TVerification::Size, "size"},
    {TVerification::Hash, "hash"},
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

struct TProtocolName {
    TProtocol Value;
    const char* Name;
};

constexpr TProtocolName kProtocolNames[] = {
    {TProtocol::Ftp, "ftp"},
    {TProtocol::Sftp, "sftp"},
};

// Hex digits in pairs; between two pairs nothing, or one ':' or blank.
bool HexPairs(const std::string& text, std::string& digits) {
    std::size_t i = 0;
    while (i < text.size()) {
        // A separator is accepted only after a complete pair. "ab:cd" gives "ABCD", while ":ab"
        // and "a:b" fail because the ':' reaches the digit test. So does the second ':' of
        // "ab::cd", since only one is skipped.
        if (digits.size() % 2 == 0 && !digits.empty() && (text[i] == ':' || text[i] == ' ')) {
            ++i;
            // A separator at the very end has no pair after it; this also keeps text[i] below
            // within the string.
            if (i == text.size())
                return false;
        }
        // isxdigit and toupper are undefined for negative values, which a plain char can hold for
        // bytes above 127.
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (!std::isxdigit(c))
            return false;
        digits += static_cast<char>(std::toupper(c));
        ++i;
    }
    // An empty text or an odd number of digits also gets here; the caller's count of 64 rules both
    // out.
    return true;
}

} // namespace

const char* EncryptionName(TEncryption encryption) {
    for (const auto& entry : kEncryptionNames)
        if (entry.Value == encryption)
            return entry.Name;
    // Reached only by a value that has no entry in the table; callers get an empty word, not null.
    return "";
}

const char* VerificationName(TVerification verification) {
    for (const auto& entry : kVerificationNames)
        if (entry.Value == verification)
            return entry.Name;
    return "";
}

bool VerificationFromName(const std::string& name, TVerification& verification) {
    for (const auto& entry : kVerificationNames) {
        // The whole word is compared, case included: "Size" is not "size".
        if (name == entry.Name) {
            verification = entry.Value;
            return true;
        }
    }
    return false;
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

const char* ProtocolName(TProtocol protocol) {
    for (const auto& entry : kProtocolNames)
        if (entry.Value == protocol)
            return entry.Name;
    return "";
}

bool ProtocolFromName(const std::string& name, TProtocol& protocol) {
    for (const auto& entry : kProtocolNames) {
        if (name == entry.Name) {
            protocol = entry.Value;
            return true;
        }
    }
    return false;
}

bool NormalFingerprint(const std::string& text, std::string& fingerprint) {
    std::string digits;
    // SHA-256 has 32 bytes, hence 64 digits once the separators are gone.
    if (!HexPairs(text, digits) || digits.size() != 64)
        return false;
    // The text is not read from here on, so a caller may pass the same string for both arguments.
    fingerprint.clear();
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        // A ':' goes before each pair but the first, which makes 32 pairs and 31 colons, 95
        // characters in all.
        if (i != 0)
            fingerprint += ':';
        fingerprint.append(digits, i, 2);
    }
    return true;
}
