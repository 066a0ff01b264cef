// The steps after a planned upload on the FTP client, in the folder the
// upload went into (CWD'd there).
#pragma once

#include "planserver.h"

#include <functional>

class TFtpClient;

class TFtpPlanServer : public TPlanServer {
public:
    // `storeAtomically` sends the local file to the client's HostFileName
    // through the atomic upload, with the run's left-over records.
    TFtpPlanServer(TFtpClient& ftp, std::function<bool()> storeAtomically)
        : ftp_(ftp), storeAtomically_(std::move(storeAtomically)) {}

    bool Usable() override;
    bool StoreAs(const std::string& name, std::string& problem) override;
    bool List(const TTemplateMatcher& wanted, std::vector<TListedFile>& files, std::string& problem) override;
    bool Remove(const std::string& name, std::string& problem) override;
    TNameOnServer Lookup(const std::string& name) override;

private:
    TFtpClient& ftp_;
    std::function<bool()> storeAtomically_;
};
