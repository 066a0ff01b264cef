// Errors of checked file input and output, carrying the numbers the program
// reports ("File not found" is 2, "File access denied" 5, and so on).
#pragma once

#include <stdexcept>
#include <string>

namespace vcl {

constexpr int kIoFileNotFound = 2;
constexpr int kIoInvalidFilename = 3;
constexpr int kIoTooManyOpenFiles = 4;
constexpr int kIoAccessDenied = 5;
constexpr int kIoReadBeyondEnd = 100;
constexpr int kIoDiskFull = 101;
constexpr int kIoInvalidNumericInput = 106;

class EInOutError : public std::runtime_error {
public:
    explicit EInOutError(int errorCode);
    int ErrorCode;
};

// "File not found", "I/O error 32", ...
std::string IoErrorText(int errorCode);

// The I/O error number for a failed system call's errno.
int IoErrorFromErrno(int error);

// Throws the I/O error that matches errno.
[[noreturn]] void RaiseLastIoError();

} // namespace vcl
