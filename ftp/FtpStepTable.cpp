/*
 * Holds the constant table that turns a set of step bits into an ordered run of FTP commands.
 * StartSequence reads it to check the text fields of the requested steps, and NextStep scans it
 * from the top after each step, clearing the first pending bit it finds and running that row's
 * operation. Position alone therefore decides what runs next.
 */
#include "FtpStepTable.h"

using C = TCustomFtpCli;

namespace {

// Order matters where steps depend on each other: EPSV precedes its fallback PASV, and the upload
// checks sit between STOR and the renames. After a refused rename, HandleFailedStep sets three
// bits again, and the rescan runs them as delete target, RNFR, RNTO. A step without a row would be
// skipped silently.
const TFtpStepRow kFtpStepRows[] = {
    {ftpStepConnect, &C::HostName, "HostName", &C::StartConnect},
    {ftpStepAuth, nullptr, nullptr, &C::SendAuth},
    {ftpStepUser, &C::UserName, "UserName", &C::SendUser},
    {ftpStepPass, &C::PassWord, "PassWord", &C::SendPass},
    {ftpStepPbsz, nullptr, nullptr, &C::SendPbsz},
    {ftpStepProt, nullptr, nullptr, &C::SendProt},
    {ftpStepFeat, nullptr, nullptr, &C::SendFeat},
    {ftpStepOptsUtf8, nullptr, nullptr, &C::SendOptsUtf8},
    {ftpStepCwd, &C::HostDirName, "HostDirName", &C::SendCwd},
    {ftpStepCdup, nullptr, nullptr, &C::SendCdup},
    {ftpStepType, nullptr, nullptr, &C::SendType},
    {ftpStepPort, nullptr, nullptr, &C::SendPort},
    {ftpStepEpsv, nullptr, nullptr, &C::SendEpsv},
    {ftpStepPasv, nullptr, nullptr, &C::SendPasv},
    {ftpStepRest, nullptr, nullptr, &C::SendRest},
    {ftpStepRetr, &C::HostFileName, "HostFileName", &C::SendRetr},
    {ftpStepStor, &C::HostFileName, "HostFileName", &C::SendStor},
    {ftpStepStorTemp, &C::HostFileName, "HostFileName", &C::SendStorTemp},
    {ftpStepVerifySize, &C::HostFileName, "HostFileName", &C::SendVerifySize},
    {ftpStepOptsHash, nullptr, nullptr, &C::SendOptsHash},
    {ftpStepVerifyHash, &C::HostFileName, "HostFileName", &C::SendVerifyHash},
    {ftpStepDeleTarget, &C::HostFileName, "HostFileName", &C::SendDeleTarget},
    {ftpStepRnfrTemp, &C::HostFileName, "HostFileName", &C::SendRnfrTemp},
    {ftpStepRntoTarget, &C::HostFileName, "HostFileName", &C::SendRntoTarget},
    {ftpStepAppe, &C::HostFileName, "HostFileName", &C::SendAppe},
    {ftpStepList, &C::HostFileName, "HostFileName", &C::SendList},
    {ftpStepNlst, &C::HostFileName, "HostFileName", &C::SendNlst},
    {ftpStepMlsd, &C::HostFileName, "HostFileName", &C::SendMlsd},
    {ftpStepSyst, nullptr, nullptr, &C::SendSyst},
    {ftpStepMkd, &C::HostFileName, "HostFileName", &C::SendMkd},
    {ftpStepRmd, &C::HostFileName, "HostFileName", &C::SendRmd},
    {ftpStepRnfr, &C::HostFileName, "HostFileName", &C::SendRnfr},
    {ftpStepRnto, &C::LocalFileName, "LocalFileName", &C::SendRnto},
    {ftpStepSize, &C::HostFileName, "HostFileName", &C::SendSize},
    {ftpStepDele, &C::HostFileName, "HostFileName", &C::SendDele},
    {ftpStepPwd, nullptr, nullptr, &C::SendPwd},
    {ftpStepQuote, &C::LocalFileName, "LocalFileName", &C::SendRawLine},
    {ftpStepDeleTemp, &C::HostFileName, "HostFileName", &C::SendDeleTemp},
    {ftpStepQuit, nullptr, nullptr, &C::SendQuit},
};

} // namespace

// The span views a static array, so it stays valid for the whole program, and its length follows
// the table.
std::span<const TFtpStepRow> FtpStepRows() {
    return kFtpStepRows;
}
