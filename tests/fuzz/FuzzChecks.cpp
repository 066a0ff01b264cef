/*
 * Judges a byte stream and the process's own descriptors, keeping no state but one cached flag. A
 * stream is cut into CR LF lines, each line is reduced to a number, and those from 200 to 299 are
 * counted. Descriptors come from /proc/self/fd, either as a count or as text. Fault ends the
 * process, so code after it never runs.
 */
#include "FuzzChecks.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace fuzz {

void Fault(const std::string& what) {
    std::fprintf(stderr, "\n==== FUZZ INVARIANT BROKEN: %s\n", what.c_str());
    std::fflush(stderr);
    std::abort();
}

std::vector<std::string> CompleteLines(const std::string& bytes) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = bytes.find("\r\n", start);
        if (end == std::string::npos)
            return lines;
        lines.push_back(bytes.substr(start, end - start));
        // Steps over both bytes of the CR LF, so "a\r\n\r\n" gives "a" and then an empty line.
        start = end + 2;
    }
}

int FinalReplyCode(const std::string& line) {
    std::size_t pos = 0;
    while (pos < line.size() &&
           (line[pos] == ' ' || line[pos] == '\t' || line[pos] == '\r' || line[pos] == '\n'))
        ++pos;
    bool negative = false;
    if (pos < line.size() && (line[pos] == '+' || line[pos] == '-'))
        negative = line[pos++] == '-';
    // Stops at the last digit, so "000" keeps one zero, and "0000000226" reads as 226 instead of
    // tripping the nine-digit limit below.
    while (pos + 1 < line.size() && line[pos] == '0' && line[pos + 1] >= '0' && line[pos + 1] <= '9')
        ++pos; // leading zeros do not change the number
    int code = 0;
    int digits = 0;
    for (; pos < line.size() && line[pos] >= '0' && line[pos] <= '9'; ++pos) {
        // Nine digits reach at most 999999999, which fits a 32-bit int; a tenth is refused before
        // code can overflow.
        if (++digits > 9)
            return -1;
        code = code * 10 + (line[pos] - '0');
    }
    // Only a hyphen directly after the digits matters: "226-x" gives -1, "226 -x" gives 226.
    if (pos < line.size() && line[pos] == '-')
        return -1;
    return negative ? -code : code;
}

int PositiveFinalReplies(const std::string& bytes) {
    int count = 0;
    for (const std::string& line : CompleteLines(bytes)) {
        const int code = FinalReplyCode(line);
        if (code >= 200 && code <= 299)
            ++count;
    }
    return count;
}

std::string DescribeDescriptors() {
    std::string text;
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr)
        return text;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        char target[256] = {};
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        // readlink writes no terminator; the zeroed buffer and the byte held back supply it.
        const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
        text += std::string(entry->d_name) + "->" + (n > 0 ? target : "?") + " ";
    }
    ::closedir(dir);
    return text;
}

int OpenDescriptors() {
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr)
        Fault("cannot list /proc/self/fd");
    // Listing the directory takes a descriptor of its own, which would otherwise add one to the
    // count.
    const std::string self = std::to_string(::dirfd(dir));
    int count = 0;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.' || entry->d_name == self)
            continue;
        // The sanitizers' symbolizer talks to the process through pipes and
        // /dev/null; those come and go with it.
        char target[256] = {};
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
        // A link that cannot be read becomes an empty string and is still counted.
        const std::string what = n > 0 ? target : "";
        if (what.rfind("pipe:", 0) != 0 && what != "/dev/null")
            ++count;
    }
    ::closedir(dir);
    return count;
}

bool Tracing() {
    static const bool tracing = std::getenv("CADENSEND_FUZZ_TRACE") != nullptr;
    return tracing;
}

std::string Printable(const std::string& bytes, std::size_t limit) {
    std::string out;
    // The limit applies to input bytes; the text can be longer, as one byte may become four
    // characters.
    for (std::size_t i = 0; i < bytes.size() && i < limit; ++i) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c < 0x20 || c >= 0x7f || c == '\\') {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    if (bytes.size() > limit)
        out += "...";
    return out;
}

} // namespace fuzz
