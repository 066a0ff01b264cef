/*
 * Builds the name a host is looked up by and tests it against the hosts field of a line. Both
 * tests send a field starting with |1| to the same hash check, which decodes the salt, computes
 * the HMAC of the name and compares the two in base64. Other fields are split at commas, and their
 * parts are compared exactly in one test and as patterns in the other. Comparison is
 * case-sensitive.
 */
#include "SshKnownHostNames.h"

#include <openssl/evp.h>

#include <algorithm>
#include <sstream>

std::string KnownHostName(const std::string& host, int port) {
    return port == 22 ? host : "[" + host + "]:" + std::to_string(port);
}

std::string KnownHostBase64Decode(const std::string& text) {
    if (text.empty() || text.size() % 4 != 0)
        return "";
    std::string out(text.size() / 4 * 3, '\0');
    const int length =
        EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                        reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (length < 0)
        return "";
    // EVP_DecodeBlock counts padding as decoded zero bytes, so these are cut off: 28 characters
    // ending in one = decode to 21 bytes, of which 20 are kept.
    const std::size_t padding = static_cast<std::size_t>(std::count(text.end() - 2, text.end(), '='));
    out.resize(static_cast<std::size_t>(length) - padding);
    return out;
}

std::string KnownHostBase64Encode(const unsigned char* data, std::size_t length) {
    // The extra byte is for the NUL that EVP_EncodeBlock appends; 20 bytes give 28 characters in a
    // buffer of 29.
    std::string out((length + 2) / 3 * 4 + 1, '\0');
    const int written =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(length));
    out.resize(static_cast<std::size_t>(written));
    return out;
}

namespace {

bool HashedNameMatches(const std::string& field, const std::string& name) {
    const std::size_t bar = field.find('|', 3);
    if (field.rfind("|1|", 0) != 0 || bar == std::string::npos)
        return false;
    const std::string salt = KnownHostBase64Decode(field.substr(3, bar - 3));
    if (salt.empty())
        return false;
    unsigned char digest[EVP_MAX_MD_SIZE];
    std::size_t length = 0;
    if (EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA1", nullptr, salt.data(), salt.size(),
                  reinterpret_cast<const unsigned char*>(name.data()), name.size(), digest, sizeof digest,
                  &length) == nullptr)
        return false;
    return KnownHostBase64Encode(digest, length) == field.substr(bar + 1);
}

bool GlobMatches(const char* pattern, const char* text) {
    if (*pattern == '\0')
        return *text == '\0';
    // A star either takes nothing and the pattern moves on, or takes one character and stays.
    if (*pattern == '*')
        return GlobMatches(pattern + 1, text) || (*text != '\0' && GlobMatches(pattern, text + 1));
    if (*text == '\0')
        return false;
    return (*pattern == '?' || *pattern == *text) && GlobMatches(pattern + 1, text + 1);
}

} // namespace

bool KnownHostFieldNames(const std::string& field, const std::string& name) {
    if (field.rfind("|1|", 0) == 0)
        return HashedNameMatches(field, name);
    std::istringstream names(field);
    std::string one;
    while (std::getline(names, one, ','))
        if (one == name)
            return true;
    return false;
}

bool KnownHostPatternsMatch(const std::string& field, const std::string& name) {
    if (field.rfind("|1|", 0) == 0)
        return HashedNameMatches(field, name);
    std::istringstream patterns(field);
    std::string one;
    bool matched = false;
    while (std::getline(patterns, one, ',')) {
        const bool negated = !one.empty() && one[0] == '!';
        if (!GlobMatches(one.c_str() + (negated ? 1 : 0), name.c_str()))
            continue;
        // An exclusion wins wherever it stands: with "*.example.org,!gate.example.org", the name
        // gate.example.org first sets matched and is then refused here. A field of exclusions
        // alone matches nothing.
        if (negated)
            return false;
        matched = true;
    }
    return matched;
}
