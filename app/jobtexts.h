// The words in which the transfer job reports a failed FTP request.
#pragma once

#include <string>

#include <cstdint>

// A failed FTP request in words a user understands, from the client's
// ErrorMessage and the socket error behind it (GetSocketError(), 0 when the
// failure was none): the server's reply as it came, the client's own
// failures without their codes (a socket or TLS failure and a local-file
// problem read as their reasons), and the password never.
std::string DescribeFtpFailure(const std::string& errorMessage, std::int32_t socketError, int timeoutSeconds,
                               const std::string& password);
