// The words in which the transfer job reports a failed FTP request.
#pragma once

#include <string>

// A failed FTP request in words a user understands, from the client's
// ErrorMessage: the server's reply as it came, the client's own failures
// without their codes (a local-file problem reads as its local reason), and
// the password never.
std::string DescribeFtpFailure(const std::string& errorMessage, int timeoutSeconds,
                               const std::string& password);
