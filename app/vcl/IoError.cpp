/*
 * Maps errno to the program's own error numbers, and those to texts. RaiseLastIoError joins the
 * two: ENOENT becomes 2 and throws "File not found", while EBUSY becomes 32 and throws "I/O error
 * 32".
 */
#include "vcl/IoError.h"

#include <cerrno>

namespace vcl {

namespace {

// Numbers for errno values outside the short table of named errors; they show
// as "I/O error %d".
constexpr int kIoSharingViolation = 32;
constexpr int kIoWriteFault = 29;
constexpr int kIoFileExists = 80;
constexpr int kIoInvalidParameter = 87;
constexpr int kIoDeviceError = 1117;

} // namespace

// The text is fixed here for what(), while ErrorCode keeps the number for callers that choose by
// it.
EInOutError::EInOutError(int errorCode) : std::runtime_error(IoErrorText(errorCode)), ErrorCode(errorCode) {}

std::string IoErrorText(int errorCode) {
    switch (errorCode) {
    case kIoFileNotFound:
        return "File not found";
    case kIoInvalidFilename:
        return "Invalid filename";
    case kIoTooManyOpenFiles:
        return "Too many open files";
    case kIoAccessDenied:
        return "File access denied";
    case kIoReadBeyondEnd:
        return "Read beyond end of file";
    case kIoDiskFull:
        return "Disk full";
    case kIoInvalidNumericInput:
        return "Invalid numeric input";
    default:
        return "I/O error " + std::to_string(errorCode);
    }
}

int IoErrorFromErrno(int error) {
    switch (error) {
    case ENOENT:
        return kIoFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
        return kIoInvalidFilename;
    case EMFILE:
    case ENFILE:
        return kIoTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    // Opening a directory for writing fails with EISDIR and is reported as denied access.
    case EISDIR:
        return kIoAccessDenied;
    case ENOSPC:
    case EDQUOT:
    // A file grown past its size limit counts as a full disk too.
    case EFBIG:
        return kIoDiskFull;
    case EBUSY:
    case ETXTBSY:
    // On Linux this is the same value as EAGAIN, so a separate case for that would not compile.
    case EWOULDBLOCK:
        return kIoSharingViolation;
    case EIO:
        return kIoWriteFault;
    case EEXIST:
        return kIoFileExists;
    case EINVAL:
        return kIoInvalidParameter;
    default:
        return kIoDeviceError;
    }
}

void RaiseLastIoError() {
    // errno must still be that of the failed call: a library call made in between, even for
    // cleaning up, may change it.
    throw EInOutError(IoErrorFromErrno(errno));
}

} // namespace vcl
