// The server certificate a run's check refused, kept for the offer to trust it.
#pragma once

#include "FtpCertificate.h"

#include <string>

struct TRejectedCertificate {
    // The host as typed in the host name field (the key it is trusted
    // under) and the name or address the connection was made to.
    std::string Server;
    std::string HostName;
    TTlsCertificateInfo Certificate;
    // Another certificate had been trusted for this server.
    bool Changed = false;
};
