// A file opened for reading and writing while others may read and write it
// too; closed when the object goes away.
#pragma once

#include <cstdint>
#include <string>

namespace vcl {

class TReadWriteFile {
public:
    // Raises EInOutError when the file cannot be opened for reading and writing.
    explicit TReadWriteFile(const std::string& path);
    ~TReadWriteFile();
    TReadWriteFile(const TReadWriteFile&) = delete;
    TReadWriteFile& operator=(const TReadWriteFile&) = delete;

    // The size in bytes; raises EInOutError on failure.
    std::int64_t Size() const;
    void Close();

private:
    int fd_ = -1;
};

} // namespace vcl
