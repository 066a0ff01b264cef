// Receiving: RETR, LIST, NLST and MLSD into the local file or, line by line, to
// OnDisplayFile.
#include "FtpCli.h"
#include "SocketCalls.h"

#include <cerrno>
#include <cstring>

namespace {

TFtpStep StepOfVerb(const std::string& verb) {
    if (verb == "LIST")
        return ftpStepList;
    if (verb == "NLST")
        return ftpStepNlst;
    if (verb == "MLSD")
        return ftpStepMlsd;
    // RETR is the one verb left that VerbOf can give.
    return ftpStepRetr;
}

bool IsLineEnd(char c) {
    return c == '\r' || c == '\n';
}

} // namespace

// The name goes into the command line as it stands, so it is checked before StartReceive changes
// any state.
void TCustomFtpCli::SendRetr() {
    CheckCommandText(HostFileName, "HostFileName");
    StartReceive(ftpRqFetch);
}

void TCustomFtpCli::SendList() {
    CheckCommandText(HostFileName, "HostFileName");
    StartReceive(ftpRqList);
}

void TCustomFtpCli::SendNlst() {
    CheckCommandText(HostFileName, "HostFileName");
    StartReceive(ftpRqNameList);
}

void TCustomFtpCli::SendMlsd() {
    CheckCommandText(HostFileName, "HostFileName");
    StartReceive(ftpRqMachineList);
}

namespace {

std::string VerbOf(TFtpRequest rqType) {
    switch (rqType) {
    case ftpRqList:
        return "LIST";
    case ftpRqNameList:
        return "NLST";
    case ftpRqMachineList:
        return "MLSD";
    default:
        return "RETR";
    }
}

} // namespace

// The checks that throw come before the first change of state, so a call refused there leaves the
// running request's fields alone. From the opening of the file on, failures go through FailStep
// instead.
void TCustomFtpCli::StartReceive(TFtpRequest rqType) {
    const std::string verb = VerbOf(rqType);
    RequireIdle();
    if (!SessionOpen)
        throw FtpException(verb + ": not connected");
    if (LocalFileName.empty() && !DisplayFileFlag)
        throw FtpException("LocalFileName empty");
    // Within a sequence this is only one step, and CurrentRequest keeps naming the request that
    // the sequence serves.
    if (!SequenceActive)
        CurrentRequest = rqType;
    ActiveStep = StepOfVerb(verb);
    TransferVerb = verb;
    // A fresh state, so that no fault, byte count or close flag of the transfer before is judged
    // as this one's.
    Transfer = TTransferState{};
    RequestFinished = false;
    CloseLocalFile();
    if (!DisplayFileFlag) {
        // Resuming writes in place; anything else writes a replacement that
        // takes the file's place only when the transfer succeeds.
        std::string reason;
        // With RestartOffset 1000 the existing file is opened for writing at byte 1000; with 0 a
        // replacement is started and the old file stays until Commit.
        LocalFileStream =
            RestartOffset > 0
                ? TLocalFile::OpenForWritingAt(LocalFileName, RestartOffset, FileShareFlags, &reason)
                : TLocalFile::CreateReplacement(LocalFileName, FileShareFlags, &reason);
        if (!LocalFileStream) {
            LastReply = "Unable to open local file " + LocalFileName + ": " + reason;
            ReplyCode = 550;
            CloseTransferSocket();
            FailStep(550, ReplyFailureText());
            return;
        }
    }
    ExpectDownloadSize();
    EnterState(ftpAwaitingReply);
    // The reply handler and the direction are set before the command goes out, so both are in
    // place when an answer or the first data comes.
    FNext = &TCustomFtpCli::RetrFirstReply;
    DataDirection = TDataDirection::Receive;
    TakeOverParkedConnection();
    WriteCommandLine(HostFileName.empty() ? verb : verb + " " + HostFileName);
    Transfer.Reach(TTransferPhase::CommandSent);
    StartDataTls();
}

void TCustomFtpCli::ReceiveAccepted(platform::SOCKET accepted) {
    TakeOverDataConnection(accepted);
}

void TCustomFtpCli::RetrFirstReply() {
    TraceReply();
    if (!ParseReplyCode())
        return;
    // The go-ahead moves FNext on, so the next reply is taken as the final one.
    if (ReplyCode == 125 || ReplyCode == 150) {
        FNext = &TCustomFtpCli::RetrFinalReply;
        TakeAnnouncedSize();
        Transfer.Reach(TTransferPhase::GoAhead);
        WatchTransferSpeed();
        return;
    }
    RefuseTransfer();
}

// Progress is fired first, and nothing is read if it says to stop. Each call takes one piece of at
// most kFtpReceiveSize bytes.
void TCustomFtpCli::ReceiveData(TObject*, std::uint16_t) {
    if (!FireProgress())
        return;
    char* piece = ReceiveArea();
    const int n = TransferSocket->Receive(piece, kFtpReceiveSize);
    if (n == 0)
        return;
    if (n < 0) {
        const std::int32_t error = TransferSocket->GetLastError();
        // WSAEWOULDBLOCK only means that nothing is waiting yet. On a real error the first fault
        // is kept, since later ones tend to follow from it, and a recorded fault keeps
        // RetrCheckDone from committing the file.
        if (TransferSocket->GetState() == wsConnected && error != platform::WSAEWOULDBLOCK) {
            const std::string notice = "Data: Receive error " + std::to_string(error);
            if (Transfer.TransferFault.empty()) {
                Transfer.TransferFault = notice;
                Transfer.FaultSocketError = error;
            }
            FireDisplay("! " + notice);
            TransferSocket->Shutdown(2);
        }
        return;
    }
    // Counted before the overrun check, so that the check includes this piece and can stop it from
    // reaching the file.
    Transfer.TransferredBytes += n;
    if (DownloadOverrun())
        return;
    if (LocalFileStream && !LocalFileStream->WriteAll(piece, n)) {
        StopForLocalFile(std::string("Error writing local file: ") + std::strerror(errno));
        return;
    }
    if (DisplayFileFlag)
        DisplayPieceLines(piece, n);
}

// Large enough to take what a fast link has waiting in one call; made at the
// first download, so that a process that only uploads never holds it.
char* TCustomFtpCli::ReceiveArea() {
    // The buffer is not zeroed, because only the n bytes that Receive filled are used.
    if (!ReceivePiece)
        ReceivePiece = std::make_unique_for_overwrite<char[]>(kFtpReceiveSize);
    return ReceivePiece.get();
}

// A run of line ends counts as one break, so empty lines between others are not shown:
// "a\r\n\r\nb\r\n" gives "a" and "b". The last run ends the loop without an extra empty line.
void TCustomFtpCli::DisplayPieceLines(const char* data, int length) {
    int pos = 0;
    for (;;) {
        const int start = pos;
        while (pos < length && !IsLineEnd(data[pos]))
            ++pos;
        FireDisplayFile(std::string(data + start, static_cast<std::size_t>(pos - start)));
        while (pos < length && IsLineEnd(data[pos]))
            ++pos;
        if (pos >= length)
            return;
    }
}

void TCustomFtpCli::ReceiveClosed(TObject*, std::uint16_t error) {
    // Everything has arrived: what is still gathered goes to the file now, so
    // that a full disk is reported as the write error it is.
    if (LocalFileStream && error == 0 && !LocalFileStream->FlushWrites())
        StopForLocalFile(std::string("Error writing local file: ") + std::strerror(errno));
    // While the request runs, the file stays open until the final reply has
    // decided whether it replaces the old one.
    if (RequestFinished)
        CloseLocalFile();
    // The close and the final reply can come in either order. Each records its part and calls
    // RetrCheckDone, and whichever comes second finishes the transfer.
    Transfer.DataClosed = true;
    Transfer.DataCloseCode = error;
    RetrCheckDone();
}

void TCustomFtpCli::RetrFinalReply() {
    TraceReply();
    if (!ParseReplyCode())
        return;
    if (ReplyCode == 125 || ReplyCode == 226 || ReplyCode == 250) {
        Transfer.Reach(TTransferPhase::FinalReplyOk);
        RetrCheckDone();
        return;
    }
    // The file is closed without Commit, so a replacement does not take the old file's place.
    CloseLocalFile();
    CloseTransferSocket();
    FireDisplay("! RETR/LIST/NLST Failed");
    FailStep(ReplyCode, ReplyFailureText());
}

void TCustomFtpCli::RetrCheckDone() {
    // Passes only once both halves are in and the request is still open, so a late close after an
    // abort or a second call does nothing.
    if (!Transfer.FinalReplyOk() || !Transfer.DataClosed || RequestFinished || Transfer.Ended())
        return;
    CheckDownloadComplete();
    std::string reason;
    // Commit runs only after a clean close with no fault recorded. If it fails, that becomes the
    // transfer's fault before EndTransfer runs, so a good reply from the server does not hide a
    // file that was not saved.
    if (LocalFileStream && Transfer.DataCloseCode == 0 && Transfer.TransferFault.empty() &&
        !LocalFileStream->Commit(&reason)) {
        Transfer.TransferFault = "Error saving local file: " + reason;
        FireDisplay("! " + Transfer.TransferFault);
    } else if (LocalFileStream && !LocalFileStream->OwnershipNote().empty()) {
        FireDisplay("! " + LocalFileStream->OwnershipNote());
    }
    EndTransfer();
}
