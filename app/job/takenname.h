// A server name made of the run's time can come round again: a template
// coarser than the interval (one name a day) does so by design, a clock
// stepped back or the hour that repeats when summer time ends by accident.
// Before such an upload the name is asked for (SIZE). A name on the server
// already is replaced, and the run says so; but while the run's time is no
// later than the latest time a run of the job has named (the clock went
// back), the upload takes the first free of "NAME-2.EXT" to "NAME-9.EXT"
// (NumberedName), so that the picture from the first pass stays. A server
// that cannot answer SIZE is taken at its word that the name is free.
#pragma once

#include <string>

class TFtpClient;

enum class TNameOnServer { Free, Taken, ConnectionLost };

TNameOnServer AskServerName(TFtpClient& ftp, const std::string& name);

// True with `free` the first numbered name the server does not have, in the
// folder the client is in; false with `problem` when every one is taken or
// the connection closed.
bool FreeNumberedName(TFtpClient& ftp, const std::string& name, std::string& free, std::string& problem);
