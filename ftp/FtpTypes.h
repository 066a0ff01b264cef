// The FTP client's enumerations, event types and exception.
#pragma once

#include "Component.h"
#include "WSocket.h"

#include <cstdint>
#include <functional>
#include <string>

// The values and their names come from one list (FtpNameList.def).
enum TFtpClientState : std::uint8_t {
#define FTP_STATE(name) name,
#include "FtpNameList.def"
};

enum TFtpRequest : std::uint8_t {
#define FTP_REQUEST(name, value) name = value,
#include "FtpNameList.def"
};

enum TFtpStep : std::uint8_t {
#define FTP_STEP(name, value) name = value,
#include "FtpNameList.def"
};

// Bit n stands for step n: 64 bits, room for the steps added to the first
// 24.
using TFtpStepSet = std::uint64_t;
constexpr TFtpStepSet StepBit(TFtpStep step) {
    return TFtpStepSet{1} << step;
}

// Socket error numbers that callers of the client tell apart through
// GetSocketError(), so that none of them parses a text.
constexpr std::int32_t ftpErrorHostNotFound = 11001;        // the host name is not known
constexpr std::int32_t ftpErrorCertificateRejected = 12003; // the server's certificate failed the check

// FTP over TLS: not at all (plain FTP); explicit (AUTH TLS) when the server
// offers it (refused: plain FTP, said in the trace), or always (a refusal
// ends the request); or implicit, the connection in TLS from its first byte
// (usually port 990), with data connections protected as under explicit TLS
// that is required.
enum TFtpTlsMode : std::uint8_t { ftpTlsOff, ftpTlsOptional, ftpTlsRequired, ftpTlsImplicit };

// What a transfer checks of the file that arrived: nothing, its size, or
// its size and, where the server offers one, a checksum.
enum TFtpVerify : std::uint8_t { ftpVerifyOff, ftpVerifySize, ftpVerifyHash };

enum TFtpShareMode : std::uint8_t {
    ftpShareCompat,
    ftpShareExclusive,
    ftpShareDenyWrite,
    ftpShareDenyRead,
    ftpShareDenyNone
};

using TFtpDisplay = std::function<void(TObject* Sender, std::string& Msg)>;
using TFtpProgress = std::function<void(TObject* Sender, std::int64_t Count, bool& Abort)>;
using TFtpCommand = std::function<void(TObject* Sender, std::string& Cmd)>;
using TFtpRequestDone = std::function<void(TObject* Sender, TFtpRequest RqType, std::uint16_t Error)>;
using TFtpReadyToTransmit = std::function<void(TObject* Sender, bool& bCancel)>;
using TFtpStateTrace = std::function<void(TObject* Sender, const std::string& Line)>;

class FtpException : public Exception {
public:
    using Exception::Exception;
};
