#include "FtpDigest.h"

#include <openssl/evp.h>

#include <array>
#include <utility>

namespace {

// CRC-32 as XCRC servers compute it (the polynomial of zip and Ethernet).
const std::array<std::uint32_t, 256>& CrcTable() {
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    return table;
}

const EVP_MD* MessageDigest(TFtpHashAlgorithm algorithm) {
    switch (algorithm) {
    case TFtpHashAlgorithm::Sha256:
        return EVP_sha256();
    case TFtpHashAlgorithm::Sha1:
        return EVP_sha1();
    case TFtpHashAlgorithm::Md5:
        return EVP_md5();
    default:
        return nullptr;
    }
}

std::string Hex(const unsigned char* bytes, std::size_t length) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < length; ++i) {
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 0xF];
    }
    return text;
}

} // namespace

const char* HashAlgorithmName(TFtpHashAlgorithm algorithm) {
    switch (algorithm) {
    case TFtpHashAlgorithm::Sha256:
        return "SHA-256";
    case TFtpHashAlgorithm::Sha1:
        return "SHA-1";
    case TFtpHashAlgorithm::Md5:
        return "MD5";
    case TFtpHashAlgorithm::Crc32:
        return "CRC32";
    case TFtpHashAlgorithm::None:
        break;
    }
    return "";
}

struct TFtpDigest::Evp {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    ~Evp() { EVP_MD_CTX_free(context); }
};

TFtpDigest::TFtpDigest() = default;
TFtpDigest::~TFtpDigest() = default;

void TFtpDigest::Start(TFtpHashAlgorithm algorithm) {
    algorithm_ = algorithm;
    crc_ = 0xFFFFFFFFu;
    const EVP_MD* md = MessageDigest(algorithm);
    if (md == nullptr)
        return;
    if (!evp_)
        evp_ = std::make_unique<Evp>();
    if (evp_->context == nullptr || EVP_DigestInit_ex(evp_->context, md, nullptr) != 1)
        algorithm_ = TFtpHashAlgorithm::None; // nothing to compare with: no hash check
}

void TFtpDigest::Update(const void* data, std::size_t length) {
    if (algorithm_ == TFtpHashAlgorithm::None)
        return;
    if (algorithm_ == TFtpHashAlgorithm::Crc32) {
        const auto& table = CrcTable();
        const auto* bytes = static_cast<const unsigned char*>(data);
        std::uint32_t c = crc_;
        for (std::size_t i = 0; i < length; ++i)
            c = table[(c ^ bytes[i]) & 0xFF] ^ (c >> 8);
        crc_ = c;
        return;
    }
    EVP_DigestUpdate(evp_->context, data, length);
}

std::string TFtpDigest::FinishHex() {
    const TFtpHashAlgorithm algorithm = std::exchange(algorithm_, TFtpHashAlgorithm::None);
    if (algorithm == TFtpHashAlgorithm::None)
        return {};
    if (algorithm == TFtpHashAlgorithm::Crc32) {
        const std::uint32_t c = crc_ ^ 0xFFFFFFFFu;
        const unsigned char bytes[4] = {static_cast<unsigned char>(c >> 24),
                                        static_cast<unsigned char>(c >> 16),
                                        static_cast<unsigned char>(c >> 8), static_cast<unsigned char>(c)};
        return Hex(bytes, sizeof bytes);
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(evp_->context, digest, &length) != 1)
        return {};
    return Hex(digest, length);
}
