#pragma once

// Where tools/setup-test-servers.sh unpacks the FTP servers whose Debian
// packages conflict with the installed vsftpd (proftpd, pure-ftpd).

#include <filesystem>

inline std::filesystem::path UnpackedServersDir() {
    return "/var/cache/cadensend-test-servers";
}
