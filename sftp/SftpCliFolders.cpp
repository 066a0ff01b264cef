// Requests on folders: making one, and listing one within bounds, however
// many names it holds.
#include "SftpCli.h"

void TCustomSftpCli::StartMakeDir() {
    if (!BeginRequest(reqMakeDir, true))
        return;
    refusal_.clear();
    Ask(sftpMakingDir, SftpMkdir(Await(), RemotePath(HostFileName)));
    Drive();
}

// Version 3 has no code for "exists": servers answer FAILURE (or the later
// versions' FILE_ALREADY_EXISTS, or PERMISSION_DENIED in a folder of
// another's), so only a stat tells a folder that is there from one that
// could not be made.
void TCustomSftpCli::DirMade(const TSftpReply& reply) {
    if (reply.type == fxpStatus && reply.status == fxOk) {
        Succeed();
        return;
    }
    refusal_ = reply.type == fxpStatus ? SftpStatusText(reply.status, reply.message) : "an unexpected reply";
    Ask(sftpCheckingDir, SftpStat(Await(), RemotePath(HostFileName)));
}

void TCustomSftpCli::DirChecked(const TSftpReply& reply) {
    if (reply.type == fxpAttrs && reply.attributes.IsDirectory()) {
        Trace("! " + RemotePath(HostFileName) + " is there already");
        Succeed();
        return;
    }
    Fail(sftpErrorServer, "Cannot make the folder " + RemotePath(HostFileName) + ": " + refusal_);
}

std::string TCustomSftpCli::ListedDir() const {
    return HostDirName.empty() ? "." : HostDirName;
}

void TCustomSftpCli::StartList() {
    if (!BeginRequest(reqList, true))
        return;
    listing_.clear();
    namesRead_ = 0;
    listingCut_ = false;
    Ask(sftpOpeningDir, SftpOpenDir(Await(), ListedDir()));
    Drive();
}

void TCustomSftpCli::DirOpened(const TSftpReply& reply) {
    if (reply.type != fxpHandle) {
        FailServer("Cannot list the folder " + ListedDir(), reply);
        return;
    }
    handle_ = reply.handle;
    Ask(sftpReadingDir, SftpReadDir(Await(), handle_));
}

void TCustomSftpCli::NamesArrived(const TSftpReply& reply) {
    if (reply.type == fxpStatus && reply.status == fxEof) {
        CloseDir(0, "");
        return;
    }
    if (reply.type != fxpName) {
        const std::string said =
            reply.type == fxpStatus ? SftpStatusText(reply.status, reply.message) : "an unexpected reply";
        CloseDir(sftpErrorServer, "Cannot list the folder " + ListedDir() + ": " + said);
        return;
    }
    TakeNames(reply.names);
    if (listingCut_) {
        Trace("! The listing of " + ListedDir() + " stops after " + std::to_string(namesRead_) + " names");
        CloseDir(0, "");
        return;
    }
    Ask(sftpReadingDir, SftpReadDir(Await(), handle_));
}

// A name with a '/' is no entry of this folder, whatever the server says.
void TCustomSftpCli::TakeNames(const std::vector<TSftpName>& names) {
    for (const TSftpName& entry : names) {
        ++namesRead_;
        const std::string& name = entry.name;
        const bool usable =
            !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
        if (usable && (!ListFilter || ListFilter(name))) {
            if (listing_.size() >= MostListed) {
                listingCut_ = true;
                return;
            }
            listing_.push_back(entry);
        }
    }
    if (namesRead_ >= kSftpMostNamesRead)
        listingCut_ = true;
}

// The handle is given back before the request ends, whatever it ends with,
// so that the session can go on.
void TCustomSftpCli::CloseDir(std::uint16_t error, const std::string& text) {
    pendingError_ = error;
    pendingText_ = text;
    Ask(sftpClosingDir, SftpClose(Await(), handle_));
}

void TCustomSftpCli::DirClosed(const TSftpReply&) {
    handle_.clear();
    if (pendingError_ != 0) {
        listing_.clear();
        Fail(pendingError_, pendingText_);
        return;
    }
    Succeed();
}
