/*
 * Carries out the steps of a publish plan on the SFTP client that the job is already using. Each
 * step that needs a name sets HostFileName, makes one client call and restores the field before
 * the outcome is reported, so no step changes what the next one sees. StoreAs reports a failure as
 * a full sentence, while List and Remove drop the final stop from theirs.
 */
#include "sftpplanserver.h"

#include "SftpClient.h"
#include "nametemplate.h"

#include <ctime>

namespace {

// Gives the time in UTC as 14 digits, so that comparing the texts compares the times: 0 becomes
// 19700101000000. An empty text means that the time is not known.
std::string Modified(const TSftpAttributes& attributes) {
    if (!attributes.hasTimes)
        return "";
    const std::time_t when = static_cast<std::time_t>(attributes.modified);
    std::tm utc{};
    if (::gmtime_r(&when, &utc) == nullptr)
        return "";
    char text[16];
    std::strftime(text, sizeof text, "%Y%m%d%H%M%S", &utc);
    return text;
}

std::string WithoutStop(std::string text) {
    if (!text.empty() && text.back() == '.')
        text.pop_back();
    return text;
}

} // namespace

std::string SftpSentence(std::string text) {
    if (!text.empty() && text.back() != '.')
        text += '.';
    return text;
}

bool TSftpPlanServer::Usable() {
    return sftp_.Connected();
}

bool TSftpPlanServer::StoreAs(const std::string& name, std::string& problem) {
    const std::string hostFile = sftp_.HostFileName;
    const bool atomic = sftp_.AtomicUpload;
    sftp_.HostFileName = name;
    // A copy stored here is uploaded atomically even when the job's own setting is off.
    sftp_.AtomicUpload = true;
    const bool ok = sftp_.Store();
    sftp_.HostFileName = hostFile;
    sftp_.AtomicUpload = atomic;
    if (!ok)
        problem = SftpSentence(sftp_.GetErrorMessage());
    return ok;
}

// Only the names wanted are kept, so that a folder of many others costs no
// memory; and only files: a folder or a link of the template's shape is not
// one of its pictures.
bool TSftpPlanServer::List(const TTemplateMatcher& wanted, std::vector<TListedFile>& files,
                           std::string& problem) {
    sftp_.ListFilter = [&wanted](const std::string& name) { return wanted.Matches(name); };
    const bool ok = sftp_.List();
    // The filter refers to the caller's matcher, so it must not stay in the client after this
    // call.
    sftp_.ListFilter = nullptr;
    if (!ok) {
        problem = WithoutStop(sftp_.GetErrorMessage());
        return false;
    }
    files.clear();
    for (const TSftpName& entry : sftp_.GetListing()) {
        // An entry sent without permissions is kept, since nothing shows that it is not a file.
        if (entry.attributes.hasPermissions && !entry.attributes.IsRegular())
            continue;
        files.push_back({entry.name, Modified(entry.attributes)});
    }
    return true;
}

TNameOnServer TSftpPlanServer::Lookup(const std::string& name) {
    const std::string saved = sftp_.HostFileName;
    sftp_.HostFileName = name;
    const bool answered = sftp_.Size();
    sftp_.HostFileName = saved;
    // Size fails for a missing name and for a lost connection alike, so the connection decides
    // first; any other refusal counts as a free name.
    if (!sftp_.Connected())
        return TNameOnServer::ConnectionLost;
    return answered ? TNameOnServer::Taken : TNameOnServer::Free;
}

bool TSftpPlanServer::Remove(const std::string& name, std::string& problem) {
    const std::string hostFile = sftp_.HostFileName;
    sftp_.HostFileName = name;
    const bool ok = sftp_.Remove();
    sftp_.HostFileName = hostFile;
    if (!ok)
        problem = WithoutStop(sftp_.GetErrorMessage());
    return ok;
}
