// The words in which the transfer job reports a failed FTP request.
#pragma once

#include <string>

#include <cstdint>
#include <vector>

// A failed FTP request in words a user understands, from the client's
// ErrorMessage and the socket error behind it (GetSocketError(), 0 when the
// failure was none): the server's reply as it came, the client's own
// failures without their codes (a socket or TLS failure and a local-file
// problem read as their reasons), and the password never.
std::string DescribeFtpFailure(const std::string& errorMessage, std::int32_t socketError, int timeoutSeconds,
                               const std::string& password);

// The end of a run that moved its file: "Upload completed." with what the
// user should know about it in brackets, notes joined by "; " ("Upload
// completed (verified by size; not encrypted: the server does not offer
// TLS)."). A transfer made in active mode says so first.
struct TCompletedText {
    bool Upload = true;
    bool ActiveMode = false; // the server refused passive mode
    std::vector<std::string> Notes;

    std::string Text() const;
};

// The note of a run whose server refused AUTH TLS in optional mode.
extern const char* const kNotEncryptedNote;
// A server that offered TLS before and now refuses it: the run ends before
// the password goes out.
extern const char* const kTlsWithdrawnText;

// "The certificate of this server has changed since you trusted it."
extern const char* const kCertificateChangedText;
