#include "FtpDigest.h"

#include "OpenSslModule.h"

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

// OpenSSL's name of the digest; nullptr for those it does not compute here.
const char* DigestName(TFtpHashAlgorithm algorithm) {
    switch (algorithm) {
    case TFtpHashAlgorithm::Sha256:
        return "SHA256";
    case TFtpHashAlgorithm::Sha1:
        return "SHA1";
    case TFtpHashAlgorithm::Md5:
        return "MD5";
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

// OpenSSL's digest, made through the OpenSSL module, which is loaded only
// for an upload that is checked by one of its digests.
struct TFtpDigest::Evp {
    TOpenSslModule* module = nullptr;
    EVP_MD_CTX* context = nullptr;
    void Drop() {
        if (context != nullptr)
            module->FreeDigest(context);
        context = nullptr;
    }
    ~Evp() { Drop(); }
};

TFtpDigest::TFtpDigest() = default;
TFtpDigest::~TFtpDigest() = default;

void TFtpDigest::Start(TFtpHashAlgorithm algorithm) {
    algorithm_ = algorithm;
    crc_ = 0xFFFFFFFFu;
    if (evp_)
        evp_->Drop();
    const char* name = DigestName(algorithm);
    if (name == nullptr)
        return;
    TOpenSslModule* module = OpenSslModule();
    if (module == nullptr) {
        algorithm_ = TFtpHashAlgorithm::None; // nothing to compare with: no hash check
        return;
    }
    if (!evp_)
        evp_ = std::make_unique<Evp>();
    evp_->module = module;
    evp_->context = module->NewDigest(name);
    if (evp_->context == nullptr)
        algorithm_ = TFtpHashAlgorithm::None;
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
    evp_->module->UpdateDigest(evp_->context, data, length);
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
    const std::string digest = evp_->module->FinishDigest(std::exchange(evp_->context, nullptr));
    return Hex(reinterpret_cast<const unsigned char*>(digest.data()), digest.size());
}
