// The client's life: its socket, the traced state setter, the end of a
// request, the end of a session.
#include "SftpCli.h"

#include "SocketMessages.h"
#include "SshAgent.h"

#include <libssh2.h>

TCustomSftpCli::TCustomSftpCli(TComponent* owner) : TComponent(owner) {
    socket_ = new TWSocket(this);
    // Larger blocks: an upload hands the socket up to a few hundred KiB at a time.
    socket_->SetSendBlockSize(65536);
    socket_->OnDnsLookupDone = [this](TObject*, std::uint16_t error) { HandleLookup(error); };
    socket_->OnSessionConnected = [this](TObject*, std::uint16_t error) { HandleConnected(error); };
    socket_->OnDataAvailable = [this](TObject*, std::uint16_t error) { HandleSocketData(error); };
    socket_->OnDataSent = [this](TObject*, std::uint16_t error) { HandleSocketSent(error); };
    socket_->OnSessionClosed = [this](TObject*, std::uint16_t error) { HandleSocketClosed(error); };
}

TCustomSftpCli::~TCustomSftpCli() {
    OnDisplay = nullptr;
    OnProgress = nullptr;
    OnRequestDone = nullptr;
    local_.reset();
    transportDead_ = true;
    if (session_ != nullptr)
        libssh2_session_free(session_);
    session_ = nullptr;
}

const char* SftpStateName(TSftpState state) {
    static const char* const names[] = {
        "sftpIdle",           "sftpResolving",      "sftpConnecting",        "sftpHandshaking",
        "sftpAuthenticating", "sftpOpeningChannel", "sftpStartingSubsystem", "sftpAwaitingVersion",
        "sftpReady",          "sftpStatting",       "sftpOpening",           "sftpWriting",
        "sftpReading",        "sftpClosingHandle",  "sftpCheckingUpload",    "sftpRemovingTarget",
        "sftpRenaming",       "sftpRemovingPart",   "sftpMakingDir",         "sftpCheckingDir",
        "sftpOpeningDir",     "sftpReadingDir",     "sftpClosingDir",        "sftpRemoving",
        "sftpCheckingSource", "sftpDisconnecting"};
    return state <= sftpDisconnecting ? names[state] : "sftpUnknown";
}

bool TCustomSftpCli::Busy() const {
    return requestRunning_;
}

void TCustomSftpCli::Trace(const std::string& line) {
    if (OnDisplay)
        OnDisplay(this, line);
}

void TCustomSftpCli::SetState(TSftpState state) {
    if (state == state_)
        return;
    Trace(std::string("! state ") + SftpStateName(state));
    state_ = state;
    driveAgain_ = true;
}

std::int32_t TCustomSftpCli::Unacknowledged() const {
    return socket_->UnacknowledgedCount();
}

std::string TCustomSftpCli::RemotePath(const std::string& name) const {
    if (HostDirName.empty() || (!name.empty() && name[0] == '/'))
        return name;
    return HostDirName.back() == '/' ? HostDirName + name : HostDirName + "/" + name;
}

// Every request starts here: one at a time, and only in the state it needs.
bool TCustomSftpCli::BeginRequest(TRequest request, bool needsSession) {
    const bool ready = needsSession ? state_ == sftpReady : state_ == sftpIdle;
    if (requestRunning_ || !ready) {
        requestError_ = sftpErrorBusy;
        errorMessage_ = requestRunning_ ? "Another request is running"
                        : needsSession  ? "Not logged in"
                                        : "Already connected";
        return false;
    }
    request_ = request;
    requestRunning_ = true;
    requestError_ = 0;
    errorMessage_.clear();
    socketError_ = 0;
    return true;
}

void TCustomSftpCli::Succeed() {
    local_.reset();
    SetState(session_ != nullptr ? sftpReady : sftpIdle);
    EndRequest();
}

void TCustomSftpCli::Fail(std::uint16_t error, const std::string& text) {
    errorMessage_ = text + KeptFileText();
    Trace("! " + errorMessage_);
    requestError_ = error;
    if (local_)
        local_->Discard();
    local_.reset();
    // A session whose SFTP stream is in an unknown place cannot go on; one
    // whose file operation the server refused can.
    const bool keepSession =
        error == sftpErrorServer || error == sftpErrorVerify || error == sftpErrorLocalFile;
    if (keepSession && session_ != nullptr && channel_ != nullptr && !peerClosed_ && handle_.empty())
        SetState(sftpReady);
    else
        EndSession(true);
    EndRequest();
}

// Without posix-rename the target is removed before the rename: a failure
// then leaves the new version only under its temporary name.
std::string TCustomSftpCli::KeptFileText() const {
    if (state_ != sftpRenaming || OffersPosixRename() || renameFrom_.empty())
        return "";
    return " The whole new file is kept on the server as " + renameFrom_ + "; " + renameTo_ +
           " was removed before it could take its place.";
}

void TCustomSftpCli::EndRequest() {
    if (!requestRunning_)
        return;
    requestRunning_ = false;
    request_ = reqNone;
    if (OnRequestDone)
        OnRequestDone(this);
}

void TCustomSftpCli::EndSession(bool abortive) {
    // The socket's close may report itself at once; it finds the session ending.
    SetState(sftpDisconnecting);
    if (session_ != nullptr && !abortive && !peerClosed_)
        libssh2_session_disconnect(session_, "Cadensend is done");
    transportDead_ = true;
    agent_.reset();
    if (session_ != nullptr)
        libssh2_session_free(session_);
    session_ = nullptr;
    channel_ = nullptr;
    handle_.clear();
    if (socket_->GetState() != wsClosed) {
        if (abortive)
            socket_->CloseAbortively();
        else
            socket_->Close();
    }
    SetState(sftpIdle);
}

void TCustomSftpCli::Abort(std::uint16_t error, const std::string& text) {
    if (!requestRunning_ && session_ == nullptr)
        return;
    if (requestRunning_) {
        Fail(error, text.empty() ? "Stopped" : text);
        return;
    }
    EndSession(true);
}

void TCustomSftpCli::Abandon() {
    // A second stop (a click, then the program's end) lets the removal finish.
    if (state_ == sftpRemovingPart)
        return;
    const bool partOnServer =
        request_ == reqStore && AtomicUpload && channel_ != nullptr && !peerClosed_ &&
        (state_ == sftpWriting || state_ == sftpClosingHandle || state_ == sftpCheckingUpload);
    if (!partOnServer) {
        Abort();
        return;
    }
    pendingError_ = sftpErrorAborted;
    pendingText_ = "Stopped";
    RemovePart();
}
