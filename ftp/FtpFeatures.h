// What a server says it can do in its answer to FEAT (RFC 2389): kept for
// the session, so that later steps ask for what the server offers and
// nothing else. A server that refuses FEAT offers nothing we rely on.
#pragma once

#include <string>
#include <vector>

class TFtpFeatures {
public:
    // From the lines of a 211 reply, the first and the last included.
    void Parse(const std::vector<std::string>& replyLines);
    void Clear() { *this = TFtpFeatures{}; }

    // A 211 reply has been read in this session.
    bool Answered() const { return answered_; }
    bool Utf8() const { return utf8_; }
    bool Epsv() const { return epsv_; }
    bool Mlst() const { return mlst_; }
    bool Size() const { return size_; }
    bool RestStream() const { return restStream_; }
    // HASH (draft-bryan-ftpext-hash): the algorithms in the server's order,
    // upper case, and the one it has selected (marked '*'), empty for none.
    bool Hash() const { return !hashAlgorithms_.empty(); }
    bool HashOffers(const std::string& algorithm) const;
    const std::vector<std::string>& HashAlgorithms() const { return hashAlgorithms_; }
    const std::string& HashSelected() const { return hashSelected_; }
    bool XSha256() const { return xsha256_; }
    bool XSha1() const { return xsha1_; }
    bool XMd5() const { return xmd5_; }
    bool XCrc() const { return xcrc_; }

private:
    void TakeFeature(const std::string& name, const std::string& parameters);
    void TakeHashList(const std::string& parameters);

    bool answered_ = false;
    bool utf8_ = false;
    bool epsv_ = false;
    bool mlst_ = false;
    bool size_ = false;
    bool restStream_ = false;
    std::vector<std::string> hashAlgorithms_;
    std::string hashSelected_;
    bool xsha256_ = false;
    bool xsha1_ = false;
    bool xmd5_ = false;
    bool xcrc_ = false;
};
