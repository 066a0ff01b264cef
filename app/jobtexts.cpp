/*
 * Turns the client's error message into one sentence for the status. DescribeFtpFailure takes the
 * first reading that fits, from an empty message over timeout, socket error and local file to the
 * message as it came. The password is masked after that choice, so the text of every branch passes
 * through it.
 */
#include "jobtexts.h"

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
    // This also makes substr(4) below valid, as the text has at least four characters.
    if (!StartsWith(errorMessage, "426 "))
        return false;
    for (const char* problem : kLocalFileProblems)
        if (StartsWith(errorMessage.substr(4), problem))
            return true;
    return false;
}

// "500 Connection refused (Winsock error #10061)" reads "Connection refused".
std::string WithoutSocketErrorCode(const std::string& text) {
    const std::string marker = " (Winsock error #";
    const std::size_t at = text.find(marker);
    std::string plain = at == std::string::npos ? text : text.substr(0, at);
    // Looks at the start only; a "500 " further on stays.
    if (plain.rfind("500 ", 0) == 0)
        plain.erase(0, 4);
    return plain;
}

std::string WithoutPassword(std::string text, const std::string& password) {
    if (password.empty())
        return text;
    // The search goes on behind the three stars just written. With the password "*" it would
    // otherwise find its own replacement and never end.
    for (std::size_t at = text.find(password); at != std::string::npos; at = text.find(password, at + 3))
        text.replace(at, password.size(), "***");
    return text;
}

} // namespace

std::string DescribeFtpFailure(const std::string& errorMessage, int timeoutSeconds,
                               const std::string& password) {
    std::string text;
    if (errorMessage.empty())
        text = "the FTP client could not start the request";
    else if (errorMessage == "426 Timeout")
        text = "no answer from the server within " + std::to_string(timeoutSeconds) +
               (timeoutSeconds == 1 ? " second" : " seconds");
    else if (errorMessage.find(" (Winsock error #") != std::string::npos)
        text = WithoutSocketErrorCode(errorMessage);
    else if (IsLocalFileProblem(errorMessage))
        text = errorMessage.substr(4);
    else
        text = errorMessage;
    text = WithoutPassword(text, password);
    // The test for empty comes first because back() needs a character. A server reply that ends in
    // a full stop gets no second one.
    if (text.empty() || text.back() != '.')
        text += '.';
    return text;
}
