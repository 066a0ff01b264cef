// Sending: STOR and APPE of the local file, one block per OnDataSent.
#include "FtpCli.h"
#include "SocketMessages.h"
#include "TlsErrors.h"

#include <cerrno>
#include <cstring>

void TCustomFtpCli::SendStor() {
    CheckCommandText(HostFileName, "HostFileName");
    StartSend(false, HostFileName);
}

void TCustomFtpCli::SendAppe() {
    CheckCommandText(HostFileName, "HostFileName");
    StartSend(true, HostFileName);
}

void TCustomFtpCli::SendStorTemp() {
    CheckCommandText(HostFileName, "HostFileName");
    StartSend(false, AtomicTempName());
}

void TCustomFtpCli::StartSend(bool append, const std::string& remoteName) {
    RequireIdle();
    if (!SessionOpen)
        throw FtpException("STOR/APPE: not connected");
    if (LocalFileName.empty())
        throw FtpException("LocalFileName empty");
    AppendMode = append;
    if (!SequenceActive)
        CurrentRequest = AppendMode ? ftpRqAppend : ftpRqStore;
    ActiveStep = AppendMode ? ftpStepAppe : remoteName == HostFileName ? ftpStepStor : ftpStepStorTemp;
    Transfer = TTransferState{};
    Transfer.Sending = true;
    RequestFinished = false;
    // A start message left over from an earlier upload must not drive this one.
    platform::RemovePostedMessages(NotifyWindow, WM_CLIENT_SEND_START, 0);
    // Until the go-ahead starts the clock, the statistics count from here.
    StartTick = platform::GetTickCount();

    bool cancel = false;
    FireReadyToTransmit(cancel);
    if (cancel) {
        const std::string text = "426 Transmit cancelled by application";
        ReplyCode = 426;
        FireDisplay("! " + text);
        FailStepOutright(426, text);
        return;
    }
    ChooseUploadHash();
    UploadDigest.Start(UploadCheck.Algorithm);
    CloseLocalFile();
    std::string reason;
    LocalFileStream = TLocalFile::OpenForReading(LocalFileName, FileShareFlags, &reason);
    if (LocalFileStream && RestartOffset > 0 && !LocalFileStream->SeekTo(RestartOffset)) {
        reason = std::strerror(errno);
        LocalFileStream.reset();
    }
    if (!LocalFileStream) {
        const std::string text = "426 Unable to open local file " + LocalFileName + ": " + reason;
        ReplyCode = 426;
        FireDisplay("! " + text);
        CloseTransferSocket();
        FailStepOutright(426, text);
        return;
    }
    ChooseUploadSource();
    EnterState(ftpAwaitingReply);
    FNext = &TCustomFtpCli::StorFirstReply;
    DataDirection = TDataDirection::Send;
    TakeOverParkedConnection();
    WriteCommandLine((AppendMode ? "APPE " : "STOR ") + remoteName);
    Transfer.Reach(TTransferPhase::CommandSent);
    StartDataTls();
}

void TCustomFtpCli::SendAccepted(platform::SOCKET accepted) {
    TakeOverDataConnection(accepted);
}

void TCustomFtpCli::StorFirstReply() {
    TraceReply();
    if (!ParseReplyCode())
        return;
    if (ReplyCode == 125 || ReplyCode == 150) {
        platform::PostMessage(NotifyWindow, WM_CLIENT_SEND_START, 0, 0);
        FNext = &TCustomFtpCli::StorFinalReply;
        Transfer.Reach(TTransferPhase::GoAhead);
        WatchTransferSpeed();
        WatchUploadDelivery();
        return;
    }
    RefuseTransfer();
}

void TCustomFtpCli::StartSendingBlocks() {
    // Only an upload past its go-ahead reply sends; a late message must not
    // touch a download's file.
    if (FNext != &TCustomFtpCli::StorFinalReply)
        return;
    StartTick = platform::GetTickCount();
    SendNextBlock(TransferSocket, 0);
}

void TCustomFtpCli::SendNextBlock(TObject*, std::uint16_t error) {
    if (!LocalFileStream)
        return;
    // A handler of OnProgress may have given the request up.
    if (!FireProgress() || !LocalFileStream)
        return;
    if (error != 0) {
        const std::string notice = "Error #" + std::to_string(error) + " sending data";
        if (Transfer.TransferFault.empty()) {
            Transfer.TransferFault = notice;
            Transfer.FaultSocketError = error;
        }
        FireDisplay("! " + notice);
        CloseTransferSocket();
        return;
    }
    // The end of the file closes the connection only once the socket has
    // handed every queued block to the system: a close drops what is queued.
    if (Transfer.Data == TDataPhase::AtEof) {
        if (TransferSocket->GetSendQueueEmpty())
            EndUploadData();
        return;
    }
    if (Transfer.Data != TDataPhase::Ready)
        return;
    // A block still on its way from the file ends with an OnDataSent of its own.
    if (UploadFromFile && !TransferSocket->GetSendQueueEmpty())
        return;
    const std::int64_t n = SendNextPiece();
    if (n > 0)
        return;
    if (n < 0) {
        StopForLocalFile(std::string("Error reading file: ") + std::strerror(errno));
        return;
    }
    // What was sent is no version the file ever had when it was written
    // while being read: the server must not keep it as complete.
    const std::string changed = LocalFileStream->ChangedSinceOpen();
    if (!changed.empty()) {
        StopForLocalFile("Error reading file: " + changed);
        return;
    }
    Transfer.Data = TDataPhase::AtEof;
    if (TransferSocket->GetSendQueueEmpty())
        EndUploadData();
}

// The end of the file. A slow server may still have much of the file to
// take from the stack; closing now would leave that delivery unwatched, and
// the wait for the final reply would take it for a stall. The connection is
// shut for sending instead, and the server's close (or its final reply) ends
// it once everything has arrived.
void TCustomFtpCli::EndUploadData() {
    // A server that has answered already waits for nothing more: what it
    // took is for the checks after the transfer to judge.
    if (!Transfer.FinalReplyOk() && TransferSocket->UnacknowledgedCount() > 0 &&
        TransferSocket->GetState() == wsConnected) {
        TransferSocket->Shutdown(1);
        return;
    }
    NoteAcknowledged();
    TransferSocket->Close();
}

void TCustomFtpCli::SendClosed(TObject*, std::uint16_t error) {
    CloseLocalFile();
    // Our close_notify has ended what we sent; whether the server ends its
    // own (empty) direction with one does not matter to an upload.
    if (error == tlsClosedWithoutNotify && Transfer.Data == TDataPhase::AtEof)
        error = 0;
    // Closed before the whole file went out, and not by a fault of ours: the
    // server cut it, so a positive reply would report a partial file.
    if (Transfer.Data != TDataPhase::AtEof && error == 0 && Transfer.TransferFault.empty())
        Transfer.TransferFault = "Data connection closed before the end of the file";
    Transfer.DataClosed = true;
    Transfer.DataCloseCode = error;
    StorCheckDone();
}

void TCustomFtpCli::StorFinalReply() {
    TraceReply();
    if (!ParseReplyCode())
        return;
    if (ReplyCode == 226 || ReplyCode == 250) {
        Transfer.Reach(TTransferPhase::FinalReplyOk);
        // The server has the whole file; a connection still open after the
        // end of the file is only waiting for its close.
        if (Transfer.Data == TDataPhase::AtEof && !Transfer.DataClosed &&
            TransferSocket->GetState() == wsConnected)
            TransferSocket->Close();
        StorCheckDone();
        return;
    }
    CloseLocalFile();
    CloseTransferSocket();
    FireDisplay("! STOR Failed");
    FailStep(ReplyCode, ReplyFailureText());
}

void TCustomFtpCli::StorCheckDone() {
    // After the request has ended (an abort, say) a late close changes nothing.
    if (!Transfer.FinalReplyOk() || !Transfer.DataClosed || RequestFinished || Transfer.Ended())
        return;
    if (Transfer.TransferFault.empty() && Transfer.DataCloseCode == 0) {
        PrepareUploadCheck();
        // A server may say 226 for a file it did not take whole: where the
        // checks will ask it, they decide the count; otherwise its word does.
        if (UploadCheck.Due) {
            StopWatchingDelivery();
        } else {
            ReportUploadDelivered();
            if (RequestFinished || Transfer.Ended())
                return; // given up by the handler of that progress
        }
    }
    EndTransfer();
}

void TCustomFtpCli::DiscardInput(TObject*, std::uint16_t) {
    TransferSocket->Receive(ReceiveArea(), kFtpReceiveSize);
}
