// An upload: WRITE requests kept in flight, the close, the size on the
// server, and for an atomic upload the temporary name put in the target's
// place only then. The target is never removed before the new file is
// complete on the server.
#include "SftpCli.h"

#include <libssh2.h>

namespace {

// Enough in flight to fill a long fat link, few enough that a stop or a
// time-out is not held up behind megabytes.
constexpr std::size_t kWritesInFlight = 32;
constexpr std::size_t kOutboundHigh = 128 * 1024;
constexpr std::size_t kSocketBlocksHigh = 4;

} // namespace

void TCustomSftpCli::StartStore() {
    if (!BeginRequest(reqStore, true))
        return;
    std::string reason;
    local_ = TLocalFile::OpenForReading(LocalFileName, kLocalShareDenyNone, &reason);
    if (!local_) {
        Fail(sftpErrorLocalFile, "Cannot read " + LocalFileName + ": " + reason);
        return;
    }
    totalSize_ = local_->OpenedSize();
    byteCount_ = 0;
    verification_.clear();
    const std::string target = RemotePath(HostFileName);
    uploadName_ = AtomicUpload ? target + kSftpPartSuffix : target;
    partCreated_ = AtomicUpload;
    OpenRemote();
    Drive();
}

void TCustomSftpCli::DriveWriting() {
    char block[kSftpWriteSize];
    while (!localAtEnd_ && writesInFlight_.size() < kWritesInFlight && OutboundWaiting() < kOutboundHigh &&
           socket_->SendBufferBlockCount() < kSocketBlocksHigh) {
        const std::int64_t got = local_->Read(block, sizeof block);
        if (got < 0) {
            CleanUpPartAndFail(sftpErrorLocalFile, "Cannot read " + LocalFileName);
            return;
        }
        if (got == 0) {
            localAtEnd_ = true;
            break;
        }
        SendWrite(block, static_cast<std::uint32_t>(got));
        if (!FlushOutbound())
            return;
    }
    if (localAtEnd_ && writesInFlight_.empty())
        EndOfUpload();
}

void TCustomSftpCli::EndOfUpload() {
    const std::string changed = local_->ChangedSinceOpen();
    if (!changed.empty()) {
        CleanUpPartAndFail(sftpErrorLocalFile, "Error reading file " + LocalFileName + ": " + changed);
        return;
    }
    CloseRemote();
}

void TCustomSftpCli::WriteAcknowledged(const TSftpReply& reply) {
    const auto found = writesInFlight_.find(reply.id);
    if (found == writesInFlight_.end()) {
        Fail(sftpErrorProtocol, "The server answered a write that was not sent");
        return;
    }
    const std::uint32_t length = found->second;
    writesInFlight_.erase(found);
    if (reply.type != fxpStatus || reply.status != fxOk) {
        FailServer("Cannot write " + uploadName_, reply);
        return;
    }
    byteCount_ += length;
    if (OnProgress)
        OnProgress(this);
    driveAgain_ = true;
}

void TCustomSftpCli::CheckUpload() {
    if (!VerifySize) {
        verification_ = "not verified (verification is off)";
        PutInPlace();
        return;
    }
    Ask(sftpCheckingUpload, SftpStat(Await(), uploadName_));
}

void TCustomSftpCli::UploadChecked(const TSftpReply& reply) {
    if (reply.type != fxpAttrs) {
        FailServer("Cannot check the size of " + uploadName_, reply);
        return;
    }
    if (!reply.attributes.hasSize) {
        verification_ = "not verified (the server gives no size)";
    } else if (static_cast<std::int64_t>(reply.attributes.size) != byteCount_) {
        CleanUpPartAndFail(sftpErrorVerify, "The server has " + std::to_string(reply.attributes.size) +
                                                " bytes of " + uploadName_ + ", " +
                                                std::to_string(byteCount_) + " were sent");
        return;
    } else {
        verification_ = "verified: " + std::to_string(byteCount_) + " bytes on the server";
    }
    PutInPlace();
}

void TCustomSftpCli::PutInPlace() {
    if (!AtomicUpload) {
        FinishStore();
        return;
    }
    RenameOver(uploadName_, RemotePath(HostFileName));
}

// The file `from` is complete; only now may the old `to` go.
void TCustomSftpCli::RenameOver(const std::string& from, const std::string& to) {
    renameFrom_ = from;
    renameTo_ = to;
    if (OffersPosixRename()) {
        Ask(sftpRenaming, SftpPosixRename(Await(), from, to));
        return;
    }
    // A plain RENAME of version 3 does not replace a file: the old one goes
    // first.
    Ask(sftpRemovingTarget, SftpRemove(Await(), to));
}

void TCustomSftpCli::TargetRemoved(const TSftpReply& reply) {
    if (reply.type != fxpStatus || (reply.status != fxOk && reply.status != fxNoSuchFile)) {
        FailServer("Cannot replace " + renameTo_, reply);
        return;
    }
    // The temporary file now holds the only copy of the new version: a
    // failure from here on leaves it on the server.
    partCreated_ = false;
    Ask(sftpRenaming, SftpRename(Await(), renameFrom_, renameTo_));
}

void TCustomSftpCli::RenameArrived(const TSftpReply& reply) {
    if (reply.type != fxpStatus || reply.status != fxOk) {
        FailServer("Cannot rename " + renameFrom_ + " to " + renameTo_, reply);
        return;
    }
    RenameDone();
}

void TCustomSftpCli::RenameDone() {
    if (request_ == reqStore)
        FinishStore();
    else
        Succeed();
}

void TCustomSftpCli::FinishStore() {
    partCreated_ = false;
    Succeed();
}

// A failed atomic upload leaves no temporary file behind when the server can
// still be asked to remove it; the target was never touched.
void TCustomSftpCli::CleanUpPartAndFail(std::uint16_t error, const std::string& text) {
    const bool canAsk = channel_ != nullptr && !peerClosed_ && state_ != sftpRemovingPart;
    if (request_ != reqStore || !partCreated_ || !canAsk) {
        Fail(error, text);
        return;
    }
    pendingError_ = error;
    pendingText_ = text;
    RemovePart();
}

void TCustomSftpCli::RemovePart() {
    partCreated_ = false;
    handle_.clear();
    Ask(sftpRemovingPart, SftpRemove(Await(), uploadName_));
    Drive();
}

void TCustomSftpCli::PartRemoved(const TSftpReply&) {
    Fail(pendingError_, pendingText_);
}
