// The single commands: one line each, judged by its list of success codes.
#include "FtpCli.h"

void TCustomFtpCli::SendUser() {
    CheckCommandText(UserName, "UserName");
    if (UserName.empty())
        throw FtpException("UserName emtpy");
    ActiveStep = ftpStepUser;
    StartCommand(ftpRqUser, "USER " + UserName, {331, 230}, nullptr);
}

void TCustomFtpCli::SendPass() {
    CheckCommandText(PassWord, "PassWord");
    if (PassWord.empty())
        throw FtpException("Password emtpy");
    ActiveStep = ftpStepPass;
    StartCommand(ftpRqPass, "PASS " + PassWord, {230}, nullptr);
}

void TCustomFtpCli::SendCwd() {
    CheckCommandText(HostDirName, "HostDirName");
    if (HostDirName.empty())
        throw FtpException("HostDirName emtpy");
    ActiveStep = ftpStepCwd;
    StartCommand(ftpRqCwd, "CWD " + HostDirName, {250, 257}, nullptr);
}

void TCustomFtpCli::SendCdup() {
    ActiveStep = ftpStepCdup;
    StartCommand(ftpRqCdup, "CDUP", {250}, nullptr);
}

void TCustomFtpCli::SendPwd() {
    ActiveStep = ftpStepPwd;
    StartCommand(ftpRqPwd, "PWD", {250, 257}, nullptr);
}

void TCustomFtpCli::SendMkd() {
    CheckCommandText(HostFileName, "HostFileName");
    ActiveStep = ftpStepMkd;
    StartCommand(ftpRqMkd, "MKD " + HostFileName, {257}, nullptr);
}

void TCustomFtpCli::SendRmd() {
    CheckCommandText(HostFileName, "HostFileName");
    ActiveStep = ftpStepRmd;
    StartCommand(ftpRqRmd, "RMD " + HostFileName, {250, 257}, nullptr);
}

void TCustomFtpCli::SendDele() {
    CheckCommandText(HostFileName, "HostFileName");
    ActiveStep = ftpStepDele;
    StartCommand(ftpRqDele, "DELE " + HostFileName, {250, 257}, nullptr);
}

void TCustomFtpCli::SendRnfr() {
    CheckCommandText(HostFileName, "HostFileName");
    ActiveStep = ftpStepRnfr;
    StartCommand(ftpRqRnfr, "RNFR " + HostFileName, {350}, nullptr);
}

void TCustomFtpCli::SendRnto() {
    CheckCommandText(LocalFileName, "LocalFileName");
    ActiveStep = ftpStepRnto;
    StartCommand(ftpRqRnto, "RNTO " + LocalFileName, {250, 257}, nullptr);
}

void TCustomFtpCli::SendSize() {
    CheckCommandText(HostFileName, "HostFileName");
    ActiveStep = ftpStepSize;
    SizeReply = 0;
    StartCommand(ftpRqSize, "SIZE " + HostFileName, {213}, nullptr);
}

void TCustomFtpCli::SendSyst() {
    ActiveStep = ftpStepSyst;
    StartCommand(ftpRqSyst, "SYST", {215}, nullptr);
}

void TCustomFtpCli::SendType() {
    ActiveStep = ftpStepType;
    StartCommand(ftpRqType, std::string("TYPE ") + TypeLetter, {200}, nullptr);
}

void TCustomFtpCli::SendTypeImage() {
    SetBinary(true);
    SendType();
}

void TCustomFtpCli::SendTypeAscii() {
    SetBinary(false);
    SendType();
}

void TCustomFtpCli::SendRawLine() {
    CheckCommandText(LocalFileName, "LocalFileName");
    ActiveStep = ftpStepQuote;
    StartCommand(ftpRqRawLine, LocalFileName, {}, nullptr);
}

void TCustomFtpCli::SendRest() {
    ActiveStep = ftpStepRest;
    RestartOffset = LocalFileSize(LocalFileName);
    if (RestartOffset > 0) {
        StartCommand(ftpRqRest, "REST " + std::to_string(RestartOffset), {}, nullptr);
        return;
    }
    // Nothing to resume: the step succeeds without a command. It still may
    // not cut into a request that is running.
    RequireIdle();
    RequestError = 0;
    RequestFinished = false;
    FNext = &TCustomFtpCli::JudgeCommandReply;
    CompletionAction = nullptr;
    FinishRequest(0);
}

void TCustomFtpCli::SendQuit() {
    ActiveStep = ftpStepQuit;
    StartCommand(ftpRqQuit, "QUIT", {221}, &TCustomFtpCli::CloseControl);
}
