// The password of a run without a keyring (the program's --password-file,
// ftpxfer's): the first line of a file that only its owner may read, so that
// it never appears on a command line.
#pragma once

#include <string>

// False with the reason in *problem when the file cannot be read, is not a
// regular file, may be read or written by others than its owner, or has an
// empty first line.
bool ReadPasswordFile(const std::string& path, std::string& password, std::string& problem);
