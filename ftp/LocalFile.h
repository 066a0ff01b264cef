// The local file of a transfer: opened with the sharing a share mode asks for
// (advisory locks on this platform), read or written block by block. A
// download that replaces a file writes a new file beside it and puts it in
// place only when the transfer has succeeded, so a failed download never
// destroys what was there.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class TLocalFile {
public:
    ~TLocalFile();
    TLocalFile(const TLocalFile&) = delete;
    TLocalFile& operator=(const TLocalFile&) = delete;

    // An existing file, for reading. Null when it cannot be opened; *error
    // then says why.
    static std::unique_ptr<TLocalFile> OpenForReading(const std::string& name, std::uint16_t shareFlags,
                                                      std::string* error);
    // An existing file, for writing in place from the given offset (resume).
    static std::unique_ptr<TLocalFile> OpenForWritingAt(const std::string& name, std::int64_t offset,
                                                        std::uint16_t shareFlags, std::string* error);
    // A new file beside `name` that replaces it on Commit; Discard (or
    // destruction without Commit) removes it and leaves `name` untouched.
    static std::unique_ptr<TLocalFile> CreateReplacement(const std::string& name, std::uint16_t shareFlags,
                                                         std::string* error);

    // Bytes read (0 at the end of the file), or -1 when the read failed.
    std::int64_t Read(void* buffer, std::int64_t length);
    bool WriteAll(const void* data, std::int64_t length);
    bool SeekTo(std::int64_t offset);
    // For a replacement: flush, then atomically put it in place of the target.
    bool Commit(std::string* error);
    void Discard();
    const std::string& Name() const { return name_; }

private:
    TLocalFile(int fd, std::string name, std::string temporaryName);
    void CloseDescriptor();

    int fd_ = -1;
    std::string name_;
    std::string temporaryName_; // non-empty for a replacement not yet committed
};

// Size of the named directory entry, or -1 when there is none.
std::int64_t LocalFileSize(const std::string& name);
