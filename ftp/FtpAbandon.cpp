// Giving up a request without leaving an atomic upload's temporary file on
// the server: the data connection is cut, the control connection stays to
// delete the temporary name.
#include "FtpCli.h"

void TCustomFtpCli::AbandonRequest() {
    if (!StartAbandonCleanUp())
        AbortRequest();
}

bool TCustomFtpCli::StartAbandonCleanUp() {
    if (AbandonRunning || !SequenceActive || !AtomicTempLeft || TargetDeleted || !SessionOpen)
        return false;
    if (ClientState != ftpAwaitingReply || CommandSocket == nullptr ||
        CommandSocket->GetState() != wsConnected)
        return false;
    switch (ActiveStep) {
    case ftpStepStorTemp:
    case ftpStepRnfrTemp:
    case ftpStepRntoTarget:
    case ftpStepDeleTemp:
        break;
    default:
        return false;
    }
    AbandonRunning = true;
    FireDisplay("! Abandoned: the upload is cut off and its temporary file deleted");
    // Reset, not closed in order, so that no server keeps the cut-off data
    // as a complete file; a positive reply to it must not count either.
    if (ActiveStep == ftpStepStorTemp && Transfer.TransferFault.empty())
        Transfer.TransferFault = "Operation aborted";
    CloseLocalFile();
    CloseTransferSocket();
    // Closed here, whether or not the socket reports it: the final reply
    // alone ends the step now.
    Transfer.DataClosed = true;
    return true;
}

// The step that ran when the request was given up has had its reply: only
// the temporary file's deletion (and QUIT, when the request has one) is left.
void TCustomFtpCli::NextStepAfterAbandon() {
    if (ActiveStep == ftpStepDeleTemp) {
        PendingSteps &= StepBit(ftpStepQuit);
        return;
    }
    SequenceError = 426;
    SetFailureText("426 Operation aborted.");
    RequestError = 0;
    PendingSteps &= StepBit(ftpStepQuit);
    if (AtomicTempLeft)
        PendingSteps |= StepBit(ftpStepDeleTemp);
}
