// The SFTP layer's error numbers. They lie above the socket's and the TLS
// layer's, so that one number says which layer failed.
#pragma once

#include <cstdint>

enum TSftpError : std::uint16_t {
    sftpErrorNone = 0,
    sftpErrorConnect = 12101,   // no TCP connection (the socket's own number is in SocketError)
    sftpErrorHandshake = 12102, // not SSH, or the key exchange failed
    sftpErrorHostKey = 12103,   // the host key is unknown or changed
    sftpErrorLogin = 12104,     // every way to log in was refused
    sftpErrorSubsystem = 12105, // no SFTP on the server
    sftpErrorProtocol = 12106,  // a malformed or unexpected SFTP packet
    sftpErrorServer = 12107,    // the server refused a file operation
    sftpErrorLocalFile = 12108, // the local file could not be read or written
    sftpErrorConnectionLost = 12109,
    sftpErrorTimeout = 12110,
    sftpErrorTooSlow = 12111,
    sftpErrorVerify = 12112, // the sizes do not agree
    sftpErrorAborted = 12113,
    sftpErrorBusy = 12114,          // a request was started while one runs, or out of order
    sftpErrorHostKeyRevoked = 12115 // a known_hosts file revokes the host key: it cannot be trusted
};
