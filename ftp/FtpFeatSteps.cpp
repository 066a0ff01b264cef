// FEAT after the login and what follows from its answer: OPTS UTF8 ON for a
// server that lists UTF8 (some refuse file commands until they have it).
// Neither refusal fails the login: the session goes on as RFC 959 has it.
#include "FtpCli.h"

void TCustomFtpCli::SendFeat() {
    RequireReadyAndConnected();
    ActiveStep = ftpStepFeat;
    Features.Clear();
    StartLenientCommand(ftpRqFeat, "FEAT", &TCustomFtpCli::FeatDone);
}

void TCustomFtpCli::FeatDone() {
    if (ReplyCode == 211)
        Features.Parse(ReplyLines);
    EndStep(0);
}

void TCustomFtpCli::SendOptsUtf8() {
    RequireReadyAndConnected();
    ActiveStep = ftpStepOptsUtf8;
    StartLenientCommand(ftpRqOpts, "OPTS UTF8 ON", &TCustomFtpCli::OptsUtf8Done);
}

void TCustomFtpCli::OptsUtf8Done() {
    EndStep(0);
}
