/*
 * Keeps sets and maps that belong to the caller: nothing is stored here, and the returned bool
 * says whether the container changed. The left-over functions work as a pair that leaves no server
 * with an empty list.
 */
#include "serverfacts.h"

#include <algorithm>

std::string ServerKey(const std::string& user, const std::string& host) {
    return user + "@" + host;
}

bool NoteTlsOffered(std::set<std::string>& offered, const std::string& server) {
    return offered.insert(server).second;
}

bool ForgetTlsOffered(std::set<std::string>& offered, const std::string& server) {
    return offered.erase(server) > 0;
}

bool AddLeftOver(TLeftOvers& leftOvers, const std::string& server, const std::string& path) {
    // Creates the list of a new server. It cannot stay empty, since the search below finds nothing
    // in it and the path is added.
    std::vector<std::string>& paths = leftOvers[server];
    if (std::find(paths.begin(), paths.end(), path) != paths.end())
        return false;
    paths.push_back(path);
    return true;
}

bool RemoveLeftOver(TLeftOvers& leftOvers, const std::string& server, const std::string& path) {
    const auto found = leftOvers.find(server);
    if (found == leftOvers.end())
        return false;
    std::vector<std::string>& paths = found->second;
    const auto at = std::find(paths.begin(), paths.end(), path);
    if (at == paths.end())
        return false;
    paths.erase(at);
    if (paths.empty())
        leftOvers.erase(found);
    return true;
}

bool IsTemporaryPath(const std::string& path, const std::string& suffix) {
    const std::size_t slash = path.rfind('/');
    // With ".tmp", "up/a.tmp" has a name of 8 - 2 - 1 = 5 characters and passes; "up/.tmp" has 4,
    // the bare suffix, and does not.
    const std::size_t nameLength = slash == std::string::npos ? path.size() : path.size() - slash - 1;
    return !suffix.empty() && nameLength > suffix.size() &&
           path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string ServerFileOf(const std::string& hostDir, const std::string& hostFile) {
    if (hostDir.empty())
        return hostFile;
    return hostDir.back() == '/' ? hostDir + hostFile : hostDir + "/" + hostFile;
}
