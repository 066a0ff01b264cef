/*
 * Turns a file into a password in one pass over a single descriptor: open, check type and mode,
 * read to the end, cut out the first line. The helpers report a bare reason, and ReadPasswordFile
 * wraps it with the path into a full sentence.
 */
#include "PasswordFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A password line longer than this is not a password.
constexpr std::size_t kLongestFile = 64 * 1024;

// The mask drops the file type bits, so 0100644 is shown as "0644".
std::string ModeText(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

bool ReadAll(int fd, std::string& content, std::string& problem) {
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            problem = std::strerror(errno);
            return false;
        }
        if (got == 0)
            return true;
        content.append(buffer, static_cast<std::size_t>(got));
        // The limit covers the whole file, not just its first line; exactly 65536 bytes still
        // pass.
        if (content.size() > kLongestFile) {
            problem = "it is too long to hold a password";
            return false;
        }
    }
}

std::string FirstLine(const std::string& content) {
    // Without a newline, find gives npos and the whole content is the line. "abc\r\n" yields
    // "abc".
    std::string line = content.substr(0, content.find('\n'));
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

// The checks look at the opened file, so that nothing can be swapped in
// between the check and the read.
bool Check(int fd, std::string& problem) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        problem = std::strerror(errno);
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        problem = "it is not a regular file";
        return false;
    }
    // Any group or other bit refuses the file: 0640 fails, 0600 and 0400 pass.
    if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        problem = "others than its owner may use it (mode " + ModeText(info.st_mode) +
                  "); make it private with chmod 600";
        return false;
    }
    return true;
}

} // namespace

bool ReadPasswordFile(const std::string& path, std::string& password, std::string& problem) {
    // O_NONBLOCK keeps the open from waiting on a FIFO without a writer, so Check can refuse it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        problem = "The password file " + path + " cannot be read: " + std::strerror(errno) + ".";
        return false;
    }
    std::string content;
    std::string why;
    const bool read = Check(fd, why) && ReadAll(fd, content, why);
    ::close(fd);
    if (read && FirstLine(content).empty())
        why = "its first line is empty";
    // An empty reason means success, so each failure above must set one.
    if (!why.empty()) {
        problem = "The password file " + path + " cannot be used: " + why + ".";
        return false;
    }
    password = FirstLine(content);
    return true;
}
