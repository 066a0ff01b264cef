// The single commands: one line each, judged by its list of success codes.
// Each checks that the client is ready and connected before it touches a
// field: a command refused while another request runs must leave that
// request exactly as it was.
#include "FtpCli.h"

// Builds FTP command lines and hands them to StartCommand, which records the success codes, enters
// ftpAwaitingReply and writes the line. The methods return before the server has answered: the
// reply arrives later through HandleControlData and reaches JudgeCommandReply, which ends or fails
// the step. ActiveStep is set before StartCommand because the reply side reads it, StoreReplyData
// to choose what to keep and HandleControlClose to judge a lost connection.
void TCustomFtpCli::SendUser() {
    RequireReadyAndConnected();
    CheckCommandText(UserName, "UserName");
    if (UserName.empty())
        throw FtpException("UserName emtpy");
    ActiveStep = ftpStepUser;
    StartCommand(ftpRqUser, "USER " + UserName, {331, 230}, nullptr);
}

void TCustomFtpCli::SendPass() {
    RequireReadyAndConnected();
    CheckCommandText(PassWord, "PassWord");
    if (PassWord.empty())
        throw FtpException("Password emtpy");
    ActiveStep = ftpStepPass;
    StartCommand(ftpRqPass, "PASS " + PassWord, {230}, nullptr);
}

void TCustomFtpCli::SendCwd() {
    RequireReadyAndConnected();
    CheckCommandText(HostDirName, "HostDirName");
    if (HostDirName.empty())
        throw FtpException("HostDirName emtpy");
    ActiveStep = ftpStepCwd;
    // A known size belongs to a name in the old folder; the same name may mean another file after
    // the change. It is dropped before the reply, so a refused CWD loses it too.
    KnownSize = -1;
    StartCommand(ftpRqCwd, "CWD " + HostDirName, {250, 257}, nullptr);
}

void TCustomFtpCli::SendCdup() {
    RequireReadyAndConnected();
    ActiveStep = ftpStepCdup;
    KnownSize = -1;
    StartCommand(ftpRqCdup, "CDUP", {250}, nullptr);
}

void TCustomFtpCli::SendPwd() {
    RequireReadyAndConnected();
    ActiveStep = ftpStepPwd;
    StartCommand(ftpRqPwd, "PWD", {250, 257}, nullptr);
}

void TCustomFtpCli::SendMkd() {
    RequireReadyAndConnected();
    CheckCommandText(HostFileName, "HostFileName");
    ActiveStep = ftpStepMkd;
    // 257 alone counts: a 250 here would fail the step with error 250, though SendRmd accepts it.
    StartCommand(ftpRqMkd, "MKD " + HostFileName, {257}, nullptr);
}

void TCustomFtpCli::SendRmd() {
    RequireReadyAndConnected();
    CheckCommandText(HostFileName, "HostFileName");
    ActiveStep = ftpStepRmd;
    StartCommand(ftpRqRmd, "RMD " + HostFileName, {250, 257}, nullptr);
}

void TCustomFtpCli::SendDele() {
    RequireReadyAndConnected();
    CheckCommandText(HostFileName, "HostFileName");
    ActiveStep = ftpStepDele;
    StartCommand(ftpRqDele, "DELE " + HostFileName, {250, 257}, nullptr);
}

void TCustomFtpCli::SendRnfr() {
    RequireReadyAndConnected();
    CheckCommandText(HostFileName, "HostFileName");
    ActiveStep = ftpStepRnfr;
    StartCommand(ftpRqRnfr, "RNFR " + HostFileName, {350}, nullptr);
}

void TCustomFtpCli::SendRnto() {
    RequireReadyAndConnected();
    // LocalFileName holds the new name on the server here, not a local path.
    CheckCommandText(LocalFileName, "LocalFileName");
    ActiveStep = ftpStepRnto;
    StartCommand(ftpRqRnto, "RNTO " + LocalFileName, {250, 257}, nullptr);
}

void TCustomFtpCli::SendSize() {
    RequireReadyAndConnected();
    CheckCommandText(HostFileName, "HostFileName");
    ActiveStep = ftpStepSize;
    SizeReply = 0;
    // -1 means unknown, so a failed SIZE is not mistaken for an empty file. "213 4096" sets both
    // fields to 4096.
    KnownSize = -1;
    StartCommand(ftpRqSize, "SIZE " + HostFileName, {213}, nullptr);
}

void TCustomFtpCli::SendSyst() {
    RequireReadyAndConnected();
    ActiveStep = ftpStepSyst;
    StartCommand(ftpRqSyst, "SYST", {215}, nullptr);
}

void TCustomFtpCli::SendType() {
    RequireReadyAndConnected();
    ActiveStep = ftpStepType;
    StartCommand(ftpRqType, std::string("TYPE ") + TypeLetter, {200}, nullptr);
}

void TCustomFtpCli::SendTypeImage() {
    // SendType checks again, but only after SetBinary; without this check a refused call would
    // already have changed the mode.
    RequireReadyAndConnected();
    SetBinary(true);
    SendType();
}

void TCustomFtpCli::SendTypeAscii() {
    RequireReadyAndConnected();
    SetBinary(false);
    SendType();
}

void TCustomFtpCli::SendRawLine() {
    RequireReadyAndConnected();
    CheckCommandText(LocalFileName, "LocalFileName");
    ActiveStep = ftpStepQuote;
    // With no codes listed, JudgedCode passes every final reply below 500: 450 succeeds, 502
    // fails.
    StartCommand(ftpRqRawLine, LocalFileName, {}, nullptr);
}

void TCustomFtpCli::SendRest() {
    RequireReadyAndConnected();
    ActiveStep = ftpStepRest;
    RestartOffset = LocalFileSize(LocalFileName);
    if (RestartOffset > 0) {
        StartCommand(ftpRqRest, "REST " + std::to_string(RestartOffset), {}, nullptr);
        return;
    }
    // Nothing to resume: the step succeeds without a command.
    EndStepWithoutCommand(0);
}

void TCustomFtpCli::SendQuit() {
    RequireReadyAndConnected();
    ActiveStep = ftpStepQuit;
    // CloseControl runs whatever the reply code, and the step ends only when HandleControlClose
    // passes on RequestError.
    StartCommand(ftpRqQuit, "QUIT", {221}, &TCustomFtpCli::CloseControl);
}

// The renames and deletes of an upload published whole.
void TCustomFtpCli::SendDeleTarget() {
    RequireReadyAndConnected();
    CheckCommandText(HostFileName, "HostFileName");
    // The command equals SendDele's; the separate step value tells the two apart.
    ActiveStep = ftpStepDeleTarget;
    StartCommand(ftpRqDele, "DELE " + HostFileName, {250, 257}, nullptr);
}

void TCustomFtpCli::SendRnfrTemp() {
    RequireReadyAndConnected();
    CheckCommandText(HostFileName, "HostFileName");
    ActiveStep = ftpStepRnfrTemp;
    // First half of the rename: 350 means the server now waits for the RNTO that SendRntoTarget
    // sends.
    StartCommand(ftpRqRnfr, "RNFR " + AtomicTempName(), {350}, nullptr);
}

void TCustomFtpCli::SendRntoTarget() {
    RequireReadyAndConnected();
    CheckCommandText(HostFileName, "HostFileName");
    ActiveStep = ftpStepRntoTarget;
    StartCommand(ftpRqRnto, "RNTO " + HostFileName, {250, 257}, nullptr);
}

void TCustomFtpCli::SendDeleTemp() {
    RequireReadyAndConnected();
    CheckCommandText(HostFileName, "HostFileName");
    ActiveStep = ftpStepDeleTemp;
    StartCommand(ftpRqDele, "DELE " + AtomicTempName(), {250, 257}, nullptr);
}
