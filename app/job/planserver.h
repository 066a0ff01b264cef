// The server as the steps after a planned upload see it: the few calls they
// make, each answered by the FTP or the SFTP client in its own way, so that
// what the steps decide is written once (publishsteps.h, keeplast.h).
#pragma once

#include <string>
#include <vector>

class TTemplateMatcher;

enum class TNameOnServer { Free, Taken, ConnectionLost };

struct TListedFile {
    std::string Name;
    std::string Modify; // the modification time as YYYYMMDDHHMMSS (UTC), empty when not given
};

class TPlanServer {
public:
    virtual ~TPlanServer() = default;
    // The connection still works: a step after a lost one is not tried.
    virtual bool Usable() = 0;
    // The local file just sent, once more under `name` (in the upload's
    // folder, or a full path), through a temporary name renamed over it;
    // false with the reason as a sentence.
    virtual bool StoreAs(const std::string& name, std::string& problem) = 0;
    // The files of the upload's folder, at least those `wanted` matches
    // (a server may keep only those); false with the reason.
    virtual bool List(const TTemplateMatcher& wanted, std::vector<TListedFile>& files,
                      std::string& problem) = 0;
    // A file of the upload's folder; false with the reason.
    virtual bool Remove(const std::string& name, std::string& problem) = 0;
    // Whether the upload's folder has a file of that name; a server that
    // cannot say is taken at its word that it is free.
    virtual TNameOnServer Lookup(const std::string& name) = 0;
};
