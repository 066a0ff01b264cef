// ftpxfer's SFTP side: one file moved with the blocking SFTP client, on the
// options the one reader of the command line gave.
#pragma once

#include "ftpxfer_options.h"

#include <string>

// The exit status: 0 when the file moved, 1 when it did not (the last line
// on standard error says why), 2 for an option only SFTP judges (--pin, the
// passphrase file).
int RunSftp(const FtpxferOptions& options, const std::string& password);
