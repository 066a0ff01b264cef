// The steps after a planned upload on the SFTP client, in its HostDirName.
#pragma once

#include "planserver.h"

class TSftpClient;

class TSftpPlanServer : public TPlanServer {
public:
    explicit TSftpPlanServer(TSftpClient& sftp) : sftp_(sftp) {}

    bool Usable() override;
    bool StoreAs(const std::string& name, std::string& problem) override;
    bool List(const TTemplateMatcher& wanted, std::vector<TListedFile>& files, std::string& problem) override;
    bool Remove(const std::string& name, std::string& problem) override;
    TNameOnServer Lookup(const std::string& name) override;

private:
    TSftpClient& sftp_;
};

// The client's texts end without a full stop, or with one: with one.
std::string SftpSentence(std::string text);
