// High-level requests: a set of steps run one after another in a fixed order
// and reported once, as one request.
#include "FtpCli.h"
#include "FtpNames.h"
#include "FtpStepTable.h"

namespace {

TFtpStepSet Steps(std::initializer_list<TFtpStep> steps) {
    TFtpStepSet set = 0;
    for (TFtpStep step : steps)
        set |= StepBit(step);
    return set;
}

} // namespace

void TCustomFtpCli::StartSequence(TFtpRequest rqType, TFtpStepSet steps) {
    const bool ready = NoRequestRunning();
    try {
        for (const TFtpStepRow& row : FtpStepRows()) {
            if (row.field != nullptr && (steps & StepBit(row.step)) != 0)
                CheckCommandText(this->*row.field, row.fieldName);
        }
    } catch (const FtpException& e) {
        // The request would have cleared ErrorMessage: an earlier request's
        // text must not pass for the reason of this refusal.
        if (ready)
            SetFailureText("500 " + e.Message);
        throw;
    }
    if (SessionOpen && (steps & StepBit(ftpStepConnect)) != 0)
        throw FtpException("FTP component already connected");
    RequireIdle();
    // In passive mode the client makes the data connection: EPSV, and PASV
    // when the server refuses EPSV, take the place of PORT.
    if (Passive && (steps & StepBit(ftpStepPort)) != 0)
        steps = (steps & ~StepBit(ftpStepPort)) | StepBit(ftpStepEpsv) | StepBit(ftpStepPasv);
    // With TLS, AUTH TLS follows the greeting (implicit TLS needs none) and
    // PBSZ and PROT the login.
    const TFtpStepSet login = StepBit(ftpStepConnect) | StepBit(ftpStepUser);
    if (TlsMode != ftpTlsOff && (steps & login) == login)
        steps |= StepBit(ftpStepPbsz) | StepBit(ftpStepProt);
    if ((TlsMode == ftpTlsOptional || TlsMode == ftpTlsRequired) && (steps & login) == login)
        steps |= StepBit(ftpStepAuth);
    // An atomic upload stores under the temporary name and renames.
    if (AtomicUpload && (steps & StepBit(ftpStepStor)) != 0)
        steps = (steps & ~StepBit(ftpStepStor)) | StepBit(ftpStepStorTemp) | StepBit(ftpStepRnfrTemp) |
                StepBit(ftpStepRntoTarget);
    if (AskFeatures && (steps & login) == login)
        steps |= StepBit(ftpStepFeat) | StepBit(ftpStepOptsUtf8);
    // The checks of an upload come after the STOR and before a rename.
    if (Verify != ftpVerifyOff && (steps & (StepBit(ftpStepStor) | StepBit(ftpStepStorTemp))) != 0)
        steps |= StepBit(ftpStepVerifySize) | StepBit(ftpStepOptsHash) | StepBit(ftpStepVerifyHash);
    UploadCheck = TUploadCheck{};
    AtomicRetried = false;
    AtomicTempWritten = false;
    AtomicTempLeft = false;
    TargetDeleted = false;
    AbandonRunning = false;
    SavedReplyCode = -1;
    CurrentRequest = rqType;
    RequestError = 0;
    PendingSteps = steps;
    ActiveStep = ftpStepNone;
    SequenceError = 0;
    SequenceActive = true;
    LastReply.clear();
    SetFailureText("");
    NextStep();
}

void TCustomFtpCli::NextStep() {
    if (ClientState == ftpAborting) {
        PendingSteps = 0;
        SequenceError = 426;
        SetFailureText("426 Operation aborted.");
    }
    SequenceNext = &TCustomFtpCli::NextStep;
    NoteAtomicOutcome();
    if (AbandonRunning && ClientState != ftpAborting)
        NextStepAfterAbandon();
    else if (RequestError != 0)
        HandleFailedStep();
    StoreReplyData();

    for (const TFtpStepRow& row : FtpStepRows()) {
        if ((PendingSteps & StepBit(row.step)) == 0)
            continue;
        PendingSteps &= ~StepBit(row.step);
        if (StepWanted(row.step)) {
            StartStep(row);
            return;
        }
    }

    EndSequence();
}

// No step left: the request reports SequenceError, while RequestError stays
// that of the last step, which is what a step's own end left in it.
void TCustomFtpCli::EndSequence() {
    PendingSteps = 0;
    SequenceNext = nullptr;
    RequestFinished = false;
    AbandonRunning = false;
    // The clean-up of a failed atomic upload must not make the request look
    // successful to those who read RequestError (the blocking calls do).
    if (ActiveStep == ftpStepDeleTemp)
        RequestError = SequenceError;
    FinishRequest(static_cast<std::uint16_t>(SequenceError));
}

// What the step that just ended did to an atomic upload's two names.
void TCustomFtpCli::NoteAtomicOutcome() {
    if (ClientState == ftpAborting)
        return;
    if (ActiveStep == ftpStepRntoTarget && RequestError == 0)
        AtomicTempLeft = false;
    if (ActiveStep == ftpStepDeleTemp && (RequestError == 0 || ReplyCode == 550))
        AtomicTempLeft = false; // deleted, or already gone
    if (ActiveStep == ftpStepDeleTarget && RequestError == 0)
        TargetDeleted = true;
}

// The step that just ended failed: the request fails with it, and only QUIT
// (and an atomic upload's clean-up) may still run.
void TCustomFtpCli::HandleFailedStep() {
    if (ActiveStep == ftpStepDeleTemp) {
        // The clean-up's own failure changes nothing of the outcome.
        PendingSteps &= StepBit(ftpStepQuit);
        return;
    }
    if (ActiveStep == ftpStepRntoTarget && !AtomicRetried && SessionOpen) {
        // Servers that will not rename over an existing file: delete it and
        // rename again. The refusal is the outcome only if that fails too.
        AtomicRetried = true;
        FireDisplay("! Rename refused: deleting " + HostFileName + " and renaming again");
        SetFailureText("");
        RequestError = 0;
        PendingSteps |= StepBit(ftpStepDeleTarget) | StepBit(ftpStepRnfrTemp) | StepBit(ftpStepRntoTarget);
        return;
    }
    SequenceError = RequestError;
    TFtpStepSet keep = ActiveStep != ftpStepQuit ? (PendingSteps & StepBit(ftpStepQuit)) : 0;
    // Once the real file has been deleted for the rename, the temporary file
    // holds the only copy of the new version and stays.
    const bool targetDeleted = ActiveStep == ftpStepRntoTarget && AtomicRetried;
    if (AtomicTempWritten && !targetDeleted)
        keep |= StepBit(ftpStepDeleTemp);
    PendingSteps = keep;
}

// The rules that skip a pending step; false when it is not to run.
bool TCustomFtpCli::StepWanted(TFtpStep step) {
    switch (step) {
    case ftpStepPass:
        return ActiveStep != ftpStepUser || ReplyCode == 331; // USER may be enough
    case ftpStepCwd:
        return !HostDirName.empty();
    case ftpStepQuit:
    case ftpStepDeleTemp:
        return SessionOpen; // nothing left to say it on
    case ftpStepEpsv:
        return !EpsvRefused; // this server refused it before: PASV straight away
    case ftpStepPasv:
        return EpsvRefused; // otherwise EPSV made the connection
    case ftpStepOptsUtf8:
        return Features.Utf8();
    case ftpStepVerifySize:
        return UploadCheck.Due;
    case ftpStepOptsHash:
        return UploadCheck.Due && UploadCheck.Algorithm != TFtpHashAlgorithm::None && !UploadCheck.HashReady;
    case ftpStepVerifyHash:
        return UploadCheck.Due && UploadCheck.Algorithm != TFtpHashAlgorithm::None && UploadCheck.HashReady;
    case ftpStepPbsz:
    case ftpStepProt:
        return ControlTlsActive() && !ProtectionRefused; // data connections in TLS
    default:
        return true;
    }
}

void TCustomFtpCli::StartStep(const TFtpStepRow& row) {
    if (row.step == ftpStepRetr && !(ActiveStep == ftpStepRest && RestartOffset >= 0 && ReplyCode == 350))
        RestartOffset = 0;
    if (row.step == ftpStepQuit) {
        SavedReply = LastReply;
        SavedReplyCode = ReplyCode;
    }
    if (row.step == ftpStepStorTemp) {
        AtomicTempWritten = true;
        AtomicTempLeft = true;
    }
    ActiveStep = row.step;
    try {
        (this->*row.run)();
    } catch (const std::exception& e) {
        FireDisplay(std::string("! ") + StepName(row.step) + " could not start: " + e.what());
        FailRequestFromException(e.what());
    }
}

void TCustomFtpCli::RunLogin() {
    StartSequence(ftpRqLogin, Steps({ftpStepConnect, ftpStepUser, ftpStepPass}));
}

void TCustomFtpCli::RunFetch() {
    StartSequence(ftpRqFetch, Steps({ftpStepPort, ftpStepRetr}));
}

void TCustomFtpCli::RunRestFetch() {
    StartSequence(ftpRqRestFetch, Steps({ftpStepPort, ftpStepRest, ftpStepRetr}));
}

void TCustomFtpCli::RunStore() {
    StartSequence(ftpRqStore, Steps({ftpStepPort, ftpStepStor}));
}

void TCustomFtpCli::RunAppend() {
    StartSequence(ftpRqAppend, Steps({ftpStepPort, ftpStepAppe}));
}

void TCustomFtpCli::RunList() {
    StartSequence(ftpRqList, Steps({ftpStepPort, ftpStepList}));
}

void TCustomFtpCli::RunNameList() {
    StartSequence(ftpRqNameList, Steps({ftpStepPort, ftpStepNlst}));
}

void TCustomFtpCli::RunMachineList() {
    StartSequence(ftpRqMachineList, Steps({ftpStepPort, ftpStepMlsd}));
}

void TCustomFtpCli::RunRename() {
    StartSequence(ftpRqRename, Steps({ftpStepRnfr, ftpStepRnto}));
}

namespace {

// Connect, log in and (when a directory is given) change to it.
TFtpStepSet SessionSteps(std::initializer_list<TFtpStep> more) {
    return Steps({ftpStepConnect, ftpStepUser, ftpStepPass, ftpStepCwd, ftpStepQuit}) | Steps(more);
}

} // namespace

void TCustomFtpCli::RunDownloadSession() {
    StartSequence(ftpRqDownloadSession, SessionSteps({ftpStepType, ftpStepPort, ftpStepRetr}));
}

void TCustomFtpCli::RunResumeSession() {
    StartSequence(ftpRqResumeSession, SessionSteps({ftpStepType, ftpStepPort, ftpStepRest, ftpStepRetr}));
}

void TCustomFtpCli::RunUploadSession() {
    StartSequence(ftpRqUploadSession, SessionSteps({ftpStepType, ftpStepPort, ftpStepStor}));
}

void TCustomFtpCli::RunAppendSession() {
    StartSequence(ftpRqUploadSession, SessionSteps({ftpStepType, ftpStepPort, ftpStepAppe}));
}

void TCustomFtpCli::RunListSession() {
    StartSequence(ftpRqListSession, SessionSteps({ftpStepPort, ftpStepList}));
}

void TCustomFtpCli::RunNameListSession() {
    StartSequence(ftpRqNameListSession, SessionSteps({ftpStepPort, ftpStepNlst}));
}

void TCustomFtpCli::RunSystSession() {
    StartSequence(ftpRqSystSession,
                  Steps({ftpStepConnect, ftpStepUser, ftpStepPass, ftpStepSyst, ftpStepQuit}));
}

void TCustomFtpCli::RunSizeSession() {
    StartSequence(ftpRqSize, SessionSteps({ftpStepSize}));
}

void TCustomFtpCli::RunMkdSession() {
    StartSequence(ftpRqMkdSession, SessionSteps({ftpStepMkd}));
}

void TCustomFtpCli::RunRmdSession() {
    StartSequence(ftpRqRmdSession, SessionSteps({ftpStepRmd}));
}

void TCustomFtpCli::RunDeleSession() {
    StartSequence(ftpRqDeleSession, SessionSteps({ftpStepDele}));
}

void TCustomFtpCli::RunRenameSession() {
    StartSequence(ftpRqRenameSession, SessionSteps({ftpStepRnfr, ftpStepRnto}));
}

void TCustomFtpCli::RunRawLineSession() {
    StartSequence(ftpRqRawLineSession, SessionSteps({ftpStepQuote}));
}
