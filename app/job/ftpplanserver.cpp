/*
 * Runs the steps after a planned upload on one borrowed FTP client. The client takes its target
 * from HostFileName, so the methods that address a single file set that field, send the request
 * and put the old value back before they return. Text from the client's last request is read only
 * after a failure.
 */
#include "ftpplanserver.h"

#include "FtpClient.h"
#include "jobtexts.h"
#include "keeplast.h"

bool TFtpPlanServer::Usable() {
    return ftp_.ControlOpen();
}

bool TFtpPlanServer::StoreAs(const std::string& name, std::string& problem) {
    const std::string hostFile = ftp_.HostFileName;
    const bool atomic = ftp_.AtomicUpload;
    ftp_.HostFileName = name;
    // Forced on for this one store, whatever the client was set to; the earlier choice returns
    // below together with the name.
    ftp_.AtomicUpload = true;
    const bool ok = storeAtomically_();
    ftp_.HostFileName = hostFile;
    ftp_.AtomicUpload = atomic;
    if (!ok)
        problem =
            DescribeFtpFailure(ftp_.GetErrorMessage(), ftp_.GetSocketError(), ftp_.Timeout, ftp_.PassWord);
    return ok;
}

bool TFtpPlanServer::List(const TTemplateMatcher&, std::vector<TListedFile>& files, std::string& problem) {
    return ListFtpFolder(ftp_, files, problem);
}

TNameOnServer TFtpPlanServer::Lookup(const std::string& name) {
    const std::string saved = ftp_.HostFileName;
    ftp_.HostFileName = name;
    const bool answered = ftp_.Size();
    ftp_.HostFileName = saved;
    // A failed Size() reads as a free name only while the control connection is open. Once that is
    // gone, the failure tells nothing about the name.
    if (!ftp_.ControlOpen())
        return TNameOnServer::ConnectionLost;
    return answered ? TNameOnServer::Taken : TNameOnServer::Free;
}

bool TFtpPlanServer::Remove(const std::string& name, std::string& problem) {
    const std::string hostFile = ftp_.HostFileName;
    ftp_.HostFileName = name;
    const bool ok = ftp_.Delete();
    ftp_.HostFileName = hostFile;
    if (!ok)
        problem = "DELE " + name + ": " + ftp_.GetLastReply();
    return ok;
}
