// The SFTP packets this client sends and the replies it reads (protocol
// version 3, as OpenSSH speaks it): building requests, cutting the byte
// stream of the channel into packets, and reading a reply into plain fields.
// Nothing here trusts a length the server sent.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

enum TSftpPacketType : std::uint8_t {
    fxpInit = 1,
    fxpVersion = 2,
    fxpOpen = 3,
    fxpClose = 4,
    fxpRead = 5,
    fxpWrite = 6,
    fxpOpenDir = 11,
    fxpReadDir = 12,
    fxpRemove = 13,
    fxpMkdir = 14,
    fxpStat = 17,
    fxpRename = 18,
    fxpStatus = 101,
    fxpHandle = 102,
    fxpData = 103,
    fxpName = 104,
    fxpAttrs = 105,
    fxpExtended = 200,
    fxpExtendedReply = 201
};

enum TSftpStatusCode : std::uint32_t {
    fxOk = 0,
    fxEof = 1,
    fxNoSuchFile = 2,
    fxPermissionDenied = 3,
    fxFailure = 4,
    fxBadMessage = 5,
    fxNoConnection = 6,
    fxConnectionLost = 7,
    fxOpUnsupported = 8,
    // Of later protocol versions; some version 3 servers send it all the same.
    fxFileAlreadyExists = 11
};

constexpr std::uint32_t kSftpOpenRead = 0x01;
constexpr std::uint32_t kSftpOpenWrite = 0x02;
constexpr std::uint32_t kSftpOpenCreate = 0x08;
constexpr std::uint32_t kSftpOpenTruncate = 0x10;

// A reply longer than this is no reply of a server we can talk to: the
// largest we ask for is a READ of kSftpReadSize bytes.
constexpr std::uint32_t kSftpLongestPacket = 256 * 1024 + 1024;

struct TSftpAttributes {
    bool hasSize = false;
    std::uint64_t size = 0;
    bool hasPermissions = false;
    std::uint32_t permissions = 0;
    bool hasTimes = false;
    std::uint32_t modified = 0; // seconds since 1970 (UTC)
    bool IsDirectory() const { return hasPermissions && (permissions & 0170000) == 0040000; }
    bool IsRegular() const { return hasPermissions && (permissions & 0170000) == 0100000; }
};

// One entry of a NAME reply (the long name is not kept).
struct TSftpName {
    std::string name;
    TSftpAttributes attributes;
};

struct TSftpReply {
    TSftpPacketType type = fxpStatus;
    std::uint32_t id = 0;
    std::uint32_t status = fxOk;  // fxpStatus
    std::string message;          // fxpStatus
    std::string handle;           // fxpHandle
    std::string data;             // fxpData
    TSftpAttributes attributes;   // fxpAttrs
    std::vector<TSftpName> names; // fxpName
};

struct TSftpVersion {
    std::uint32_t version = 0;
    std::vector<std::pair<std::string, std::string>> extensions;
    bool Offers(std::string_view name, std::string_view data) const;
};

// Requests, each a whole packet with its length in front.
std::string SftpInit();
std::string SftpOpen(std::uint32_t id, const std::string& path, std::uint32_t flags);
std::string SftpClose(std::uint32_t id, const std::string& handle);
std::string SftpRead(std::uint32_t id, const std::string& handle, std::uint64_t offset, std::uint32_t length);
// The header of a WRITE of `length` bytes; the data follows it unchanged.
std::string SftpWriteHeader(std::uint32_t id, const std::string& handle, std::uint64_t offset,
                            std::uint32_t length);
std::string SftpStat(std::uint32_t id, const std::string& path);
std::string SftpRemove(std::uint32_t id, const std::string& path);
// A folder with the server's default permissions.
std::string SftpMkdir(std::uint32_t id, const std::string& path);
std::string SftpOpenDir(std::uint32_t id, const std::string& path);
std::string SftpReadDir(std::uint32_t id, const std::string& handle);
std::string SftpRename(std::uint32_t id, const std::string& from, const std::string& to);
std::string SftpPosixRename(std::uint32_t id, const std::string& from, const std::string& to);

// Cuts packets off the front of what the channel delivered.
class TSftpFramer {
public:
    enum TResult { frPacket, frNeedMore, frBad };
    void Append(const char* data, std::size_t length) { buffer_.append(data, length); }
    // frPacket with the packet's body (type byte first) in `packet`; frBad
    // for a length of 0 or above kSftpLongestPacket.
    TResult Next(std::string& packet);
    std::size_t Buffered() const { return buffer_.size() - start_; }

private:
    std::string buffer_;
    std::size_t start_ = 0;
};

// False when the packet is not a well-formed VERSION.
bool ParseSftpVersion(std::string_view packet, TSftpVersion& version);
// False when the packet is not a well-formed reply of one of the five reply
// types (STATUS, HANDLE, DATA, NAME, ATTRS).
bool ParseSftpReply(std::string_view packet, TSftpReply& reply);

// "No such file or directory" for the server's own status, with its message
// when it sent one that says more.
std::string SftpStatusText(std::uint32_t status, const std::string& message);
