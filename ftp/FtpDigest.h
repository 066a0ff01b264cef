// The checksum of an upload, computed from the blocks as they are sent, so
// that checking what the server stored needs no second read of the file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

enum class TFtpHashAlgorithm : std::uint8_t { None, Sha256, Sha1, Md5, Crc32 };

// "SHA-256", "SHA-1", "MD5", "CRC32"; empty for None.
const char* HashAlgorithmName(TFtpHashAlgorithm algorithm);

class TFtpDigest {
public:
    TFtpDigest();
    ~TFtpDigest();
    TFtpDigest(const TFtpDigest&) = delete;
    TFtpDigest& operator=(const TFtpDigest&) = delete;

    // Starts over; None computes nothing.
    void Start(TFtpHashAlgorithm algorithm);
    void Update(const void* data, std::size_t length);
    // Lower-case hexadecimal digits of what was fed since Start; ends it.
    std::string FinishHex();
    TFtpHashAlgorithm Algorithm() const { return algorithm_; }

private:
    struct Evp;
    TFtpHashAlgorithm algorithm_ = TFtpHashAlgorithm::None;
    std::unique_ptr<Evp> evp_;
    std::uint32_t crc_ = 0;
};
