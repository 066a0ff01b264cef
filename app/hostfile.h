// "hostname.dat" in the configuration folder (beside the executable, or the
// XDG one; see filelocations.h): the host name on line 1 and the user
// name on line 2, each ended by CR LF. The password is never stored.
#pragma once

#include <string>

std::string HostFilePath();

// False, silently, when the file cannot be opened; a read that fails after a
// successful open raises EInOutError. A missing second line reads as empty.
bool ReadHostFile(std::string& hostName, std::string& userName);

// Creates or overwrites the file, and its folder when missing; raises
// EInOutError on failure.
void WriteHostFile(const std::string& hostName, const std::string& userName);
