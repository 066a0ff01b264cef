/*
 * Turns SFTP version 3 requests into bytes and the server's bytes back into replies, without doing
 * any input or output itself. Each request function chains TWriter calls in the order the fields
 * have on the wire. In the other direction TSftpFramer cuts the stream into packets without their
 * length; the first goes to ParseSftpVersion, later ones to ParseSftpReply, both reading through
 * the bounds-checked TReader. Replies carry the id of their request, which the caller has to
 * match.
 */
#include "SftpPackets.h"

namespace {

// Collects the fields in call order behind the type byte. The length that leads the packet is
// known only at the end, so Packet puts it in front.
class TWriter {
public:
    explicit TWriter(TSftpPacketType type) { Byte(type); }
    TWriter& Byte(std::uint8_t value) {
        body_.push_back(static_cast<char>(value));
        return *this;
    }
    TWriter& U32(std::uint32_t value) {
        // Most significant byte first: 258 becomes 00 00 01 02.
        for (int shift = 24; shift >= 0; shift -= 8)
            body_.push_back(static_cast<char>((value >> shift) & 0xFF));
        return *this;
    }
    TWriter& U64(std::uint64_t value) {
        U32(static_cast<std::uint32_t>(value >> 32));
        return U32(static_cast<std::uint32_t>(value & 0xFFFFFFFFu));
    }
    // The length goes first and no terminator follows, so handles holding zero bytes pass
    // unchanged.
    TWriter& Text(std::string_view text) {
        U32(static_cast<std::uint32_t>(text.size()));
        body_.append(text);
        return *this;
    }
    // The packet with its length; extra bytes that follow it on the wire
    // (a WRITE's data) count into that length.
    std::string Packet(std::uint32_t following = 0) const {
        std::string packet;
        const std::uint32_t length = static_cast<std::uint32_t>(body_.size()) + following;
        for (int shift = 24; shift >= 0; shift -= 8)
            packet.push_back(static_cast<char>((length >> shift) & 0xFF));
        return packet + body_;
    }

private:
    std::string body_;
};

// Takes values off the front of a view it does not own: the packet must outlive the reader. A
// failed read may already have consumed part of its field, so the callers give up on the whole
// packet at the first false.
class TReader {
public:
    explicit TReader(std::string_view data) : data_(data) {}
    bool Byte(std::uint8_t& value) {
        if (data_.size() < 1)
            return false;
        value = static_cast<std::uint8_t>(data_[0]);
        data_.remove_prefix(1);
        return true;
    }
    bool U32(std::uint32_t& value) {
        if (data_.size() < 4)
            return false;
        value = 0;
        // The cast keeps a byte of 0x80 or more from being sign-extended over the bytes already
        // gathered.
        for (int i = 0; i < 4; ++i)
            value = (value << 8) | static_cast<std::uint8_t>(data_[i]);
        data_.remove_prefix(4);
        return true;
    }
    bool U64(std::uint64_t& value) {
        std::uint32_t high = 0, low = 0;
        if (!U32(high) || !U32(low))
            return false;
        value = (static_cast<std::uint64_t>(high) << 32) | low;
        return true;
    }
    bool Text(std::string& value) {
        std::uint32_t length = 0;
        // The claimed length is compared with what is left before anything is copied, so a false
        // one costs no allocation.
        if (!U32(length) || data_.size() < length)
            return false;
        value.assign(data_.substr(0, length));
        data_.remove_prefix(length);
        return true;
    }
    bool AtEnd() const { return data_.empty(); }

private:
    std::string_view data_;
};

// Each bit says that its field is present; absent fields take no bytes at all.
constexpr std::uint32_t kAttrSize = 0x00000001;
constexpr std::uint32_t kAttrUidGid = 0x00000002;
constexpr std::uint32_t kAttrPermissions = 0x00000004;
constexpr std::uint32_t kAttrTimes = 0x00000008;
constexpr std::uint32_t kAttrExtended = 0x80000000;

// The fields must be read in this order, and unwanted ones too, since nothing else tells where the
// next begins. A has... flag is set only after its value was read; a field the server left out
// keeps what the caller passed in.
bool ReadAttributes(TReader& reader, TSftpAttributes& attributes) {
    std::uint32_t flags = 0, ignored = 0;
    if (!reader.U32(flags))
        return false;
    if ((flags & kAttrSize) != 0) {
        if (!reader.U64(attributes.size))
            return false;
        attributes.hasSize = true;
    }
    if ((flags & kAttrUidGid) != 0 && !(reader.U32(ignored) && reader.U32(ignored)))
        return false;
    if ((flags & kAttrPermissions) != 0) {
        if (!reader.U32(attributes.permissions))
            return false;
        attributes.hasPermissions = true;
    }
    if ((flags & kAttrTimes) != 0) {
        // The access time first, then the modification time.
        if (!reader.U32(ignored) || !reader.U32(attributes.modified))
            return false;
        attributes.hasTimes = true;
    }
    if ((flags & kAttrExtended) != 0) {
        std::uint32_t count = 0;
        if (!reader.U32(count))
            return false;
        std::string name, data;
        // The pairs are read only to step over them. An inflated count ends at the first read past
        // the packet's end.
        for (std::uint32_t i = 0; i < count; ++i) {
            if (!reader.Text(name) || !reader.Text(data))
                return false;
        }
    }
    return true;
}

// A NAME reply's entries: name, long name, attributes each. The count is
// not trusted for reserving: each entry takes at least 12 bytes, so a packet
// holds no more than its length allows.
bool ReadNames(TReader& reader, std::vector<TSftpName>& names) {
    std::uint32_t count = 0;
    if (!reader.U32(count))
        return false;
    names.clear();
    std::string longName;
    for (std::uint32_t i = 0; i < count; ++i) {
        // A fresh entry each time, so that no attribute carries over from the entry before. The
        // long name is read only to get past it.
        TSftpName entry;
        if (!reader.Text(entry.name) || !reader.Text(longName) || !ReadAttributes(reader, entry.attributes))
            return false;
        names.push_back(std::move(entry));
    }
    return true;
}

// Reads what follows the id. A type that is no known reply yields false, which makes
// ParseSftpReply reject the packet.
bool ReadBody(TSftpPacketType type, TReader& reader, TSftpReply& reply) {
    switch (type) {
    case fxpStatus:
        if (!reader.U32(reply.status))
            return false;
        // Servers of protocol version 2 and older end the packet here.
        if (reader.AtEnd())
            return true;
        // The message may be followed by a language tag, which is parked in the handle field to
        // check that it is well formed.
        return reader.Text(reply.message) && (reader.AtEnd() || reader.Text(reply.handle));
    case fxpHandle:
        return reader.Text(reply.handle);
    case fxpData:
        return reader.Text(reply.data);
    case fxpName:
        return ReadNames(reader, reply.names);
    case fxpAttrs:
        return ReadAttributes(reader, reply.attributes);
    default:
        return false;
    }
}

} // namespace

// The data must match exactly as well: an extension of the right name in another revision does not
// count.
bool TSftpVersion::Offers(std::string_view name, std::string_view data) const {
    for (const auto& [offered, offeredData] : extensions) {
        if (offered == name && offeredData == data)
            return true;
    }
    return false;
}

std::string SftpInit() {
    // INIT has no id; the protocol version stands in its place. The length is 5, one byte of type
    // and four of version.
    return TWriter(fxpInit).U32(3).Packet();
}

std::string SftpOpen(std::uint32_t id, const std::string& path, std::uint32_t flags) {
    // The closing zero is an attribute block with no flags set, which leaves the new file's
    // attributes to the server.
    return TWriter(fxpOpen).U32(id).Text(path).U32(flags).U32(0).Packet();
}

std::string SftpClose(std::uint32_t id, const std::string& handle) {
    return TWriter(fxpClose).U32(id).Text(handle).Packet();
}

std::string SftpRead(std::uint32_t id, const std::string& handle, std::uint64_t offset,
                     std::uint32_t length) {
    return TWriter(fxpRead).U32(id).Text(handle).U64(offset).U32(length).Packet();
}

std::string SftpWriteHeader(std::uint32_t id, const std::string& handle, std::uint64_t offset,
                            std::uint32_t length) {
    // The length goes in twice: as the size of the data field and as part of the packet's length.
    // With a 4-byte handle and 1000 bytes of data, the header body takes 25 bytes and the packet
    // length says 1025. The caller must send exactly that many data bytes next.
    return TWriter(fxpWrite).U32(id).Text(handle).U64(offset).U32(length).Packet(length);
}

std::string SftpStat(std::uint32_t id, const std::string& path) {
    return TWriter(fxpStat).U32(id).Text(path).Packet();
}

std::string SftpRemove(std::uint32_t id, const std::string& path) {
    return TWriter(fxpRemove).U32(id).Text(path).Packet();
}

std::string SftpMkdir(std::uint32_t id, const std::string& path) {
    return TWriter(fxpMkdir).U32(id).Text(path).U32(0).Packet();
}

std::string SftpOpenDir(std::uint32_t id, const std::string& path) {
    return TWriter(fxpOpenDir).U32(id).Text(path).Packet();
}

std::string SftpReadDir(std::uint32_t id, const std::string& handle) {
    return TWriter(fxpReadDir).U32(id).Text(handle).Packet();
}

std::string SftpRename(std::uint32_t id, const std::string& from, const std::string& to) {
    return TWriter(fxpRename).U32(id).Text(from).Text(to).Packet();
}

std::string SftpPosixRename(std::uint32_t id, const std::string& from, const std::string& to) {
    // An extended request names its operation in the first field after the id; the arguments
    // follow.
    return TWriter(fxpExtended).U32(id).Text("posix-rename@openssh.com").Text(from).Text(to).Packet();
}

// Nothing is consumed until a packet is complete, so after frNeedMore the same length is read
// again once more bytes are there.
TSftpFramer::TResult TSftpFramer::Next(std::string& packet) {
    if (Buffered() < 4)
        return frNeedMore;
    std::uint32_t length = 0;
    for (int i = 0; i < 4; ++i)
        length = (length << 8) | static_cast<std::uint8_t>(buffer_[start_ + i]);
    // Tested before waiting for the body, so that an absurd length cannot make the buffer grow.
    // Zero is bad as well, since every packet has at least its type byte. start_ stays put, so
    // further calls report frBad again.
    if (length == 0 || length > kSftpLongestPacket)
        return frBad;
    if (Buffered() < 4 + static_cast<std::size_t>(length))
        return frNeedMore;
    packet.assign(buffer_, start_ + 4, length);
    start_ += 4 + length;
    // The consumed front goes once it outweighs what is left.
    if (start_ > buffer_.size() / 2) {
        // Erasing only past the half keeps the copying below the bytes consumed: in a 100-byte
        // buffer, packets of 30 leave start_ at 30, then at 60, and only then are the remaining 40
        // bytes moved.
        buffer_.erase(0, start_);
        start_ = 0;
    }
    return frPacket;
}

// A VERSION packet has no id, which is why it needs a parser of its own. The extension pairs run
// to the packet's end without a count, so a truncated pair fails the whole packet.
bool ParseSftpVersion(std::string_view packet, TSftpVersion& version) {
    TReader reader(packet);
    std::uint8_t type = 0;
    if (!reader.Byte(type) || type != fxpVersion || !reader.U32(version.version))
        return false;
    version.extensions.clear();
    while (!reader.AtEnd()) {
        std::string name, data;
        if (!reader.Text(name) || !reader.Text(data))
            return false;
        version.extensions.emplace_back(std::move(name), std::move(data));
    }
    return true;
}

// The id is filled in before the body is read. Only the fields that belong to the reply's type are
// set; those of other types stay as the caller passed them.
bool ParseSftpReply(std::string_view packet, TSftpReply& reply) {
    TReader reader(packet);
    std::uint8_t type = 0;
    if (!reader.Byte(type) || !reader.U32(reply.id))
        return false;
    reply.type = static_cast<TSftpPacketType>(type);
    if (!ReadBody(reply.type, reader, reply))
        return false;
    // A STATUS's language tag was read into the handle field; it means nothing here.
    if (reply.type == fxpStatus)
        reply.handle.clear();
    return true;
}

namespace {

// Null for a code without a name; SftpStatusText then shows the number.
const char* StatusName(std::uint32_t status) {
    switch (status) {
    case fxOk:
        return "success";
    case fxEof:
        return "end of file";
    case fxNoSuchFile:
        return "No such file or directory";
    case fxPermissionDenied:
        return "Permission denied";
    case fxFailure:
        return "the server could not do it";
    case fxBadMessage:
        return "the server did not understand the request";
    case fxNoConnection:
    case fxConnectionLost:
        return "the server lost its connection";
    case fxOpUnsupported:
        return "the server does not support that";
    case fxFileAlreadyExists:
        return "File already exists";
    default:
        return nullptr;
    }
}

// Only printable characters of what the server wrote, at most 200 of them.
std::string Printable(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (out.size() >= 200)
            break;
        // As unsigned, bytes from 0x80 up count as printable, so UTF-8 text comes through. Control
        // characters, line breaks among them, become '?', which keeps the message on one line.
        const auto byte = static_cast<unsigned char>(c);
        out.push_back(byte >= 0x20 && byte != 0x7F ? c : '?');
    }
    return out;
}

} // namespace

// The server's words are added only when they say more than the code. For fxNoSuchFile, "No such
// file" is the beginning of our text and is dropped; "Quota exceeded" with fxFailure is appended.
// "Failure" has its own test because our wording for that code differs.
std::string SftpStatusText(std::uint32_t status, const std::string& message) {
    const char* name = StatusName(status);
    std::string text = name != nullptr ? name : "error " + std::to_string(status);
    const std::string said = Printable(message);
    // OpenSSH's messages only repeat the code's name ("No such file").
    if (!said.empty() && text.rfind(said, 0) != 0 && said != "Failure")
        text += " (the server says: " + said + ")";
    return text;
}
