// The client as a component: its window and sockets, its state, the end of
// every request and the small event wrappers.
#include "FtpCli.h"
#include "FtpNames.h"

#include "SocketMessages.h"

TCustomFtpCli::TCustomFtpCli(TComponent* owner) : TComponent(owner) {
    NotifyWindow =
        platform::AllocateHWnd([this](platform::TMessage& message) { HandleWindowMessage(message); });
    TypeLetter = 'I';
    Port = "ftp";
    FileShareFlags = 16;

    // Both sockets can speak TLS; until StartTls they are plain sockets.
    CommandSocket = new TTlsWSocket(this);
    CommandSocket->OnSessionConnected = [this](TObject* sender, std::uint16_t error) {
        HandleControlConnect(sender, error);
    };
    CommandSocket->OnDataAvailable = [this](TObject* sender, std::uint16_t error) {
        HandleControlData(sender, error);
    };
    CommandSocket->OnSessionClosed = [this](TObject* sender, std::uint16_t error) {
        HandleControlClose(sender, error);
    };
    CommandSocket->OnDnsLookupDone = [this](TObject* sender, std::uint16_t error) {
        HandleControlLookup(sender, error);
    };

    TransferSocket = new TTlsWSocket(this);
    // A build with larger upload blocks must not see them cut back into the
    // socket's default block size, one system call each.
    if (kFtpSendBlockSize > TransferSocket->GetSendBlockSize())
        TransferSocket->SetSendBlockSize(kFtpSendBlockSize);
}

TCustomFtpCli::~TCustomFtpCli() {
    DisarmSpeedTimer();
    StopWatchingDelivery();
    platform::DeallocateHWnd(NotifyWindow);
    NotifyWindow = 0;
    CloseParkedConnection();
    // The sockets would otherwise outlive this object's own members inside
    // the inherited destruction; with their events cleared nothing of theirs
    // can call back into a half-destroyed client.
    for (TWSocket* socket : {CommandSocket, TransferSocket}) {
        if (socket == nullptr)
            continue;
        socket->OnSessionConnected = nullptr;
        socket->OnDataAvailable = nullptr;
        socket->OnSessionClosed = nullptr;
        socket->OnDnsLookupDone = nullptr;
        socket->OnSessionAvailable = nullptr;
        socket->OnDataSent = nullptr;
        delete socket; // Notification clears the field
    }
}

void TCustomFtpCli::Notification(TComponent* component, TOperation operation) {
    TComponent::Notification(component, operation);
    if (operation != TOperation::opRemove)
        return;
    if (component == CommandSocket)
        CommandSocket = nullptr;
    else if (component == TransferSocket)
        TransferSocket = nullptr;
}

void TCustomFtpCli::HandleWindowMessage(platform::TMessage& message) {
    switch (message.Msg) {
    case WM_CLIENT_REQUEST_END:
        if (OnRequestDone)
            OnRequestDone(this, CurrentRequest, static_cast<std::uint16_t>(message.LParam & 0xFFFF));
        break;
    case WM_CLIENT_SEND_START:
        StartSendingBlocks();
        break;
    case platform::WM_TIMER:
        if (message.WParam == kDeliveryTimerId)
            CheckUploadDelivery();
        else
            CheckSpeedRules();
        break;
    default:
        message.Result = platform::DefWindowProc(NotifyWindow, message.Msg, message.WParam, message.LParam);
    }
}

void TCustomFtpCli::EnterState(TFtpClientState state) {
    if (state == ClientState)
        return;
    const TFtpClientState old = ClientState;
    ClientState = state;
    if (OnStateTrace)
        OnStateTrace(this, std::string(StateName(old)) + " -> " + StateName(state));
    if (OnStateChange)
        OnStateChange(this);
}

void TCustomFtpCli::RequireIdle() {
    if (!CanStartCommand())
        throw FtpException("FTP component not ready");
}

void TCustomFtpCli::RequireReadyAndConnected() {
    RequireIdle();
    if (!SessionOpen)
        throw FtpException("FTP component not connected");
}

void TCustomFtpCli::NoteFailureText() {
    NoteFailure(ReplyFailureText());
}

std::string TCustomFtpCli::ReplyFailureText() const {
    // An empty line would leave the failure without any text, which a caller
    // checking ErrorMessage would take for success.
    return LastReply.empty() ? "500 Empty reply from the server" : LastReply;
}

void TCustomFtpCli::NoteFailure(const std::string& text, std::int32_t socketError) {
    if (ErrorMessage.empty())
        SetFailureText(text, socketError);
}

void TCustomFtpCli::SetFailureText(const std::string& text, std::int32_t socketError) {
    ErrorMessage = text;
    SocketError = socketError;
}

void TCustomFtpCli::TraceReply() {
    FireDisplay("< " + LastReply);
}

void TCustomFtpCli::EndStep(std::int32_t code) {
    RequestError = code;
    FinishRequest(static_cast<std::uint16_t>(code));
}

void TCustomFtpCli::FailStep(std::int32_t code, const std::string& text, std::int32_t socketError) {
    NoteFailure(text, socketError);
    EndStep(code);
}

void TCustomFtpCli::FailStepOutright(std::int32_t code, const std::string& text) {
    SetFailureText(text);
    EndStep(code);
}

void TCustomFtpCli::FailConnect(std::uint16_t error, const std::string& text) {
    NoteFailure(text, error);
    RequestError = 500;
    FinishRequest(error);
}

void TCustomFtpCli::EndStepWithoutCommand(std::int32_t code) {
    RequestFinished = false;
    FNext = &TCustomFtpCli::JudgeCommandReply;
    CompletionAction = nullptr;
    EndStep(code);
}

void TCustomFtpCli::FinishRequest(std::uint16_t reported) {
    if (RequestFinished)
        return;
    RequestFinished = true;
    if (SequenceNext != nullptr) {
        if (ClientState != ftpAborting)
            EnterState(ftpBetweenSteps);
        (this->*SequenceNext)();
        return;
    }
    EnterState(ftpIdle);
    CloseTransferSocket();
    RefusedDataPeer.clear();
    if (SequenceActive && SavedReplyCode >= 0) {
        LastReply = SavedReply;
        ReplyCode = SavedReplyCode;
    }
    SequenceActive = false;
    platform::PostMessage(NotifyWindow, WM_CLIENT_REQUEST_END, 0, static_cast<platform::LPARAM>(reported));
}

void TCustomFtpCli::FailRequestFromException(const std::string& what) {
    // The request was reported already: there is nothing to end.
    if (NoRequestRunning())
        return;
    ReplyCode = 500;
    if (SequenceActive)
        SequenceError = 500;
    PendingSteps = 0;
    SequenceNext = nullptr;
    FNext = nullptr;
    // Held finished while the transfer is torn down, so that a close handler
    // cannot complete (or report) the request on the way.
    RequestFinished = true;
    CloseLocalFile();
    CloseTransferSocket();
    RequestFinished = false;
    FailStep(500, "500 " + what);
}

void TCustomFtpCli::AbortRequest() {
    const bool resolving = ClientState == ftpResolvingHost;
    // Its own question: is a connect, a command or a transfer outstanding
    // right now (between two steps nothing is)?
    const bool running = !CanStartCommand();
    if (running && RequestError == 0)
        RequestError = 426; // an aborted request never ends as a success
    EnterState(ftpAborting);
    if (resolving && CommandSocket != nullptr)
        CommandSocket->CancelLookup();
    // Dropped before the sockets close, so that no close handler can put a
    // half-received file in place.
    CloseLocalFile();
    if (CommandSocket != nullptr && CommandSocket->GetState() != wsClosed)
        CommandSocket->Close();
    CloseTransferSocket();
    CloseLocalFile();
    SessionOpen = false;
    if (running && !RequestFinished)
        EndStep(RequestError);
    EnterState(ftpIdle);
}

void TCustomFtpCli::FireDisplay(const std::string& msg) {
    if (!OnDisplay)
        return;
    std::string copy = msg;
    OnDisplay(this, copy);
}

void TCustomFtpCli::FireDisplayFile(const std::string& msg) {
    if (!OnDisplayFile)
        return;
    std::string copy = msg;
    OnDisplayFile(this, copy);
}

void TCustomFtpCli::FireReadyToTransmit(bool& bCancel) {
    if (OnReadyToTransmit)
        OnReadyToTransmit(this, bCancel);
}

bool TCustomFtpCli::FireProgress() {
    NoteAcknowledgedNowAndThen();
    Transfer.ReportedBytes = GetTransferredBytes();
    bool abort = false;
    if (OnProgress)
        OnProgress(this, GetTransferredBytes() + RestartOffset, abort);
    if (abort) {
        FireDisplay("! Abort requested");
        if (Transfer.TransferFault.empty())
            Transfer.TransferFault = "Abort requested";
        CloseTransferSocket();
    }
    return !abort;
}

TFtpShareMode TCustomFtpCli::GetShareMode() const {
    switch (FileShareFlags) {
    case 0:
        return ftpShareCompat;
    case 32:
        return ftpShareDenyWrite;
    case 48:
        return ftpShareDenyRead;
    case 64:
        return ftpShareDenyNone;
    default:
        return ftpShareExclusive;
    }
}

void TCustomFtpCli::SetShareMode(TFtpShareMode mode) {
    switch (mode) {
    case ftpShareCompat:
        FileShareFlags = 0;
        break;
    case ftpShareDenyWrite:
        FileShareFlags = 32;
        break;
    case ftpShareDenyRead:
        FileShareFlags = 48;
        break;
    case ftpShareDenyNone:
        FileShareFlags = 64;
        break;
    default:
        FileShareFlags = 16;
    }
}

bool TCustomFtpCli::ControlOpen() const {
    return CommandSocket != nullptr && CommandSocket->GetState() != wsClosed;
}

// Every close of a data connection other than the end of an upload's file
// is a failure or an abandonment: it resets the connection, so that a server
// never stores a cut-off upload as complete.
void TCustomFtpCli::CloseTransferSocket() {
    CloseParkedConnection();
    PassiveDataWaiting = false;
    // The reset drops what the server has not acknowledged; what it has is
    // the upload's count from now on.
    NoteAcknowledged();
    if (TransferSocket != nullptr && TransferSocket->GetState() != wsClosed)
        TransferSocket->CloseAbortively();
}

void TCustomFtpCli::CloseLocalFile() {
    LocalFileStream.reset();
}
