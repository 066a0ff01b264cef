// The local file of a transfer: opened with the sharing a share mode asks for
// (advisory locks on this platform), read or written block by block. Only a
// regular file (or a link to one) is opened, read, written or replaced: a
// FIFO, a device, a socket or a directory is refused without being opened. A
// download that replaces a file writes a new file beside it and puts it in
// place only when the transfer has succeeded, so a failed download never
// destroys what was there. The new file takes the old one's owner, group and
// mode, and is refused where the old one could not have been written.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>

// The share flags that take no lock: others may read and write the file
// meanwhile.
inline constexpr std::uint16_t kLocalShareDenyNone = 64;

class TLocalFile {
public:
    ~TLocalFile();
    TLocalFile(const TLocalFile&) = delete;
    TLocalFile& operator=(const TLocalFile&) = delete;

    // An existing file, for reading. Null when it cannot be opened; *error
    // then says why, without the name ("No such file or directory", "not a
    // regular file (a FIFO)", "locked by another program"), as every opening
    // function here does.
    static std::unique_ptr<TLocalFile> OpenForReading(const std::string& name, std::uint16_t shareFlags,
                                                      std::string* error);
    // An existing file, for writing in place from the given offset (resume).
    static std::unique_ptr<TLocalFile> OpenForWritingAt(const std::string& name, std::int64_t offset,
                                                        std::uint16_t shareFlags, std::string* error);
    // A new file beside `name` that replaces it on Commit; Discard (or
    // destruction without Commit) removes it and leaves `name` untouched.
    // Null when `name` exists and this process may not write it, or exists
    // and is no regular file.
    static std::unique_ptr<TLocalFile> CreateReplacement(const std::string& name, std::uint16_t shareFlags,
                                                         std::string* error);

    // Bytes read (0 at the end of the file), or -1 when the read failed.
    std::int64_t Read(void* buffer, std::int64_t length);
    // Small pieces are gathered and written together, at least
    // kGatheredWrite bytes at a time: a failure (errno says why) may belong
    // to bytes given earlier. FlushWrites writes what is gathered; Commit
    // and the end of a file written in place do so too.
    bool WriteAll(const void* data, std::int64_t length);
    bool FlushWrites();
    static constexpr std::int64_t kGatheredWrite = 256 * 1024;
    bool SeekTo(std::int64_t offset);
    // For sending the file without reading it here (sendfile): the open
    // descriptor, where reading stands, and the size when it was opened.
    int Descriptor() const { return fd_; }
    std::int64_t Position() const;
    std::int64_t OpenedSize() const { return static_cast<std::int64_t>(opened_.st_size); }
    // For a replacement: flush, give it the owner, group and mode the target
    // had, then atomically put it in place of the target.
    bool Commit(std::string* error);
    void Discard();
    // Empty when the file opened for reading still has the size and
    // modification time it had when it was opened; otherwise what changed.
    std::string ChangedSinceOpen() const;
    const std::string& Name() const { return name_; }
    // After Commit: what of the old file's owner and group the replacement
    // could not keep (only root may give a file away), empty when it kept
    // both. Such a replacement belongs to this process's user and loses the
    // set-user-ID (and, without the group, set-group-ID) bit.
    const std::string& OwnershipNote() const { return ownershipNote_; }

private:
    // What the replacement takes over on Commit.
    struct Attributes {
        bool keepOwner = false; // a new file gets the creator's owner and group
        uid_t uid = 0;
        gid_t gid = 0;
        mode_t mode = 0;
    };

    TLocalFile(int fd, std::string name, std::string temporaryName);
    void CloseDescriptor();
    bool GiveAttributes(std::string* error);
    bool TargetStillReplaceable(std::string* error) const;
    mode_t KeepOwner();
    bool WriteDirect(const void* data, std::int64_t length);
    bool WriteBoth(const void* first, std::int64_t firstLength, const void* second,
                   std::int64_t secondLength);

    int fd_ = -1;
    std::string name_;
    std::string temporaryName_; // non-empty for a replacement not yet committed
    Attributes attributes_;
    struct stat opened_ {}; // as the file was when opened (reading, resuming)
    std::string ownershipNote_;
    std::unique_ptr<char[]> gather_;
    std::int64_t gathered_ = 0;
};

// Size of the named directory entry, or -1 when there is none.
std::int64_t LocalFileSize(const std::string& name);
