/*
 * Runs the checks on the job's settings and login in turn, passing each failure to the callback
 * and carrying on, so one call can report several.
 */
#include "fieldchecks.h"

#include "FtpHostAddress.h"
#include "publishplan.h"

#include <cstdlib>

bool LogsInWithoutPassword(const TJobSettings& job) {
    if (job.Protocol != TProtocol::Sftp)
        return false;
    // An empty variable counts as unset; whether the agent holds a usable key is not tested here.
    const char* agent = std::getenv("SSH_AUTH_SOCK");
    return !job.IdentityFile.empty() || (agent != nullptr && *agent != '\0');
}

// The host file is checked with the main window's own fields, before the
// ones of the host dialog.
bool CheckJobFields(TJobFields& fields, const TFieldCheckFailure& failed) {
    TJobSettings& job = fields.Settings;
    bool ok = true;
    auto fail = [&](const char* status, bool hostInformation) {
        ok = false;
        failed(status, hostInformation);
    };
    // This changes the caller's settings and must precede the empty check: a download of "a.txt"
    // without a local name then passes, while one with both names empty fails twice.
    if (job.Download && job.LocalFile.empty())
        job.LocalFile = job.HostFile;
    if (job.LocalFile.empty())
        fail("No file chosen to upload!", false);
    if (job.HostFile.empty())
        fail("No host file given!", false);
    else if (const char* problem = PublishingFieldProblem(job))
        fail(problem, false);
    if (fields.Login.Password.empty() && !LogsInWithoutPassword(job))
        fail("No password given!", true);
    if (fields.Login.UserName.empty())
        fail("No user name given!", true);
    // Only the verdict of the parsing matters here; the parts are dropped.
    THostAddress address;
    if (fields.Login.HostName.empty())
        fail("No host name given!", true);
    else if (!ParseHostAddress(fields.Login.HostName, address))
        fail("Hostname invalid!", true);
    return ok;
}
