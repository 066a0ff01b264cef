// How an upload's bytes reach the data connection. Where nothing on the way
// needs to see them (no TLS on the data connection, binary mode), they go
// from the file to the socket inside the system (sendfile) and never pass
// through this process; otherwise each block is read into SendBlock and
// sent. Both move one block per OnDataSent and count it when it is handed
// over, so progress, the low-speed rule and the end of the file are judged
// alike. A checksum of the upload reads the same block beside sendfile (a
// copy, no send), which costs less than reading it to send it.
#include "FtpCli.h"
#include "SocketCalls.h"

#include <algorithm>
#include <cerrno>
#include <unistd.h>

namespace {

// sendfile refuses these files at its first call; reading them still works.
bool ReadableOtherwise(int error) {
    return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP;
}

} // namespace

void TCustomFtpCli::ChooseUploadSource() {
    UploadStart = LocalFileStream->Position();
    UploadOffset = UploadStart;
    // The size decides where sendfile stops; a file whose size says nothing
    // of its content (those of /proc say 0) is read to its end instead.
    UploadFromFile = !ProtP && GetBinary() && UploadStart >= 0 && LocalFileStream->OpenedSize() > UploadStart;
}

// Bytes handed over (counted in Transfer.TransferredBytes), 0 at the end of
// the file, -1 when it could not be read (errno says why).
std::int64_t TCustomFtpCli::SendNextPiece() {
    const std::int64_t n = UploadFromFile ? SendPieceFromFile() : SendPieceRead();
    if (n > 0)
        Transfer.TransferredBytes += n;
    return n;
}

std::int64_t TCustomFtpCli::SendPieceRead() {
    const std::int64_t n = LocalFileStream->Read(SendBlock, kFtpSendBlockSize);
    if (n > 0) {
        UploadDigest.Update(SendBlock, static_cast<std::size_t>(n));
        TransferSocket->Send(SendBlock, static_cast<int>(n));
    }
    return n;
}

// The file as it was opened is sent; one that grew or shrank meanwhile is
// caught at its end by ChangedSinceOpen, as on the reading path.
std::int64_t TCustomFtpCli::SendPieceFromFile() {
    if (const int fault = TransferSocket->FileSendFault(); fault != 0) {
        errno = fault;
        return -1;
    }
    const std::int64_t left = LocalFileStream->OpenedSize() - UploadOffset;
    if (left <= 0)
        return 0;
    const int count = static_cast<int>(std::min<std::int64_t>(left, kFtpSendBlockSize));
    if (UploadDigest.Algorithm() != TFtpHashAlgorithm::None && !HashPiece(count))
        return -1;
    const int fd = LocalFileStream->Descriptor();
    if (TransferSocket->SendFile(fd, UploadOffset, count) >= 0 ||
        TransferSocket->GetLastError() != platform::WSAEDISCON) {
        UploadOffset += count;
        return count;
    }
    const int fault = TransferSocket->FileSendFault();
    if (UploadOffset == UploadStart && ReadableOtherwise(fault)) {
        UploadFromFile = false;
        UploadDigest.Start(UploadDigest.Algorithm()); // the piece hashed above goes again
        return SendPieceRead();
    }
    errno = fault;
    return -1;
}

bool TCustomFtpCli::HashPiece(int count) {
    const int fd = LocalFileStream->Descriptor();
    std::int64_t done = 0;
    while (done < count) {
        const ssize_t got = ::pread(fd, SendBlock + done, static_cast<std::size_t>(count - done),
                                    static_cast<off_t>(UploadOffset + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            break;
        done += got;
    }
    UploadDigest.Update(SendBlock, static_cast<std::size_t>(done));
    return true;
}
