#include "FtpStepTable.h"

using C = TCustomFtpCli;

namespace {

const TFtpStepRow kFtpStepRows[] = {
    {ftpStepConnect, "ftpStepConnect", &C::HostName, "HostName", &C::StartConnect},
    {ftpStepAuth, "ftpStepAuth", nullptr, nullptr, &C::SendAuth},
    {ftpStepUser, "ftpStepUser", &C::UserName, "UserName", &C::SendUser},
    {ftpStepPass, "ftpStepPass", &C::PassWord, "PassWord", &C::SendPass},
    {ftpStepPbsz, "ftpStepPbsz", nullptr, nullptr, &C::SendPbsz},
    {ftpStepProt, "ftpStepProt", nullptr, nullptr, &C::SendProt},
    {ftpStepFeat, "ftpStepFeat", nullptr, nullptr, &C::SendFeat},
    {ftpStepOptsUtf8, "ftpStepOptsUtf8", nullptr, nullptr, &C::SendOptsUtf8},
    {ftpStepCwd, "ftpStepCwd", &C::HostDirName, "HostDirName", &C::SendCwd},
    {ftpStepCdup, "ftpStepCdup", nullptr, nullptr, &C::SendCdup},
    {ftpStepType, "ftpStepType", nullptr, nullptr, &C::SendType},
    {ftpStepPort, "ftpStepPort", nullptr, nullptr, &C::SendPort},
    {ftpStepEpsv, "ftpStepEpsv", nullptr, nullptr, &C::SendEpsv},
    {ftpStepPasv, "ftpStepPasv", nullptr, nullptr, &C::SendPasv},
    {ftpStepRest, "ftpStepRest", nullptr, nullptr, &C::SendRest},
    {ftpStepRetr, "ftpStepRetr", &C::HostFileName, "HostFileName", &C::SendRetr},
    {ftpStepStor, "ftpStepStor", &C::HostFileName, "HostFileName", &C::SendStor},
    {ftpStepStorTemp, "ftpStepStorTemp", &C::HostFileName, "HostFileName", &C::SendStorTemp},
    {ftpStepVerifySize, "ftpStepVerifySize", &C::HostFileName, "HostFileName", &C::SendVerifySize},
    {ftpStepOptsHash, "ftpStepOptsHash", nullptr, nullptr, &C::SendOptsHash},
    {ftpStepVerifyHash, "ftpStepVerifyHash", &C::HostFileName, "HostFileName", &C::SendVerifyHash},
    {ftpStepDeleTarget, "ftpStepDeleTarget", &C::HostFileName, "HostFileName", &C::SendDeleTarget},
    {ftpStepRnfrTemp, "ftpStepRnfrTemp", &C::HostFileName, "HostFileName", &C::SendRnfrTemp},
    {ftpStepRntoTarget, "ftpStepRntoTarget", &C::HostFileName, "HostFileName", &C::SendRntoTarget},
    {ftpStepAppe, "ftpStepAppe", &C::HostFileName, "HostFileName", &C::SendAppe},
    {ftpStepList, "ftpStepList", &C::HostFileName, "HostFileName", &C::SendList},
    {ftpStepNlst, "ftpStepNlst", &C::HostFileName, "HostFileName", &C::SendNlst},
    {ftpStepSyst, "ftpStepSyst", nullptr, nullptr, &C::SendSyst},
    {ftpStepMkd, "ftpStepMkd", &C::HostFileName, "HostFileName", &C::SendMkd},
    {ftpStepRmd, "ftpStepRmd", &C::HostFileName, "HostFileName", &C::SendRmd},
    {ftpStepRnfr, "ftpStepRnfr", &C::HostFileName, "HostFileName", &C::SendRnfr},
    {ftpStepRnto, "ftpStepRnto", &C::LocalFileName, "LocalFileName", &C::SendRnto},
    {ftpStepSize, "ftpStepSize", &C::HostFileName, "HostFileName", &C::SendSize},
    {ftpStepDele, "ftpStepDele", &C::HostFileName, "HostFileName", &C::SendDele},
    {ftpStepPwd, "ftpStepPwd", nullptr, nullptr, &C::SendPwd},
    {ftpStepQuote, "ftpStepQuote", &C::LocalFileName, "LocalFileName", &C::SendRawLine},
    {ftpStepDeleTemp, "ftpStepDeleTemp", &C::HostFileName, "HostFileName", &C::SendDeleTemp},
    {ftpStepQuit, "ftpStepQuit", nullptr, nullptr, &C::SendQuit},
};

} // namespace

std::span<const TFtpStepRow> FtpStepRows() {
    return kFtpStepRows;
}

const TFtpStepRow* FindStepRow(TFtpStep step) {
    for (const TFtpStepRow& row : kFtpStepRows) {
        if (row.step == step)
            return &row;
    }
    return nullptr;
}
