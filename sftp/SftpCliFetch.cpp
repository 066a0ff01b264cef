// A download: the size first, then READ requests kept in flight, their data
// written in order into a new local file that replaces the old one only
// once all of it has arrived and agrees with the size.
#include "SftpCli.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// Drives a download by reply: StartFetch sends the stat, whose reply opens the remote file, then
// DriveReading and DataArrived work in turn until the end of file is known. Replies may come in
// any order, so blocks wait in readAhead_, keyed by offset, and WriteReadAhead moves the front of
// that map to local_ while it joins on to byteCount_. EndOfDownload checks for gaps and closes the
// handle, and the reply to that close leads to FinishFetch, which checks the size and commits.
constexpr std::size_t kReadsInFlight = 32;

} // namespace

void TCustomSftpCli::StartFetch() {
    if (!BeginRequest(reqFetch, true))
        return;
    std::string reason;
    local_ = TLocalFile::CreateReplacement(LocalFileName, kLocalShareDenyNone, &reason);
    if (!local_) {
        Fail(sftpErrorLocalFile, "Cannot write " + LocalFileName + ": " + reason);
        return;
    }
    byteCount_ = 0;
    // -1 stands for a size not known. It stays so if the server's stat gives none, and FinishFetch
    // then skips the comparison.
    totalSize_ = -1;
    verification_.clear();
    Ask(sftpStatting, SftpStat(Await(), RemotePath(HostFileName)));
    Drive();
}

// The range is kept under its id because a reply carries only the id, and DataArrived needs the
// offset and length to place the data.
void TCustomSftpCli::AskRead(std::uint64_t offset, std::uint32_t length) {
    const std::uint32_t id = NextId();
    readsInFlight_[id] = TReadRequest{offset, length};
    SendPacket(SftpRead(id, handle_, offset, length));
}

void TCustomSftpCli::DriveReading() {
    // Up to the size the server gave, and one request beyond, whose end of
    // file says the file is whole (or whose data says it grew).
    const std::uint64_t known = totalSize_ > 0 ? static_cast<std::uint64_t>(totalSize_) : 0;
    // With pieces of R bytes and a size of 2R, reads go out at 0, R and 2R, and the last finds the
    // end. With no known size, one goes out at 0, and the next only once receivedEnd_ has reached
    // R.
    while (readsInFlight_.size() < kReadsInFlight && fileOffset_ < eofAt_ &&
           fileOffset_ <= std::max(known, receivedEnd_)) {
        AskRead(fileOffset_, kSftpReadSize);
        fileOffset_ += kSftpReadSize;
    }
    if (readsInFlight_.empty())
        EndOfDownload();
}

void TCustomSftpCli::DataArrived(const TSftpReply& reply) {
    const auto found = readsInFlight_.find(reply.id);
    if (found == readsInFlight_.end()) {
        Fail(sftpErrorProtocol, "The server answered a read that was not sent");
        return;
    }
    const TReadRequest asked = found->second;
    readsInFlight_.erase(found);
    if (reply.type == fxpStatus && reply.status == fxEof) {
        // Several reads may lie past the end and be answered in any order, so the lowest offset
        // counts: 3R and then 2R leaves 2R.
        eofAt_ = std::min(eofAt_, asked.offset);
        driveAgain_ = true;
        return;
    }
    if (reply.type != fxpData) {
        FailServer("Cannot read " + RemotePath(HostFileName), reply);
        return;
    }
    // An empty block would have the same range asked for again without end, and one too long would
    // overlap the next piece.
    if (reply.data.empty() || reply.data.size() > asked.length) {
        Fail(sftpErrorProtocol, "The server sent " + std::to_string(reply.data.size()) +
                                    " bytes for a read of " + std::to_string(asked.length));
        return;
    }
    const std::uint64_t end = asked.offset + reply.data.size();
    receivedEnd_ = std::max(receivedEnd_, end);
    // A short read: the rest of that piece is asked for again.
    if (reply.data.size() < asked.length)
        AskRead(end, asked.length - static_cast<std::uint32_t>(reply.data.size()));
    readAhead_.emplace(asked.offset, reply.data);
    WriteReadAhead();
    driveAgain_ = true;
}

// If the block at R comes first, it waits while byteCount_ is 0. Once the block at 0 is written,
// byteCount_ is R and the same loop writes the second.
void TCustomSftpCli::WriteReadAhead() {
    for (auto next = readAhead_.begin();
         next != readAhead_.end() && next->first == static_cast<std::uint64_t>(byteCount_);
         next = readAhead_.begin()) {
        if (next->first >= eofAt_)
            break;
        if (!local_->WriteAll(next->second.data(), static_cast<std::int64_t>(next->second.size()))) {
            Fail(sftpErrorLocalFile, "Cannot write " + LocalFileName + ": " + std::strerror(errno));
            return;
        }
        byteCount_ += static_cast<std::int64_t>(next->second.size());
        readAhead_.erase(next);
        if (OnProgress)
            OnProgress(this);
    }
}

void TCustomSftpCli::EndOfDownload() {
    // UINT64_MAX means that no read has met the end of file, so the length is still unproven.
    if (eofAt_ == UINT64_MAX || static_cast<std::uint64_t>(byteCount_) != eofAt_) {
        Fail(sftpErrorProtocol, "The server's data for " + RemotePath(HostFileName) + " has a gap at byte " +
                                    std::to_string(byteCount_));
        return;
    }
    CloseRemote();
}

void TCustomSftpCli::FinishFetch() {
    // This stands before Commit, so a size of 1000 with 900 bytes arrived fails without replacing
    // the old file.
    if (VerifySize && totalSize_ >= 0 && byteCount_ != totalSize_) {
        Fail(sftpErrorVerify, "The server gave " + std::to_string(totalSize_) + " bytes for " +
                                  RemotePath(HostFileName) + ", " + std::to_string(byteCount_) + " arrived");
        return;
    }
    verification_ = !VerifySize ? "not verified (verification is off)"
                    : totalSize_ >= 0
                        ? "verified: " + std::to_string(byteCount_) + " bytes as the server gave"
                        : "not verified (the server gives no size)";
    std::string reason;
    if (!local_->Commit(&reason)) {
        Fail(sftpErrorLocalFile, "Cannot put " + LocalFileName + " in place: " + reason);
        return;
    }
    Succeed();
}
