/*
 * Reads and writes the two-line file that remembers the host and user name.
 */
#include "hostfile.h"

#include "filelocations.h"
#include "vcl/TextFile.h"

std::string HostFilePath() {
    return FileLocations().ConfigDir + "hostname.dat";
}

bool ReadHostFile(std::string& hostName, std::string& userName) {
    auto file = vcl::TTextFileReader::TryOpen(HostFilePath());
    if (!file)
        return false;
    // Both lines are read before either argument is set, so a read that raises an error leaves the
    // caller's names as they were.
    std::string host = file->ReadLine();
    std::string user = file->ReadLine();
    file->Close();
    hostName = std::move(host);
    userName = std::move(user);
    return true;
}

void WriteHostFile(const std::string& hostName, const std::string& userName) {
    // The folder must exist before the writer can create the file in it.
    EnsureFolder(FileLocations().ConfigDir);
    vcl::TTextFileWriter file(HostFilePath());
    file.WriteLine(hostName);
    file.WriteLine(userName);
    file.Close();
}
