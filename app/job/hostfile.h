// "hostname.dat" in the configuration folder (beside the executable, or the
// XDG one; see filelocations.h): the host name on line 1 and the user
// name on line 2, each ended by CR LF. The password is never stored. A job of
// its own keeps the two in the [Host] section of its file (settingsfile.h)
// instead, so that the one file is the whole job.
#pragma once

#include <optional>
#include <string>

// "hostname.dat", or a job's own file.
std::string HostFilePath();

// A host or user name given for this run only: ReadHostFile returns it in
// place of the file's, and nothing writes it there. Null forgets it.
void SetRunOnlyHost(std::optional<std::string> hostName, std::optional<std::string> userName);

// False, silently, when the file cannot be opened or read and no name is
// given for this run (a name not given then reads as empty). A missing second
// line reads as empty.
bool ReadHostFile(std::string& hostName, std::string& userName);

// Replaces the file whole (safefile.h), making its folder when missing;
// raises EInOutError on failure.
void WriteHostFile(const std::string& hostName, const std::string& userName);
