// The FTP client's enumerations, event types and exception.
#pragma once

#include "Component.h"
#include "WSocket.h"

#include <cstdint>
#include <functional>
#include <string>

enum TFtpClientState : std::uint8_t {
    ftpLinkDropped,
    ftpIdle,
    ftpBetweenSteps,
    ftpResolvingHost,
    ftpGreeted,
    ftpAborting,
    ftpAwaitingGreeting,
    ftpAwaitingReply
};

enum TFtpRequest : std::uint8_t {
    ftpRqNone = 0,
    ftpRqConnect = 1,
    ftpRqUser = 2,
    ftpRqPass = 3,
    ftpRqCwd = 4,
    ftpRqLogin = 5,
    ftpRqDownloadSession = 6,
    ftpRqList = 7,
    ftpRqNameList = 8,
    ftpRqPort = 9,
    ftpRqFetch = 10,
    ftpRqListSession = 11,
    ftpRqNameListSession = 12,
    ftpRqSystSession = 13,
    ftpRqSyst = 14,
    ftpRqQuit = 15,
    ftpRqSize = 16,
    ftpRqStore = 17,
    ftpRqAppend = 18,
    ftpRqMkd = 21,
    ftpRqRmd = 22,
    ftpRqRenameSession = 23,
    ftpRqDele = 24,
    ftpRqRename = 25,
    ftpRqRnto = 26,
    ftpRqRnfr = 27,
    ftpRqDeleSession = 28,
    ftpRqMkdSession = 29,
    ftpRqRmdSession = 30,
    ftpRqPwd = 31,
    ftpRqRawLine = 32,
    ftpRqCdup = 33,
    ftpRqRawLineSession = 34,
    ftpRqUploadSession = 35,
    ftpRqType = 36,
    ftpRqRest = 37,
    ftpRqRestFetch = 38,
    ftpRqResumeSession = 39,
    ftpRqEpsv = 40,
    ftpRqPasv = 41,
    ftpRqAuth = 42,
    ftpRqPbsz = 43,
    ftpRqProt = 44,
    ftpRqFeat = 45,
    ftpRqOpts = 46,
    ftpRqHash = 47
};

enum TFtpStep : std::uint8_t {
    ftpStepNone = 0,
    ftpStepConnect = 1,
    ftpStepUser = 2,
    ftpStepPass = 3,
    ftpStepCwd = 4,
    ftpStepSize = 5,
    ftpStepMkd = 6,
    ftpStepRmd = 7,
    ftpStepRnfr = 8,
    ftpStepRnto = 9,
    ftpStepRetr = 10,
    ftpStepList = 11,
    ftpStepQuit = 12,
    ftpStepSyst = 13,
    ftpStepDele = 14,
    ftpStepPwd = 15,
    ftpStepQuote = 16,
    ftpStepStor = 17,
    ftpStepType = 18,
    ftpStepRest = 19,
    ftpStepCdup = 20,
    ftpStepNlst = 21,
    ftpStepAppe = 22,
    ftpStepPort = 23,
    // Passive data connections (RFC 2428, RFC 959): the client connects.
    ftpStepEpsv = 24,
    ftpStepPasv = 25,
    // Explicit FTP over TLS (RFC 4217).
    ftpStepAuth = 26,
    ftpStepPbsz = 27,
    ftpStepProt = 28,
    // An upload published whole: STOR under a temporary name, then RNFR and
    // RNTO to the real one (DELE of the real one and the rename again when
    // the server will not replace it), DELE of the temporary file when the
    // upload fails.
    ftpStepStorTemp = 29,
    ftpStepDeleTarget = 30,
    ftpStepRnfrTemp = 31,
    ftpStepRntoTarget = 32,
    ftpStepDeleTemp = 33,
    // After the login: what the server offers (RFC 2389), and UTF-8 names
    // where it offers them.
    ftpStepFeat = 34,
    ftpStepOptsUtf8 = 35,
    // After an upload: the size the server stored, then its checksum.
    ftpStepVerifySize = 36,
    ftpStepOptsHash = 37,
    ftpStepVerifyHash = 38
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

class FtpException : public Exception {
public:
    using Exception::Exception;
};
