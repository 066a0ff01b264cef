#include "FtpFeatures.h"

#include <algorithm>
#include <cctype>

namespace {

std::string Upper(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

std::string Trimmed(const std::string& text) {
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    const std::size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// "211-..." or "211 ...": the reply's own first or last line, not a feature.
bool IsCodeLine(const std::string& line) {
    return line.size() >= 4 && std::isdigit(static_cast<unsigned char>(line[0])) &&
           std::isdigit(static_cast<unsigned char>(line[1])) &&
           std::isdigit(static_cast<unsigned char>(line[2])) && (line[3] == '-' || line[3] == ' ');
}

} // namespace

void TFtpFeatures::Parse(const std::vector<std::string>& replyLines) {
    Clear();
    answered_ = true;
    for (const std::string& raw : replyLines) {
        if (IsCodeLine(raw))
            continue;
        const std::string line = Trimmed(raw);
        if (line.empty())
            continue;
        const std::size_t blank = line.find(' ');
        const std::string name = Upper(line.substr(0, blank));
        TakeFeature(name, blank == std::string::npos ? std::string() : Trimmed(line.substr(blank + 1)));
    }
}

void TFtpFeatures::TakeFeature(const std::string& name, const std::string& parameters) {
    if (name == "UTF8")
        utf8_ = true;
    else if (name == "EPSV")
        epsv_ = true;
    else if (name == "MLST")
        mlst_ = true;
    else if (name == "SIZE")
        size_ = true;
    else if (name == "REST")
        restStream_ = restStream_ || Upper(parameters) == "STREAM";
    else if (name == "HASH")
        TakeHashList(parameters);
    else if (name == "XSHA256")
        xsha256_ = true;
    else if (name == "XSHA1")
        xsha1_ = true;
    else if (name == "XMD5")
        xmd5_ = true;
    else if (name == "XCRC")
        xcrc_ = true;
}

// "SHA-256*;SHA-1;MD5"
void TFtpFeatures::TakeHashList(const std::string& parameters) {
    std::size_t start = 0;
    while (start <= parameters.size()) {
        std::size_t end = parameters.find(';', start);
        if (end == std::string::npos)
            end = parameters.size();
        std::string algorithm = Upper(Trimmed(parameters.substr(start, end - start)));
        const bool selected = !algorithm.empty() && algorithm.back() == '*';
        if (selected)
            algorithm.pop_back();
        if (!algorithm.empty()) {
            hashAlgorithms_.push_back(algorithm);
            if (selected)
                hashSelected_ = algorithm;
        }
        start = end + 1;
    }
}

bool TFtpFeatures::HashOffers(const std::string& algorithm) const {
    return std::find(hashAlgorithms_.begin(), hashAlgorithms_.end(), Upper(algorithm)) !=
           hashAlgorithms_.end();
}
