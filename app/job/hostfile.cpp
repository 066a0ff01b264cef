/*
 * Reads and writes the host and user name, in the two-line file or, when FileLocations() carries a
 * job name, through TSettingsFile. The choice is made anew on each call, so it follows
 * UseFileLocations. Names given for this run sit in one static record, which ReadHostFile lays
 * over whatever it read.
 */
#include "hostfile.h"

#include "filelocations.h"
#include "safefile.h"
#include "settingsfile.h"
#include "vcl/IoError.h"
#include "vcl/TextFile.h"

namespace {

struct TRunOnlyHost {
    std::optional<std::string> HostName;
    std::optional<std::string> UserName;
};

TRunOnlyHost& RunOnly() {
    static TRunOnlyHost runOnly;
    return runOnly;
}

bool IsJobOfItsOwn() {
    return !FileLocations().Job.empty();
}

// A file that cannot be read, however it fails, is one the program cannot use.
bool ReadFile(std::string& hostName, std::string& userName) {
    if (IsJobOfItsOwn())
        return TSettingsFile(SettingsFilePath()).ReadHost(hostName, userName);
    try {
        auto file = vcl::TTextFileReader::TryOpen(HostFilePath());
        if (!file)
            return false;
        // Both lines go into locals first, so an exception while reading or closing leaves the
        // caller's strings as they were.
        std::string host = file->ReadLine();
        std::string user = file->ReadLine();
        file->Close();
        hostName = std::move(host);
        userName = std::move(user);
        return true;
    } catch (const vcl::EInOutError&) {
        return false;
    }
}

} // namespace

void SetRunOnlyHost(std::optional<std::string> hostName, std::optional<std::string> userName) {
    // Both names are replaced together: a call that gives only one forgets an earlier value of the
    // other.
    RunOnly() = {std::move(hostName), std::move(userName)};
}

std::string HostFilePath() {
    return IsJobOfItsOwn() ? SettingsFilePath() : FileLocations().ConfigDir + "hostname.dat";
}

bool ReadHostFile(std::string& hostName, std::string& userName) {
    const TRunOnlyHost& runOnly = RunOnly();
    std::string host;
    std::string user;
    const bool read = ReadFile(host, user);
    // One given name is enough to go on without a file. On this failure the caller's strings stay
    // untouched.
    if (!read && !runOnly.HostName && !runOnly.UserName)
        return false;
    hostName = runOnly.HostName.value_or(host);
    userName = runOnly.UserName.value_or(user);
    return true;
}

void WriteHostFile(const std::string& hostName, const std::string& userName) {
    if (IsJobOfItsOwn()) {
        TSettingsFile(SettingsFilePath()).WriteHost(hostName, userName);
        return;
    }
    // The folder has to exist before the file can be written into it. Mode 0600 keeps the file to
    // its owner.
    EnsureFolder(FileLocations().ConfigDir);
    WriteFileSafelyOrRaise(HostFilePath(), hostName + "\r\n" + userName + "\r\n", 0600);
}
