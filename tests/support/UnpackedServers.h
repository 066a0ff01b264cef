#pragma once

// Where tools/setup-test-servers.sh unpacks the FTP servers whose Debian
// packages conflict with the installed vsftpd (proftpd, pure-ftpd).

#include <filesystem>
#include <string>
#include <unistd.h>

inline std::filesystem::path UnpackedServersDir() {
    return "/var/cache/cadensend-test-servers";
}

// False, with *error saying how to mend it, when the unpacked binary is missing.
inline bool UnpackedBinaryPresent(const std::filesystem::path& binary, std::string* error) {
    if (::access(binary.c_str(), X_OK) == 0)
        return true;
    *error = binary.string() + " is missing: run tools/setup-test-servers.sh as root";
    return false;
}
