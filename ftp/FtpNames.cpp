/*
 * Turns enum values into their own spelling: each switch includes FtpNameList.def with the macro
 * for its list defined just before, so a name added to that list needs no edit here. The stream
 * operators go through the same three functions, so a streamed value and a looked-up name read
 * alike.
 */
#include "FtpNames.h"

const char* StateName(TFtpClientState state) {
    switch (state) {
#define FTP_STATE(name)                                                                                      \
    case name:                                                                                               \
        return #name;
#include "FtpNameList.def"
    }
    // Reached by a value that no listed name matches, such as an integer cast to the enum, so the
    // result is printable text and not null.
    return "ftpState?";
}

const char* StepName(TFtpStep step) {
    switch (step) {
#define FTP_STEP(name, value)                                                                                \
    case name:                                                                                               \
        return #name;
#include "FtpNameList.def"
    }
    return "ftpStep?";
}

const char* RequestName(TFtpRequest request) {
    switch (request) {
#define FTP_REQUEST(name, value)                                                                             \
    case name:                                                                                               \
        return #name;
#include "FtpNameList.def"
    }
    return "ftpRq?";
}

std::ostream& operator<<(std::ostream& out, TFtpClientState state) {
    return out << StateName(state);
}

std::ostream& operator<<(std::ostream& out, TFtpStep step) {
    return out << StepName(step);
}

std::ostream& operator<<(std::ostream& out, TFtpRequest request) {
    return out << RequestName(request);
}
