#include "FtpNames.h"

#include "FtpStepTable.h"

const char* StateName(TFtpClientState state) {
    switch (state) {
    case ftpLinkDropped:
        return "ftpLinkDropped";
    case ftpIdle:
        return "ftpIdle";
    case ftpBetweenSteps:
        return "ftpBetweenSteps";
    case ftpResolvingHost:
        return "ftpResolvingHost";
    case ftpGreeted:
        return "ftpGreeted";
    case ftpAborting:
        return "ftpAborting";
    case ftpAwaitingGreeting:
        return "ftpAwaitingGreeting";
    case ftpAwaitingReply:
        return "ftpAwaitingReply";
    }
    return "ftpState?";
}

const char* StepName(TFtpStep step) {
    if (step == ftpStepNone)
        return "ftpStepNone";
    const TFtpStepRow* row = FindStepRow(step);
    return row != nullptr ? row->name : "ftpStep?";
}

const char* RequestName(TFtpRequest request) {
    switch (request) {
    case ftpRqNone:
        return "ftpRqNone";
    case ftpRqConnect:
        return "ftpRqConnect";
    case ftpRqUser:
        return "ftpRqUser";
    case ftpRqPass:
        return "ftpRqPass";
    case ftpRqCwd:
        return "ftpRqCwd";
    case ftpRqLogin:
        return "ftpRqLogin";
    case ftpRqDownloadSession:
        return "ftpRqDownloadSession";
    case ftpRqList:
        return "ftpRqList";
    case ftpRqNameList:
        return "ftpRqNameList";
    case ftpRqPort:
        return "ftpRqPort";
    case ftpRqFetch:
        return "ftpRqFetch";
    case ftpRqListSession:
        return "ftpRqListSession";
    case ftpRqNameListSession:
        return "ftpRqNameListSession";
    case ftpRqSystSession:
        return "ftpRqSystSession";
    case ftpRqSyst:
        return "ftpRqSyst";
    case ftpRqQuit:
        return "ftpRqQuit";
    case ftpRqSize:
        return "ftpRqSize";
    case ftpRqStore:
        return "ftpRqStore";
    case ftpRqAppend:
        return "ftpRqAppend";
    case ftpRqMkd:
        return "ftpRqMkd";
    case ftpRqRmd:
        return "ftpRqRmd";
    case ftpRqRenameSession:
        return "ftpRqRenameSession";
    case ftpRqDele:
        return "ftpRqDele";
    case ftpRqRename:
        return "ftpRqRename";
    case ftpRqRnto:
        return "ftpRqRnto";
    case ftpRqRnfr:
        return "ftpRqRnfr";
    case ftpRqDeleSession:
        return "ftpRqDeleSession";
    case ftpRqMkdSession:
        return "ftpRqMkdSession";
    case ftpRqRmdSession:
        return "ftpRqRmdSession";
    case ftpRqPwd:
        return "ftpRqPwd";
    case ftpRqRawLine:
        return "ftpRqRawLine";
    case ftpRqCdup:
        return "ftpRqCdup";
    case ftpRqRawLineSession:
        return "ftpRqRawLineSession";
    case ftpRqUploadSession:
        return "ftpRqUploadSession";
    case ftpRqType:
        return "ftpRqType";
    case ftpRqRest:
        return "ftpRqRest";
    case ftpRqRestFetch:
        return "ftpRqRestFetch";
    case ftpRqResumeSession:
        return "ftpRqResumeSession";
    case ftpRqEpsv:
        return "ftpRqEpsv";
    case ftpRqPasv:
        return "ftpRqPasv";
    case ftpRqAuth:
        return "ftpRqAuth";
    case ftpRqPbsz:
        return "ftpRqPbsz";
    case ftpRqProt:
        return "ftpRqProt";
    case ftpRqFeat:
        return "ftpRqFeat";
    case ftpRqOpts:
        return "ftpRqOpts";
    case ftpRqHash:
        return "ftpRqHash";
    }
    return "ftpRq?";
}

std::ostream& operator<<(std::ostream& out, TFtpClientState state) {
    return out << StateName(state);
}

std::ostream& operator<<(std::ostream& out, TFtpStep step) {
    return out << StepName(step);
}

std::ostream& operator<<(std::ostream& out, TFtpRequest request) {
    return out << RequestName(request);
}
