#include "jobtexts.h"

#include <algorithm>
#include <cctype>

namespace {

// What the client says, after "426 ", when the local file failed it.
constexpr const char* kLocalFileProblems[] = {
    "Unable to open local file",
    "Error writing local file",
    "Error saving local file",
    "Error reading file",
};

bool StartsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// "426 Error writing local file: Disk full" reads "Error writing local file: Disk full".
bool IsLocalFileProblem(const std::string& errorMessage) {
    if (!StartsWith(errorMessage, "426 "))
        return false;
    for (const char* problem : kLocalFileProblems)
        if (StartsWith(errorMessage.substr(4), problem))
            return true;
    return false;
}

// A failure of the client's own from a socket or TLS error: its reason,
// without the client's code in front or the number behind ("500 Connection
// refused (Winsock error #10061)" reads "Connection refused").
std::string SocketFailureReason(const std::string& text) {
    std::string plain = text.substr(0, text.find(" (Winsock error #"));
    const bool coded = plain.size() > 4 && plain[3] == ' ' &&
                       std::all_of(plain.begin(), plain.begin() + 3,
                                   [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; });
    return coded ? plain.substr(4) : plain;
}

std::string WithoutPassword(std::string text, const std::string& password) {
    if (password.empty())
        return text;
    for (std::size_t at = text.find(password); at != std::string::npos; at = text.find(password, at + 3))
        text.replace(at, password.size(), "***");
    return text;
}

} // namespace

std::string DescribeFtpFailure(const std::string& errorMessage, std::int32_t socketError, int timeoutSeconds,
                               const std::string& password) {
    std::string text;
    if (errorMessage.empty())
        text = "the FTP client could not start the request";
    else if (StartsWith(errorMessage, "426 Timeout"))
        // "426 Timeout (data connection from 10.0.0.7 refused)" keeps its note.
        text = "no answer from the server within " + std::to_string(timeoutSeconds) +
               (timeoutSeconds == 1 ? " second" : " seconds") + errorMessage.substr(11);
    else if (socketError != 0)
        text = SocketFailureReason(errorMessage);
    else if (IsLocalFileProblem(errorMessage))
        text = errorMessage.substr(4);
    else
        text = errorMessage;
    text = WithoutPassword(text, password);
    if (text.empty() || text.back() != '.')
        text += '.';
    return text;
}

const char* const kNotEncryptedNote = "not encrypted: the server does not offer TLS";
const char* const kTlsWithdrawnText =
    "The server no longer offers TLS (it did before); the password was not sent.";

std::string TCompletedText::Text() const {
    std::vector<std::string> notes;
    if (ActiveMode)
        notes.emplace_back("the server refused passive mode");
    notes.insert(notes.end(), Notes.begin(), Notes.end());
    std::string text = Upload ? "Upload completed" : "Download completed";
    if (ActiveMode)
        text += " in active mode";
    if (notes.empty())
        return text + ".";
    text += " (";
    for (std::size_t i = 0; i < notes.size(); ++i)
        text += (i == 0 ? "" : "; ") + notes[i];
    return text + ").";
}

const char* const kCertificateChangedText =
    "The certificate of this server has changed since you trusted it.";
