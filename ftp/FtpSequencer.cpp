// High-level requests: a set of steps run one after another in a fixed order
// and reported once, as one request.
#include "FtpCli.h"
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
    // With TLS, AUTH TLS follows the greeting and PBSZ and PROT the login.
    const TFtpStepSet login = StepBit(ftpStepConnect) | StepBit(ftpStepUser);
    if (TlsMode != ftpTlsOff && (steps & login) == login)
        steps |= StepBit(ftpStepAuth) | StepBit(ftpStepPbsz) | StepBit(ftpStepProt);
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
    if (RequestError != 0) {
        SequenceError = RequestError;
        const bool quitPending = (PendingSteps & StepBit(ftpStepQuit)) != 0;
        PendingSteps = ActiveStep != ftpStepQuit && quitPending ? StepBit(ftpStepQuit) : 0;
    }
    StoreReplyData();

    for (const TFtpStepRow& row : FtpStepRows()) {
        const TFtpStep step = row.step;
        if ((PendingSteps & StepBit(step)) == 0)
            continue;
        PendingSteps &= ~StepBit(step);
        if (step == ftpStepPass && ActiveStep == ftpStepUser && ReplyCode != 331)
            continue; // USER was enough
        if (step == ftpStepCwd && HostDirName.empty())
            continue;
        if (step == ftpStepQuit && !SessionOpen)
            continue; // nothing left to quit
        if (step == ftpStepEpsv && EpsvRefused)
            continue; // this server refused it before: PASV straight away
        if (step == ftpStepPasv && !EpsvRefused)
            continue; // EPSV made the connection
        if ((step == ftpStepPbsz || step == ftpStepProt) && (!ControlTlsActive() || ProtectionRefused))
            continue; // no TLS, or data connections stay in plain text
        if (step == ftpStepRetr && !(ActiveStep == ftpStepRest && RestartOffset >= 0 && ReplyCode == 350))
            RestartOffset = 0;
        if (step == ftpStepQuit) {
            SavedReply = LastReply;
            SavedReplyCode = ReplyCode;
        }
        ActiveStep = step;
        try {
            (this->*row.run)();
        } catch (const std::exception& e) {
            FireDisplay(std::string("! ") + row.name + " could not start: " + e.what());
            FailRequestFromException(e.what());
        }
        return;
    }

    PendingSteps = 0;
    SequenceNext = nullptr;
    RequestFinished = false;
    FinishRequest(static_cast<std::uint16_t>(SequenceError));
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
