// Requests on names: the folder, the size of a file, removing and renaming.
#include "SftpCli.h"

// Handles single-step requests on remote names, and the open and close steps that transfers share.
// A Start method begins the request, sends its first packet and calls Drive, and the method that
// takes the reply either ends the request or sends the next packet. StatArrived serves folder
// changes, size queries and downloads alike, with request_ deciding what follows. OpenArrived and
// CloseArrived likewise serve both directions, so a change to either touches uploads too.
void TCustomSftpCli::StartChangeDir() {
    if (!BeginRequest(reqChangeDir, true))
        return;
    Ask(sftpStatting, SftpStat(Await(), HostDirName.empty() ? "." : HostDirName));
    Drive();
}

void TCustomSftpCli::StartSize() {
    if (!BeginRequest(reqSize, true))
        return;
    remoteSize_ = -1;
    Ask(sftpStatting, SftpStat(Await(), RemotePath(HostFileName)));
    Drive();
}

void TCustomSftpCli::StatArrived(const TSftpReply& reply) {
    const bool folder = request_ == reqChangeDir;
    const std::string name = folder ? HostDirName : RemotePath(HostFileName);
    if (reply.type != fxpAttrs) {
        FailServer(std::string(folder ? "The folder " : "The file ") + name, reply);
        return;
    }
    if (folder) {
        // Permissions are optional in a reply. Without them the type is unknown, and the folder is
        // accepted because the stat itself succeeded.
        if (reply.attributes.hasPermissions && !reply.attributes.IsDirectory()) {
            Fail(sftpErrorServer, "The folder " + name + ": not a folder");
            return;
        }
        Succeed();
        return;
    }
    if (reply.attributes.hasPermissions && !reply.attributes.IsRegular()) {
        Fail(sftpErrorServer, "The file " + name + ": not a regular file");
        return;
    }
    // A size left out becomes -1, which keeps it apart from an empty file's 0. For a download the
    // same value becomes totalSize_.
    remoteSize_ = reply.attributes.hasSize ? static_cast<std::int64_t>(reply.attributes.size) : -1;
    if (request_ == reqFetch) {
        totalSize_ = remoteSize_;
        OpenRemote();
        return;
    }
    Succeed();
}

void TCustomSftpCli::OpenRemote() {
    const bool upload = request_ == reqStore;
    const std::string path = upload ? uploadName_ : RemotePath(HostFileName);
    // Truncation matters when the name already exists: without it, a shorter upload would leave
    // the old tail behind the new data.
    const std::uint32_t flags = upload ? kSftpOpenWrite | kSftpOpenCreate | kSftpOpenTruncate : kSftpOpenRead;
    Ask(sftpOpening, SftpOpen(Await(), path, flags));
}

void TCustomSftpCli::OpenArrived(const TSftpReply& reply) {
    if (reply.type != fxpHandle) {
        const bool upload = request_ == reqStore;
        // Nothing was created: no part to remove.
        partCreated_ = false;
        FailServer(std::string(upload ? "Cannot create " : "Cannot open ") +
                       (upload ? uploadName_ : RemotePath(HostFileName)),
                   reply);
        return;
    }
    handle_ = reply.handle;
    // All transfer state starts afresh before SetState lets data flow. Entries left from an
    // earlier transfer could otherwise match new ids or offsets.
    fileOffset_ = 0;
    receivedEnd_ = 0;
    byteCount_ = 0;
    localAtEnd_ = false;
    // The highest value means no end seen yet, so the first end of file lowers it through
    // std::min.
    eofAt_ = UINT64_MAX;
    writesInFlight_.clear();
    readsInFlight_.clear();
    readAhead_.clear();
    SetState(request_ == reqStore ? sftpWriting : sftpReading);
}

void TCustomSftpCli::CloseRemote() {
    Ask(sftpClosingHandle, SftpClose(Await(), handle_));
}

void TCustomSftpCli::CloseArrived(const TSftpReply& reply) {
    // The handle is dropped whatever the reply says, since it has already been given to a close
    // and must not be used again.
    handle_.clear();
    // A close the server refuses may mean the data never reached its disk.
    if (reply.type != fxpStatus || reply.status != fxOk) {
        FailServer("The server could not close " +
                       (request_ == reqStore ? uploadName_ : RemotePath(HostFileName)),
                   reply);
        return;
    }
    if (request_ == reqStore)
        CheckUpload();
    else
        FinishFetch();
}

void TCustomSftpCli::StartRemove() {
    if (!BeginRequest(reqRemove, true))
        return;
    Ask(sftpRemoving, SftpRemove(Await(), RemotePath(HostFileName)));
    Drive();
}

void TCustomSftpCli::Removed(const TSftpReply& reply) {
    if (reply.type != fxpStatus || reply.status != fxOk) {
        FailServer("Cannot remove " + RemotePath(HostFileName), reply);
        return;
    }
    Succeed();
}

// Where the rename cannot replace the target in one step, the target goes
// first: only once stat has found the file to take its place.
void TCustomSftpCli::StartRename() {
    if (!BeginRequest(reqRename, true))
        return;
    renameFrom_ = RemotePath(RenameFromName);
    renameTo_ = RemotePath(HostFileName);
    // With the extension, the rename goes out at once and replaces the target in one step.
    // Otherwise SourceChecked carries on from the stat's reply.
    if (OffersPosixRename())
        RenameOver(renameFrom_, renameTo_);
    else
        Ask(sftpCheckingSource, SftpStat(Await(), renameFrom_));
    Drive();
}

void TCustomSftpCli::SourceChecked(const TSftpReply& reply) {
    if (reply.type != fxpAttrs) {
        FailServer("Cannot rename " + renameFrom_ + " to " + renameTo_, reply);
        return;
    }
    if (reply.attributes.hasPermissions && !reply.attributes.IsRegular()) {
        Fail(sftpErrorServer, "Cannot rename " + renameFrom_ + " to " + renameTo_ + ": not a regular file");
        return;
    }
    RenameOver(renameFrom_, renameTo_);
}

void TCustomSftpCli::StartLogout() {
    // No reply is awaited here: the session is ended first and then the request, with no call to
    // Drive.
    if (!BeginRequest(reqLogout, true))
        return;
    EndSession(false);
    EndRequest();
}
