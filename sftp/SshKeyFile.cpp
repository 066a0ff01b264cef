#include "SshKeyFile.h"

#include <cstdint>
#include <fstream>

namespace {

constexpr const char* kOpensshBegin = "-----BEGIN OPENSSH PRIVATE KEY-----";
constexpr const char* kOpensshEnd = "-----END OPENSSH PRIVATE KEY-----";
constexpr const char* kOpensshMagic = "openssh-key-v1";
// A key file is a few kilobytes; anything much larger is not one.
constexpr std::streamsize kLongestKeyFile = 1 << 20;

int Base64Value(char c) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

// Skips white space and stops at '=' or anything else.
std::string Base64Decoded(const std::string& text) {
    std::string out;
    std::uint32_t bits = 0;
    int count = 0;
    for (const char c : text) {
        if (c == '\n' || c == '\r' || c == ' ' || c == '\t')
            continue;
        const int value = Base64Value(c);
        if (value < 0)
            break;
        bits = (bits << 6) | static_cast<std::uint32_t>(value);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out.push_back(static_cast<char>((bits >> count) & 0xFF));
        }
    }
    return out;
}

// The key's cipher: after the magic, a length-prefixed string.
bool OpensshCipher(const std::string& blob, std::string& cipher) {
    const std::size_t magicLength = std::char_traits<char>::length(kOpensshMagic) + 1;
    if (blob.size() < magicLength + 4 || blob.compare(0, magicLength - 1, kOpensshMagic) != 0 ||
        blob[magicLength - 1] != '\0')
        return false;
    std::uint32_t length = 0;
    for (std::size_t i = 0; i < 4; ++i)
        length = (length << 8) | static_cast<unsigned char>(blob[magicLength + i]);
    if (length > blob.size() - magicLength - 4)
        return false;
    cipher = blob.substr(magicLength + 4, length);
    return true;
}

bool OpensshNeedsPassphrase(const std::string& text) {
    const std::size_t begin = text.find(kOpensshBegin);
    if (begin == std::string::npos)
        return false;
    const std::size_t body = begin + std::char_traits<char>::length(kOpensshBegin);
    const std::size_t end = text.find(kOpensshEnd, body);
    if (end == std::string::npos)
        return false;
    std::string cipher;
    return OpensshCipher(Base64Decoded(text.substr(body, end - body)), cipher) && cipher != "none";
}

bool PemNeedsPassphrase(const std::string& text) {
    return text.find("-----BEGIN ENCRYPTED PRIVATE KEY-----") != std::string::npos ||
           (text.find(" PRIVATE KEY-----") != std::string::npos &&
            text.find("Proc-Type: 4,ENCRYPTED") != std::string::npos);
}

} // namespace

bool KeyTextNeedsPassphrase(const std::string& text) {
    return OpensshNeedsPassphrase(text) || PemNeedsPassphrase(text);
}

bool KeyFileNeedsPassphrase(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return false;
    std::string text(static_cast<std::size_t>(kLongestKeyFile), '\0');
    file.read(text.data(), kLongestKeyFile);
    text.resize(static_cast<std::size_t>(file.gcount()));
    return KeyTextNeedsPassphrase(text);
}
