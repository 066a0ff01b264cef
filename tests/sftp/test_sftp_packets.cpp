// The SFTP packets as they come off the channel: cut apart wherever the
// channel split them, read into fields, and refused when they lie about
// their lengths.
#include "SftpPackets.h"
#include "SshHostKey.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string U32(std::uint32_t value) {
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<char>((value >> shift) & 0xFF));
    return out;
}

std::string Text(const std::string& text) {
    return U32(static_cast<std::uint32_t>(text.size())) + text;
}

std::string Packet(const std::string& body) {
    return U32(static_cast<std::uint32_t>(body.size())) + body;
}

TEST(SftpFramer, CutsPacketsWhereverTheStreamIsSplit) {
    const std::string first = "\x65" + U32(7) + U32(fxOk) + Text("") + Text("");
    const std::string second = "\x67" + U32(8) + Text(std::string("\r\n\0x", 4));
    const std::string stream = Packet(first) + Packet(second);
    for (std::size_t split = 0; split <= stream.size(); ++split) {
        TSftpFramer framer;
        std::vector<std::string> packets;
        std::string packet;
        for (const std::string& piece : {stream.substr(0, split), stream.substr(split)}) {
            framer.Append(piece.data(), piece.size());
            while (framer.Next(packet) == TSftpFramer::frPacket)
                packets.push_back(packet);
        }
        ASSERT_EQ(packets, (std::vector<std::string>{first, second})) << "split at " << split;
        EXPECT_EQ(framer.Buffered(), 0u);
    }
}

TEST(SftpFramer, RefusesLengthsNoServerSends) {
    for (const std::uint32_t length : {0u, kSftpLongestPacket + 1, 0xFFFFFFFFu}) {
        TSftpFramer framer;
        const std::string bytes = U32(length) + "\x65";
        framer.Append(bytes.data(), bytes.size());
        std::string packet;
        EXPECT_EQ(framer.Next(packet), TSftpFramer::frBad) << length;
    }
}

TEST(SftpReplies, ReadsEachTypeAndRefusesTruncatedOnes) {
    const std::string attrs = "\x69" + U32(3) + U32(0x5) + U32(0) + U32(1234) + U32(0100644);
    const struct {
        const char* name;
        std::string packet;
        bool ok;
    } rows[] = {
        {"status with message", "\x65" + U32(1) + U32(fxNoSuchFile) + Text("gone") + Text("en"), true},
        {"status of an old server", "\x65" + U32(1) + U32(fxFailure), true},
        {"handle", "\x66" + U32(2) + Text("H"), true},
        {"attributes", attrs, true},
        {"name", "\x68" + U32(4) + U32(1) + Text("a") + Text("-rw a") + U32(0), true},
        {"data longer than the packet", "\x67" + U32(5) + U32(100) + "short", false},
        {"attributes cut short", attrs.substr(0, attrs.size() - 2), false},
        {"extended attributes cut short", "\x69" + U32(3) + U32(0x80000000u) + U32(2) + Text("a"), false},
        {"unknown type", "\x70" + U32(6), false},
        {"no id", "\x65\x00", false},
    };
    for (const auto& row : rows) {
        TSftpReply reply;
        EXPECT_EQ(ParseSftpReply(row.packet, reply), row.ok) << row.name;
    }
    TSftpReply reply;
    ASSERT_TRUE(ParseSftpReply(attrs, reply));
    EXPECT_EQ(reply.id, 3u);
    EXPECT_TRUE(reply.attributes.hasSize);
    EXPECT_EQ(reply.attributes.size, 1234u);
    EXPECT_TRUE(reply.attributes.IsRegular());
}

TEST(SftpReplies, ANameReplyKeepsEachEntrysNameAndAttributes) {
    const std::string folder = U32(0xC) + U32(0040755) + U32(1) + U32(1798900000);
    const std::string file = U32(0x1) + U32(0) + U32(77);
    const std::string names = "\x68" + U32(9) + U32(2) + Text("2027") + Text("drwxr-xr-x 2027") + folder +
                              Text(std::string("a\0b", 3)) + Text("-rw a") + file;
    TSftpReply reply;
    ASSERT_TRUE(ParseSftpReply(names, reply));
    ASSERT_EQ(reply.names.size(), 2u);
    EXPECT_EQ(reply.names[0].name, "2027");
    EXPECT_TRUE(reply.names[0].attributes.IsDirectory());
    EXPECT_TRUE(reply.names[0].attributes.hasTimes);
    EXPECT_EQ(reply.names[0].attributes.modified, 1798900000u);
    EXPECT_EQ(reply.names[1].name, std::string("a\0b", 3));
    EXPECT_EQ(reply.names[1].attributes.size, 77u);
    // A count beyond the entries that follow is a lie, however large.
    for (const std::uint32_t count : {3u, 0xFFFFFFFFu}) {
        const std::string lying = "\x68" + U32(9) + U32(count) + names.substr(9);
        EXPECT_FALSE(ParseSftpReply(lying, reply)) << count;
    }
}

TEST(SftpReplies, TheVersionTellsTheExtensionsOffered) {
    TSftpVersion version;
    ASSERT_TRUE(ParseSftpVersion("\x02" + U32(3) + Text("posix-rename@openssh.com") + Text("1") +
                                     Text("statvfs@openssh.com") + Text("2"),
                                 version));
    EXPECT_EQ(version.version, 3u);
    EXPECT_TRUE(version.Offers("posix-rename@openssh.com", "1"));
    EXPECT_FALSE(version.Offers("posix-rename@openssh.com", "2"));
    EXPECT_FALSE(ParseSftpVersion("\x02" + U32(3) + Text("cut") + U32(9), version));
}

TEST(SftpStatusText, NamesTheStatusAndOnlyPrintableWordsOfTheServer) {
    EXPECT_EQ(SftpStatusText(fxPermissionDenied, "Permission denied"), "Permission denied");
    EXPECT_EQ(SftpStatusText(fxFailure, "disk quota exceeded"),
              "the server could not do it (the server says: disk quota exceeded)");
    EXPECT_EQ(SftpStatusText(99, "\x1b[31mred\n"), "error 99 (the server says: ?[31mred?)");
}

TEST(SshFingerprints, AcceptOpenSshsFormWithOrWithoutPrefixAndPadding) {
    const std::string body = "hCG0k9z0NB/6eZSJyj+9edVwvb4vWDabxncUJJEJ1uM";
    for (const std::string& typed : {"SHA256:" + body, body, "SHA256:" + body + "="})
        EXPECT_EQ(NormalizedFingerprint(typed), "SHA256:" + body) << typed;
    for (const std::string& bad : {std::string(""), "SHA256:" + body.substr(1), "MD5:" + body, body + "!"})
        EXPECT_EQ(NormalizedFingerprint(bad), "") << bad;
    unsigned char zero[32] = {};
    EXPECT_EQ(SshFingerprint(zero), "SHA256:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA");
}

} // namespace
