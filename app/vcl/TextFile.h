// Text files of 8-bit lines ended by CR LF, read and written line by line.
// Every step is checked and raises EInOutError on failure, except the
// unchecked open of TTextFileReader::TryOpen. A file still open when its
// object goes away is closed without a check, so an error that ends a
// handler part-way leaves nothing open. Neither follows a symbolic link at
// the file's name, and the reader takes regular files only.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace vcl {

class TTextFileReader {
public:
    // Opens for reading; raises EInOutError when it cannot.
    explicit TTextFileReader(const std::string& path);
    // Opens for reading; nullptr when it cannot (the error is not raised).
    static std::unique_ptr<TTextFileReader> TryOpen(const std::string& path);
    ~TTextFileReader();
    TTextFileReader(const TTextFileReader&) = delete;
    TTextFileReader& operator=(const TTextFileReader&) = delete;

    // The next line without its end. A line ends at CR LF, CR or LF; at the
    // end of the file it reads as empty.
    std::string ReadLine();
    // The next integer: blanks and line ends are skipped, the number ends at
    // the next blank or line end, an empty rest of file reads as 0. A number
    // that cannot be read raises "Invalid numeric input".
    std::int32_t ReadInteger();
    // Skips the rest of the current line and its end.
    void SkipLine();
    bool Eof() const { return pos_ >= content_.size(); }
    void Close();

    // Every line of a whole file.
    static std::vector<std::string> ReadAllLines(const std::string& path);

private:
    explicit TTextFileReader(std::FILE* file);
    void ReadContent();

    std::FILE* file_ = nullptr;
    std::string content_;
    std::size_t pos_ = 0;
};

class TTextFileWriter {
public:
    // Creates or truncates the file; raises EInOutError when it cannot.
    explicit TTextFileWriter(const std::string& path);
    ~TTextFileWriter();
    TTextFileWriter(const TTextFileWriter&) = delete;
    TTextFileWriter& operator=(const TTextFileWriter&) = delete;

    // Writes the text followed by CR LF.
    void WriteLine(const std::string& text);
    // Flushes and closes; a failure to write the buffered text is raised here.
    void Close();

private:
    std::FILE* file_ = nullptr;
};

} // namespace vcl
