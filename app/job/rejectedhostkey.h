// An SSH host key the run did not trust: what the window's question shows,
// and what trusting it keeps.
#pragma once

#include <string>

struct TRejectedHostKey {
    std::string Server;   // the host as typed, with ":port" when one was typed
    std::string HostName; // the host alone
    std::string Type;     // "ssh-ed25519", ...
    std::string Fingerprint;
    bool Changed = false; // the host had another key on record
};
