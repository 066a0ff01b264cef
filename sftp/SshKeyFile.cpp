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

std::string OpensshBlob(const std::string& text) {
    const std::size_t begin = text.find(kOpensshBegin);
    if (begin == std::string::npos)
        return "";
    const std::size_t body = begin + std::char_traits<char>::length(kOpensshBegin);
    const std::size_t end = text.find(kOpensshEnd, body);
    if (end == std::string::npos)
        return "";
    return Base64Decoded(text.substr(body, end - body));
}

bool OpensshNeedsPassphrase(const std::string& text) {
    std::string cipher;
    return OpensshCipher(OpensshBlob(text), cipher) && cipher != "none";
}

// A length-prefixed string at `at`, which moves past it.
bool ReadString(const std::string& blob, std::size_t& at, std::string& out) {
    if (blob.size() < 4 || at > blob.size() - 4)
        return false;
    std::uint32_t length = 0;
    for (std::size_t i = 0; i < 4; ++i)
        length = (length << 8) | static_cast<unsigned char>(blob[at + i]);
    at += 4;
    if (length > blob.size() - at)
        return false;
    out = blob.substr(at, length);
    at += length;
    return true;
}

// The public key stands in the clear, sealed or not: after the cipher, the
// key derivation and its options, and the number of keys.
bool OpensshIsRsa(const std::string& text) {
    const std::string blob = OpensshBlob(text);
    std::string cipher;
    if (!OpensshCipher(blob, cipher))
        return false;
    std::size_t at = std::char_traits<char>::length(kOpensshMagic) + 1;
    std::string field;
    for (int i = 0; i < 3; ++i)
        if (!ReadString(blob, at, field))
            return false;
    if (blob.size() < 4 || at > blob.size() - 4)
        return false;
    at += 4;
    std::string publicKey;
    std::size_t inner = 0;
    return ReadString(blob, at, publicKey) && ReadString(publicKey, inner, field) && field == "ssh-rsa";
}

// An open PKCS#8 key names its algorithm by the rsaEncryption identifier.
bool Pkcs8IsRsa(const std::string& text) {
    constexpr const char* kBegin = "-----BEGIN PRIVATE KEY-----";
    const std::size_t begin = text.find(kBegin);
    if (begin == std::string::npos)
        return false;
    const std::size_t body = begin + std::char_traits<char>::length(kBegin);
    const std::string der = Base64Decoded(text.substr(body, 200));
    static const std::string kRsaEncryption("\x06\x09\x2A\x86\x48\x86\xF7\x0D\x01\x01\x01", 11);
    return der.find(kRsaEncryption) != std::string::npos;
}

std::string ReadKeyFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return "";
    std::string text(static_cast<std::size_t>(kLongestKeyFile), '\0');
    file.read(text.data(), kLongestKeyFile);
    text.resize(static_cast<std::size_t>(file.gcount()));
    return text;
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
    return KeyTextNeedsPassphrase(ReadKeyFile(path));
}

bool KeyTextIsRsa(const std::string& text) {
    return OpensshIsRsa(text) || text.find("-----BEGIN RSA PRIVATE KEY-----") != std::string::npos ||
           Pkcs8IsRsa(text);
}

bool KeyFileIsRsa(const std::string& path) {
    return KeyTextIsRsa(ReadKeyFile(path));
}
