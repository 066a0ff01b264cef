// The SFTP stream on the channel: requests out, packets in, each reply to
// the handler of the state that waits for it.
#include "SftpCli.h"

#include <libssh2.h>

namespace {

constexpr std::size_t kChannelReadChunk = 65536;

} // namespace

// Only queues: the bytes leave when FlushOutbound next hands them to the channel, so requests go
// out in the order they were queued.
void TCustomSftpCli::SendPacket(const std::string& packet) {
    outbound_.append(packet);
}

// Header and data are queued back to back, since together they form one packet. The data is
// copied, so the caller may reuse its buffer at once. With fileOffset_ at 65536 and a length of
// 32768, the block is written at 65536 and the next one starts at 98304.
void TCustomSftpCli::SendWrite(const char* data, std::uint32_t length) {
    const std::uint32_t id = NextId();
    outbound_.append(SftpWriteHeader(id, handle_, fileOffset_, length));
    outbound_.append(data, length);
    writesInFlight_[id] = length;
    fileOffset_ += length;
}

std::size_t TCustomSftpCli::OutboundWaiting() const {
    return outbound_.size() - outboundStart_;
}

// False when the channel failed.
bool TCustomSftpCli::FlushOutbound() {
    while (OutboundWaiting() > 0) {
        const ssize_t wrote =
            libssh2_channel_write(channel_, outbound_.data() + outboundStart_, OutboundWaiting());
        // The channel takes no more for now, which is no failure: the rest stays queued from
        // outboundStart_ and a later call goes on there.
        if (wrote == LIBSSH2_ERROR_EAGAIN)
            return true;
        if (wrote < 0) {
            FailFromLibrary(sftpErrorConnectionLost, "The SFTP channel failed");
            return false;
        }
        // A write may take only part: of 100000 bytes waiting, 32768 taken leave 67232, starting
        // at 32768.
        outboundStart_ += static_cast<std::size_t>(wrote);
    }
    outbound_.clear();
    outboundStart_ = 0;
    return true;
}

// False when the session ended on the way.
bool TCustomSftpCli::ReadChannel() {
    char chunk[kChannelReadChunk];
    for (;;) {
        const ssize_t got = libssh2_channel_read(channel_, chunk, sizeof chunk);
        if (got == LIBSSH2_ERROR_EAGAIN)
            return true;
        if (got < 0) {
            FailFromLibrary(sftpErrorConnectionLost, "The SFTP channel failed");
            return false;
        }
        // Zero bytes can mean either nothing to read or the end of the channel; only the
        // end-of-file test tells them apart.
        if (got == 0) {
            if (!libssh2_channel_eof(channel_))
                return true;
            if (state_ == sftpAwaitingVersion) {
                AwaitSessionEnd();
                return false;
            }
            // Without a running request there is nobody to report a failure to, so the session
            // just ends.
            if (requestRunning_)
                Fail(sftpErrorConnectionLost, "The server ended SFTP" + DuringText());
            else
                EndSession(true);
            return false;
        }
        if (!TakeChannelBytes(chunk, static_cast<std::size_t>(got)))
            return false;
    }
}

// The bytes need not match packet borders: the framer keeps an unfinished packet for the next
// call, and one chunk may yield several packets.
bool TCustomSftpCli::TakeChannelBytes(const char* data, std::size_t length) {
    if (state_ == sftpAwaitingVersion)
        NoteSessionOutput(data, length);
    if (notSftp_)
        return true;
    framer_.Append(data, length);
    std::string packet;
    for (;;) {
        const TSftpFramer::TResult result = framer_.Next(packet);
        if (result == TSftpFramer::frNeedMore)
            return true;
        if (result == TSftpFramer::frBad && state_ == sftpAwaitingVersion) {
            // Text, not SFTP: the rest of it and the session's end tell more.
            notSftp_ = true;
            return true;
        }
        // Once framing is lost, the start of the next packet cannot be found; Fail ends the
        // session for this error.
        if (result == TSftpFramer::frBad) {
            Fail(sftpErrorProtocol, "The server sent a malformed SFTP packet");
            return false;
        }
        HandleReply(packet);
        // The handler may have ended the session, which frees the channel; false keeps ReadChannel
        // from reading it again.
        if (state_ == sftpIdle)
            return false;
    }
}

void TCustomSftpCli::DriveChannel() {
    if (sessionEnding_) {
        DriveSessionEnd();
        return;
    }
    // Replies are taken before more blocks are sent or asked for, so the transfer step sees what
    // they changed.
    if (!FlushOutbound() || !ReadChannel())
        return;
    if (state_ == sftpWriting)
        DriveWriting();
    else if (state_ == sftpReading)
        DriveReading();
    // Handlers and the transfer step may have queued requests, or ended the session and cleared
    // channel_.
    if (channel_ != nullptr && OutboundWaiting() > 0)
        FlushOutbound();
}

void TCustomSftpCli::HandleReply(const std::string& packet) {
    // The version packet carries no request id, so it must not go through the reply parser.
    if (state_ == sftpAwaitingVersion) {
        VersionArrived(packet);
        return;
    }
    TSftpReply reply;
    if (!ParseSftpReply(packet, reply)) {
        Fail(sftpErrorProtocol,
             "The server sent a malformed SFTP reply (type " +
                 std::to_string(packet.empty() ? 0 : static_cast<unsigned char>(packet[0])) + ")");
        return;
    }
    switch (state_) {
    // A transfer has several requests in flight, so its replies cannot be matched against the
    // single awaitedId_.
    case sftpWriting:
        WriteAcknowledged(reply);
        return;
    case sftpReading:
        DataArrived(reply);
        return;
    default:
        break;
    }
    // Late replies to writes or reads of a transfer that has moved on.
    if (reply.id != awaitedId_) {
        // Ids come from one counter, so an id is in one map at most, and erasing an absent one
        // does nothing.
        writesInFlight_.erase(reply.id);
        readsInFlight_.erase(reply.id);
        return;
    }
    switch (state_) {
    case sftpStatting:
        StatArrived(reply);
        break;
    case sftpOpening:
        OpenArrived(reply);
        break;
    case sftpClosingHandle:
        CloseArrived(reply);
        break;
    case sftpCheckingUpload:
        UploadChecked(reply);
        break;
    case sftpRemovingTarget:
        TargetRemoved(reply);
        break;
    case sftpRenaming:
        RenameArrived(reply);
        break;
    case sftpRemovingPart:
        PartRemoved(reply);
        break;
    case sftpMakingDir:
        DirMade(reply);
        break;
    case sftpCheckingDir:
        DirChecked(reply);
        break;
    case sftpOpeningDir:
        DirOpened(reply);
        break;
    case sftpReadingDir:
        NamesArrived(reply);
        break;
    case sftpClosingDir:
        DirClosed(reply);
        break;
    case sftpRemoving:
        Removed(reply);
        break;
    case sftpCheckingSource:
        SourceChecked(reply);
        break;
    default:
        Fail(sftpErrorProtocol, "The server sent an SFTP reply nobody asked for");
        break;
    }
}

// Sends a request and waits for its reply in `state`.
void TCustomSftpCli::Ask(TSftpState state, const std::string& packet) {
    // The packet must carry the id that Await gave out, or HandleReply drops its answer as a late
    // one.
    SendPacket(packet);
    SetState(state);
}

// For refusals that Fail can survive with the session kept, as long as no handle is open.
void TCustomSftpCli::FailServer(const std::string& what, const TSftpReply& reply) {
    const std::string said =
        reply.type == fxpStatus ? SftpStatusText(reply.status, reply.message) : "an unexpected reply";
    CleanUpPartAndFail(sftpErrorServer, what + ": " + said);
}
