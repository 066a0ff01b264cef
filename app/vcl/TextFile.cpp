/*
 * Loads a whole file into memory when it is opened for reading and hands it out by line or by
 * number, and writes lines through a buffered stream. Both sides open with POSIX calls, for flags
 * such as O_NOFOLLOW, and wrap the descriptor in a FILE. The reading methods share one position,
 * so each goes on where the last stopped. The open helpers keep errno across close, since their
 * callers raise the error from it.
 */
#include "vcl/TextFile.h"

#include "vcl/IoError.h"
#include "vcl/StrToInt.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vcl {

namespace {

bool IsBlankOrLineEnd(char c) {
    // The cast keeps bytes from 0x80 up from turning negative where char is signed, and so from
    // counting as blanks.
    return static_cast<unsigned char>(c) <= ' ';
}

// The program reads only its own files this way: never through a link
// planted at the name, and never from a FIFO that would hold the open up.
std::FILE* OpenRegularFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat status {};
    // Asked of the open descriptor, not the path, so the answer holds for the very file that will
    // be read.
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        const int error = S_ISDIR(status.st_mode) ? EISDIR : EINVAL;
        ::close(fd);
        errno = error;
        return nullptr;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    std::FILE* file = ::fdopen(fd, "rb");
    if (file == nullptr) {
        const int error = errno;
        ::close(fd);
        errno = error;
    }
    return file;
}

std::FILE* CreateFileNotFollowing(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0)
        return nullptr;
    std::FILE* file = ::fdopen(fd, "wb");
    if (file == nullptr) {
        const int error = errno;
        ::close(fd);
        errno = error;
    }
    return file;
}

} // namespace

TTextFileReader::TTextFileReader(std::FILE* file) : file_(file) {}

TTextFileReader::TTextFileReader(const std::string& path) {
    file_ = OpenRegularFile(path);
    if (file_ == nullptr)
        RaiseLastIoError();
    ReadContent();
}

std::unique_ptr<TTextFileReader> TTextFileReader::TryOpen(const std::string& path) {
    std::FILE* file = OpenRegularFile(path);
    if (file == nullptr)
        return nullptr;
    std::unique_ptr<TTextFileReader> reader(new TTextFileReader(file));
    // The reader already owns the file, so a read error raised here closes it.
    reader->ReadContent();
    return reader;
}

TTextFileReader::~TTextFileReader() {
    if (file_ != nullptr)
        std::fclose(file_);
}

void TTextFileReader::ReadContent() {
    char buffer[4096];
    for (;;) {
        const std::size_t got = std::fread(buffer, 1, sizeof buffer, file_);
        content_.append(buffer, got);
        // A short read is the end or an error, told apart by ferror below. 5000 bytes come as 4096
        // and 904; exactly 4096 take a second read that gets 0.
        if (got < sizeof buffer)
            break;
    }
    if (std::ferror(file_))
        RaiseLastIoError();
}

std::string TTextFileReader::ReadLine() {
    const std::size_t start = pos_;
    while (pos_ < content_.size() && content_[pos_] != '\r' && content_[pos_] != '\n')
        ++pos_;
    // Copied before SkipLine moves on: with "ab", CR, LF the line is "ab", and SkipLine then takes
    // pos_ from 2 to 4.
    std::string line = content_.substr(start, pos_ - start);
    SkipLine();
    return line;
}

void TTextFileReader::SkipLine() {
    while (pos_ < content_.size() && content_[pos_] != '\r' && content_[pos_] != '\n')
        ++pos_;
    if (pos_ < content_.size() && content_[pos_] == '\r')
        ++pos_;
    if (pos_ < content_.size() && content_[pos_] == '\n')
        ++pos_;
}

std::int32_t TTextFileReader::ReadInteger() {
    while (pos_ < content_.size() && IsBlankOrLineEnd(content_[pos_]))
        ++pos_;
    const std::size_t start = pos_;
    while (pos_ < content_.size() && !IsBlankOrLineEnd(content_[pos_]))
        ++pos_;
    if (start == pos_)
        return 0;
    std::int32_t value = 0;
    // On failure pos_ is already past the bad word. After a good number it rests on the blank or
    // line end, so a ReadLine that follows gets the rest of that line.
    if (!TryStrToInt(content_.substr(start, pos_ - start), value))
        throw EInOutError(kIoInvalidNumericInput);
    return value;
}

void TTextFileReader::Close() {
    std::FILE* file = file_;
    // Cleared before fclose, which ends the stream even when it fails, so the destructor cannot
    // close it again.
    file_ = nullptr;
    if (file != nullptr && std::fclose(file) != 0)
        RaiseLastIoError();
}

std::vector<std::string> TTextFileReader::ReadAllLines(const std::string& path) {
    TTextFileReader reader(path);
    std::vector<std::string> lines;
    while (!reader.Eof())
        lines.push_back(reader.ReadLine());
    reader.Close();
    return lines;
}

TTextFileWriter::TTextFileWriter(const std::string& path) {
    file_ = CreateFileNotFollowing(path);
    if (file_ == nullptr)
        RaiseLastIoError();
}

TTextFileWriter::~TTextFileWriter() {
    if (file_ != nullptr)
        std::fclose(file_);
}

void TTextFileWriter::WriteLine(const std::string& text) {
    const std::string line = text + "\r\n";
    if (std::fwrite(line.data(), 1, line.size(), file_) != line.size())
        RaiseLastIoError();
}

void TTextFileWriter::Close() {
    std::FILE* file = file_;
    file_ = nullptr;
    if (file == nullptr)
        return;
    const bool flushed = std::fflush(file) == 0;
    // Saved because fclose, which must run even after a failed flush, may overwrite errno.
    const int flushError = errno;
    const bool closed = std::fclose(file) == 0;
    if (!flushed) {
        errno = flushError;
        RaiseLastIoError();
    }
    if (!closed)
        RaiseLastIoError();
}

} // namespace vcl
