// High-level requests: a set of steps run one after another in a fixed order
// and reported once, as one request.
#include "FtpCli.h"

namespace {

// The order on the wire; the bit order of a step set does not matter.
constexpr TFtpStep kStepOrder[] = {
    ftpStepConnect, ftpStepUser, ftpStepPass, ftpStepCwd,   ftpStepCdup, ftpStepType,
    ftpStepPort,    ftpStepRest, ftpStepRetr, ftpStepStor,  ftpStepAppe, ftpStepList,
    ftpStepNlst,    ftpStepSyst, ftpStepMkd,  ftpStepRmd,   ftpStepRnfr, ftpStepRnto,
    ftpStepSize,    ftpStepDele, ftpStepPwd,  ftpStepQuote, ftpStepQuit,
};

// The text fields that each step puts into a command line.
struct StepField {
    TFtpStep step;
    std::string TCustomFtpCli::*field;
    const char* name;
};
const StepField kStepFields[] = {
    {ftpStepConnect, &TCustomFtpCli::HostName, "HostName"},
    {ftpStepUser, &TCustomFtpCli::UserName, "UserName"},
    {ftpStepPass, &TCustomFtpCli::PassWord, "PassWord"},
    {ftpStepCwd, &TCustomFtpCli::HostDirName, "HostDirName"},
    {ftpStepRetr, &TCustomFtpCli::HostFileName, "HostFileName"},
    {ftpStepStor, &TCustomFtpCli::HostFileName, "HostFileName"},
    {ftpStepAppe, &TCustomFtpCli::HostFileName, "HostFileName"},
    {ftpStepList, &TCustomFtpCli::HostFileName, "HostFileName"},
    {ftpStepNlst, &TCustomFtpCli::HostFileName, "HostFileName"},
    {ftpStepMkd, &TCustomFtpCli::HostFileName, "HostFileName"},
    {ftpStepRmd, &TCustomFtpCli::HostFileName, "HostFileName"},
    {ftpStepRnfr, &TCustomFtpCli::HostFileName, "HostFileName"},
    {ftpStepSize, &TCustomFtpCli::HostFileName, "HostFileName"},
    {ftpStepDele, &TCustomFtpCli::HostFileName, "HostFileName"},
    {ftpStepRnto, &TCustomFtpCli::LocalFileName, "LocalFileName"},
    {ftpStepQuote, &TCustomFtpCli::LocalFileName, "LocalFileName"},
};

TFtpStepSet Steps(std::initializer_list<TFtpStep> steps) {
    TFtpStepSet set = 0;
    for (TFtpStep step : steps)
        set |= StepBit(step);
    return set;
}

} // namespace

void TCustomFtpCli::StartSequence(TFtpRequest rqType, TFtpStepSet steps) {
    const bool ready = (ClientState == ftpIdle || ClientState == ftpBetweenSteps) && !SequenceActive;
    try {
        for (const StepField& entry : kStepFields) {
            if ((steps & StepBit(entry.step)) != 0)
                CheckCommandText(this->*entry.field, entry.name);
        }
    } catch (const FtpException& e) {
        // The request would have cleared ErrorMessage: an earlier request's
        // text must not pass for the reason of this refusal.
        if (ready)
            ErrorMessage = "500 " + e.Message;
        throw;
    }
    if (SessionOpen && (steps & StepBit(ftpStepConnect)) != 0)
        throw FtpException("FTP component already connected");
    RequireIdle();
    SavedReplyCode = -1;
    CurrentRequest = rqType;
    RequestError = 0;
    PendingSteps = steps;
    ActiveStep = ftpStepNone;
    SequenceError = 0;
    SequenceActive = true;
    LastReply.clear();
    ErrorMessage.clear();
    NextStep();
}

void TCustomFtpCli::NextStep() {
    if (ClientState == ftpAborting) {
        PendingSteps = 0;
        SequenceError = 426;
        ErrorMessage = "426 Operation aborted.";
    }
    SequenceNext = &TCustomFtpCli::NextStep;
    if (RequestError != 0) {
        SequenceError = RequestError;
        const bool quitPending = (PendingSteps & StepBit(ftpStepQuit)) != 0;
        PendingSteps = ActiveStep != ftpStepQuit && quitPending ? StepBit(ftpStepQuit) : 0;
    }
    StoreReplyData();

    for (TFtpStep step : kStepOrder) {
        if ((PendingSteps & StepBit(step)) == 0)
            continue;
        PendingSteps &= ~StepBit(step);
        if (step == ftpStepPass && ActiveStep == ftpStepUser && ReplyCode != 331)
            continue; // USER was enough
        if (step == ftpStepCwd && HostDirName.empty())
            continue;
        if (step == ftpStepQuit && !SessionOpen)
            continue; // nothing left to quit
        if (step == ftpStepRetr && !(ActiveStep == ftpStepRest && RestartOffset >= 0 && ReplyCode == 350))
            RestartOffset = 0;
        if (step == ftpStepQuit) {
            SavedReply = LastReply;
            SavedReplyCode = ReplyCode;
        }
        ActiveStep = step;
        try {
            RunStep(step);
        } catch (const std::exception& e) {
            FailRequestFromException(e.what());
        }
        return;
    }

    PendingSteps = 0;
    SequenceNext = nullptr;
    RequestFinished = false;
    FinishRequest(static_cast<std::uint16_t>(SequenceError));
}

void TCustomFtpCli::RunStep(TFtpStep step) {
    switch (step) {
    case ftpStepConnect:
        StartConnect();
        break;
    case ftpStepUser:
        SendUser();
        break;
    case ftpStepPass:
        SendPass();
        break;
    case ftpStepCwd:
        SendCwd();
        break;
    case ftpStepCdup:
        SendCdup();
        break;
    case ftpStepType:
        SendType();
        break;
    case ftpStepPort:
        SendPort();
        break;
    case ftpStepRest:
        SendRest();
        break;
    case ftpStepRetr:
        SendRetr();
        break;
    case ftpStepStor:
        SendStor();
        break;
    case ftpStepAppe:
        SendAppe();
        break;
    case ftpStepList:
        SendList();
        break;
    case ftpStepNlst:
        SendNlst();
        break;
    case ftpStepSyst:
        SendSyst();
        break;
    case ftpStepMkd:
        SendMkd();
        break;
    case ftpStepRmd:
        SendRmd();
        break;
    case ftpStepRnfr:
        SendRnfr();
        break;
    case ftpStepRnto:
        SendRnto();
        break;
    case ftpStepSize:
        SendSize();
        break;
    case ftpStepDele:
        SendDele();
        break;
    case ftpStepPwd:
        SendPwd();
        break;
    case ftpStepQuote:
        SendRawLine();
        break;
    case ftpStepQuit:
        SendQuit();
        break;
    case ftpStepNone:
        break;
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
