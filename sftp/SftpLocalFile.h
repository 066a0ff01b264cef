// The local side of an SFTP transfer: a regular file read from start to end,
// or a new file written beside the target and put in its place only once the
// whole download has arrived, so that a failed download leaves the old file
// as it was. A FIFO, a device, a socket or a directory is refused without
// being read.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <sys/stat.h>

class TSftpLocalFile {
public:
    ~TSftpLocalFile();
    TSftpLocalFile(const TSftpLocalFile&) = delete;
    TSftpLocalFile& operator=(const TSftpLocalFile&) = delete;

    // Null with the reason in *error ("No such file or directory", "not a
    // regular file") when it cannot be read.
    static std::unique_ptr<TSftpLocalFile> OpenForReading(const std::string& name, std::string* error);
    // A new file beside `name`; Commit puts it in place, with the old file's
    // mode. Null when `name` exists and is no regular file or may not be
    // written, or the folder takes no new file.
    static std::unique_ptr<TSftpLocalFile> CreateReplacement(const std::string& name, std::string* error);

    // Bytes read, 0 at the end, -1 on a read error.
    std::int64_t Read(void* buffer, std::int64_t length);
    bool WriteAll(const void* data, std::int64_t length);
    bool Commit(std::string* error);
    // Removes a replacement not committed; the target stays as it was.
    void Discard();
    std::int64_t OpenedSize() const { return opened_.st_size; }
    // Empty while the file read still has the size and time it had when it
    // was opened; otherwise what changed.
    std::string ChangedSinceOpen() const;

private:
    TSftpLocalFile(int fd, std::string name, std::string temporary);

    int fd_ = -1;
    std::string name_;
    std::string temporary_;
    mode_t mode_ = 0;
    struct stat opened_ {};
};
