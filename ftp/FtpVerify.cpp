// Whether the file that arrived is the file: a download against the size
// the server gave before it, an upload by asking the server what it stored
// (its size, and a checksum where it offers one).
#include "FtpCli.h"

#include <cctype>

namespace {

bool IsHexDigit(char c) {
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

std::string Lower(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The first blank-separated word of hexadecimal digits of the given length
// after the reply code; CRC-32 may come without its leading zeros.
std::string HexWordOf(const std::string& reply, std::size_t length, bool shortAllowed) {
    std::size_t pos = reply.find(' ');
    while (pos != std::string::npos && pos < reply.size()) {
        const std::size_t start = reply.find_first_not_of(' ', pos);
        if (start == std::string::npos)
            break;
        std::size_t end = reply.find(' ', start);
        if (end == std::string::npos)
            end = reply.size();
        const std::string word = reply.substr(start, end - start);
        bool hex = !word.empty();
        for (char c : word)
            hex = hex && IsHexDigit(c);
        if (hex && (word.size() == length || (shortAllowed && word.size() < length)))
            return std::string(length - word.size(), '0') + Lower(word);
        pos = end;
    }
    return {};
}

std::size_t HexLength(TFtpHashAlgorithm algorithm) {
    switch (algorithm) {
    case TFtpHashAlgorithm::Sha256:
        return 64;
    case TFtpHashAlgorithm::Sha1:
        return 40;
    case TFtpHashAlgorithm::Md5:
        return 32;
    case TFtpHashAlgorithm::Crc32:
        return 8;
    case TFtpHashAlgorithm::None:
        break;
    }
    return 0;
}

const char* XCommandOf(TFtpHashAlgorithm algorithm) {
    switch (algorithm) {
    case TFtpHashAlgorithm::Sha256:
        return "XSHA256";
    case TFtpHashAlgorithm::Sha1:
        return "XSHA1";
    case TFtpHashAlgorithm::Md5:
        return "XMD5";
    case TFtpHashAlgorithm::Crc32:
        return "XCRC";
    case TFtpHashAlgorithm::None:
        break;
    }
    return "";
}

} // namespace

// ---- Downloads ----

// At RETR: the size of a SIZE for this very file, since which nothing else
// was transferred and the directory has not changed.
void TCustomFtpCli::ExpectDownloadSize() {
    const std::int64_t known = KnownSizeName == HostFileName ? KnownSize : -1;
    KnownSize = -1;
    Verification.clear();
    if (Verify == ftpVerifyOff || TransferVerb != "RETR" || TypeLetter != 'I')
        return;
    Verification = "not verified: the server gave no size";
    if (known >= RestartOffset)
        Transfer.ExpectedBytes = known - RestartOffset;
}

// "150 Opening BINARY mode data connection for f (100000 bytes)." speaks of
// this transfer; it wins over an earlier SIZE. After REST servers differ in
// what they count, so it is not used then.
void TCustomFtpCli::TakeAnnouncedSize() {
    if (Verify == ftpVerifyOff || TransferVerb != "RETR" || TypeLetter != 'I' || RestartOffset > 0)
        return;
    const std::size_t bytes = LastReply.rfind(" bytes)");
    if (bytes == std::string::npos)
        return;
    const std::size_t open = LastReply.rfind('(', bytes);
    if (open == std::string::npos || open + 1 == bytes)
        return;
    std::int64_t announced = 0;
    if (ParseNumber(LastReply, open + 1, announced) != bytes || announced < 0)
        return;
    Transfer.ExpectedBytes = announced;
}

// More than the server said: the file is not the one announced, and
// whatever comes is not written. The data connection is reset at once.
bool TCustomFtpCli::DownloadOverrun() {
    if (Transfer.ExpectedBytes < 0 || Transfer.TransferredBytes <= Transfer.ExpectedBytes)
        return false;
    const std::string fault = "Transfer overrun: " + std::to_string(Transfer.TransferredBytes) +
                              " bytes received, " + std::to_string(Transfer.ExpectedBytes) + " expected";
    if (Transfer.TransferFault.empty())
        Transfer.TransferFault = fault;
    NoteFailure("426 " + Transfer.TransferFault);
    FireDisplay("! " + fault);
    CloseTransferSocket();
    return true;
}

// Both ends said the transfer is over: it is complete only with every byte.
void TCustomFtpCli::CheckDownloadComplete() {
    if (!Transfer.TransferFault.empty() || Transfer.DataCloseCode != 0 || Verification.empty())
        return;
    if (Transfer.ExpectedBytes < 0) {
        FireDisplay("! Not verified: the server gave no size");
        return;
    }
    // Data that all arrived before the go-ahead named the size was not
    // weighed as it came.
    if (Transfer.TransferredBytes > Transfer.ExpectedBytes) {
        Transfer.TransferFault = "Transfer overrun: " + std::to_string(Transfer.TransferredBytes) +
                                 " bytes received, " + std::to_string(Transfer.ExpectedBytes) + " expected";
        FireDisplay("! " + Transfer.TransferFault);
        return;
    }
    if (Transfer.TransferredBytes < Transfer.ExpectedBytes) {
        Transfer.TransferFault = "Transfer incomplete: " + std::to_string(Transfer.TransferredBytes) +
                                 " of " + std::to_string(Transfer.ExpectedBytes) + " bytes received";
        FireDisplay("! " + Transfer.TransferFault);
        return;
    }
    Verification = "verified by size";
    FireDisplay("! Verified by size: " + std::to_string(Transfer.ExpectedBytes + RestartOffset) + " bytes");
}

// ---- Uploads ----

// The strongest checksum the server offers, SHA-256 first; the choice is
// made before the first block goes out, since the blocks are hashed as they
// are sent. A resumed or appended upload sends only part of the file: no
// checksum then.
void TCustomFtpCli::ChooseUploadHash() {
    UploadCheck = TUploadCheck{};
    Verification.clear();
    if (Verify != ftpVerifyHash || AppendMode || RestartOffset > 0 || TypeLetter != 'I')
        return;
    struct TChoice {
        TFtpHashAlgorithm algorithm;
        bool offeredByHash;
        bool offeredByX;
    };
    const TChoice choices[] = {
        {TFtpHashAlgorithm::Sha256, Features.HashOffers("SHA-256"), Features.XSha256()},
        {TFtpHashAlgorithm::Sha1, Features.HashOffers("SHA-1"), Features.XSha1()},
        {TFtpHashAlgorithm::Md5, Features.HashOffers("MD5"), Features.XMd5()},
        {TFtpHashAlgorithm::Crc32, Features.HashOffers("CRC32"), Features.XCrc()},
    };
    for (const TChoice& choice : choices) {
        if (!choice.offeredByHash && !choice.offeredByX)
            continue;
        UploadCheck.Algorithm = choice.algorithm;
        UploadCheck.HashCommand = choice.offeredByHash;
        UploadCheck.HashReady =
            !choice.offeredByHash || Features.HashSelected() == HashAlgorithmName(choice.algorithm);
        return;
    }
}

// The upload ended well: what the server's file must now be.
void TCustomFtpCli::PrepareUploadCheck() {
    UploadCheck.Digest = UploadDigest.FinishHex();
    // Only a high-level request has the steps that ask the server.
    if (Verify == ftpVerifyOff || AppendMode || TypeLetter != 'I' || !SequenceActive)
        return;
    UploadCheck.Due = true;
    UploadCheck.Name = ActiveStep == ftpStepStorTemp ? AtomicTempName() : HostFileName;
    UploadCheck.Bytes = RestartOffset + Transfer.TransferredBytes;
    if (UploadCheck.Digest.empty())
        UploadCheck.Algorithm = TFtpHashAlgorithm::None;
    Verification = "not verified: the server offers no SIZE";
}

// A check that found nothing wrong, or could not be made. Once the last of
// them has passed, the upload counts as whole; a check that failed leaves
// the count where the stack or the size put it.
void TCustomFtpCli::PassUploadCheck(bool last) {
    if (last) {
        ReportUploadDelivered();
        if (RequestFinished)
            return; // given up by the handler of that progress
    }
    EndStep(0);
}

void TCustomFtpCli::FailVerification(const std::string& text) {
    FireDisplay("! " + text.substr(4));
    UploadCheck.Due = false;
    ReplyCode = 426;
    FailStep(426, text);
}

void TCustomFtpCli::SendVerifySize() {
    RequireReadyAndConnected();
    CheckCommandText(UploadCheck.Name, "HostFileName");
    ActiveStep = ftpStepVerifySize;
    StartLenientCommand(ftpRqSize, "SIZE " + UploadCheck.Name, &TCustomFtpCli::VerifySizeDone);
}

void TCustomFtpCli::VerifySizeDone() {
    std::int64_t code = 0;
    const std::size_t start = SkipBlanks(LastReply, ParseNumber(LastReply, 0, code));
    std::int64_t stored = -1;
    ParseNumber(LastReply, start, stored);
    const bool number =
        start < LastReply.size() && std::isdigit(static_cast<unsigned char>(LastReply[start]));
    if (ReplyCode != 213 || !number) {
        FireDisplay("! Not verified by size: the server gave none");
        PassUploadCheck(UploadCheck.Algorithm == TFtpHashAlgorithm::None);
        return;
    }
    const std::int64_t sent = UploadCheck.Bytes;
    if (stored < sent) {
        ReportUploadHeld(stored);
        FailVerification("426 Upload incomplete: the server has " + std::to_string(stored) + " of " +
                         std::to_string(sent) + " bytes");
        return;
    }
    if (stored > sent) {
        FailVerification("426 Upload size mismatch: the server has " + std::to_string(stored) + " bytes, " +
                         std::to_string(sent) + " were sent");
        return;
    }
    Verification = "verified by size";
    FireDisplay("! Verified by size: " + std::to_string(stored) + " bytes");
    PassUploadCheck(UploadCheck.Algorithm == TFtpHashAlgorithm::None);
}

void TCustomFtpCli::SendOptsHash() {
    RequireReadyAndConnected();
    ActiveStep = ftpStepOptsHash;
    StartLenientCommand(ftpRqOpts, std::string("OPTS HASH ") + HashAlgorithmName(UploadCheck.Algorithm),
                        &TCustomFtpCli::OptsHashDone);
}

void TCustomFtpCli::OptsHashDone() {
    UploadCheck.HashReady = ReplyCode == 200;
    if (!UploadCheck.HashReady)
        FireDisplay(std::string("! Not verified by ") + HashAlgorithmName(UploadCheck.Algorithm) +
                    ": the server will not select it");
    PassUploadCheck(!UploadCheck.HashReady);
}

void TCustomFtpCli::SendVerifyHash() {
    RequireReadyAndConnected();
    CheckCommandText(UploadCheck.Name, "HostFileName");
    ActiveStep = ftpStepVerifyHash;
    const std::string verb = UploadCheck.HashCommand ? "HASH" : XCommandOf(UploadCheck.Algorithm);
    StartLenientCommand(ftpRqHash, verb + " " + UploadCheck.Name, &TCustomFtpCli::VerifyHashDone);
}

void TCustomFtpCli::VerifyHashDone() {
    const std::string name = HashAlgorithmName(UploadCheck.Algorithm);
    const std::string stored = ReplyCode >= 200 && ReplyCode < 300
                                   ? HexWordOf(LastReply, HexLength(UploadCheck.Algorithm),
                                               UploadCheck.Algorithm == TFtpHashAlgorithm::Crc32)
                                   : std::string();
    if (stored.empty()) {
        FireDisplay("! Not verified by " + name + ": the server gave none");
        PassUploadCheck(true);
        return;
    }
    if (stored != UploadCheck.Digest) {
        FireDisplay("! " + name + " sent " + UploadCheck.Digest + ", on the server " + stored);
        FailVerification("426 Upload damaged: the server's " + name + " differs from the file sent");
        return;
    }
    Verification = "verified by " + name;
    FireDisplay("! Verified by " + name + ": " + stored);
    PassUploadCheck(true);
}
