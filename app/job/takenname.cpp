#include "takenname.h"

#include "FtpClient.h"
#include "nametemplate.h"

TNameOnServer AskServerName(TFtpClient& ftp, const std::string& name) {
    const std::string saved = ftp.HostFileName;
    ftp.HostFileName = name;
    const bool answered = ftp.Size();
    ftp.HostFileName = saved;
    if (!ftp.ControlOpen())
        return TNameOnServer::ConnectionLost;
    return answered ? TNameOnServer::Taken : TNameOnServer::Free;
}

bool FreeNumberedName(TFtpClient& ftp, const std::string& name, std::string& free, std::string& problem) {
    for (int number = kFirstNameNumber; number <= kLastNameNumber; ++number) {
        free = NumberedName(name, number);
        const TNameOnServer answer = AskServerName(ftp, free);
        if (answer == TNameOnServer::Free)
            return true;
        if (answer == TNameOnServer::ConnectionLost) {
            problem = "the connection closed while asking the server for " + free;
            return false;
        }
    }
    problem = name + " and " + NumberedName(name, kFirstNameNumber) + " to " +
              NumberedName(name, kLastNameNumber) + " are all on the server already (the clock went back?)";
    return false;
}
