// A session that is not SFTP: the server ran something else on the channel
// (a shell that refuses the account, a forced command) that printed a line
// or ended before SFTP's version came. What it printed is kept, the end of
// the channel awaited for its exit status, and the login fails with both.
#include "SftpCli.h"

#include <libssh2.h>

#include <algorithm>

namespace {

// Enough of what the session printed to tell what it is.
constexpr std::size_t kSessionOutputKept = 200;

} // namespace

void TCustomSftpCli::NoteSessionOutput(const char* data, std::size_t length) {
    if (sessionOutput_.size() < kSessionOutputKept)
        sessionOutput_.append(data, std::min(length, kSessionOutputKept - sessionOutput_.size()));
}

// The channel's end is awaited for how the session ended.
void TCustomSftpCli::AwaitSessionEnd() {
    sessionEnding_ = true;
    driveAgain_ = true;
}

void TCustomSftpCli::DriveSessionEnd() {
    if (libssh2_channel_wait_closed(channel_) == LIBSSH2_ERROR_EAGAIN && !peerClosed_)
        return;
    Fail(sftpErrorSubsystem, NotSftpText());
}

std::string TCustomSftpCli::NotSftpText() const {
    std::string said;
    for (const char c : sessionOutput_.substr(0, sessionOutput_.find_first_of("\r\n"))) {
        if (said.size() >= 100)
            break;
        said.push_back(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F ? c : '?');
    }
    std::string how;
    char* signal = nullptr;
    std::size_t signalLength = 0;
    if (channel_ != nullptr &&
        libssh2_channel_get_exit_signal(channel_, &signal, &signalLength, nullptr, nullptr, nullptr,
                                        nullptr) == 0 &&
        signal != nullptr) {
        how = " with the signal " + std::string(signal, signalLength);
        libssh2_free(session_, signal);
    } else if (channel_ != nullptr && libssh2_channel_get_exit_status(channel_) != 0) {
        how = " with exit status " + std::to_string(libssh2_channel_get_exit_status(channel_));
    }
    if (said.empty())
        return "The server ended the session before SFTP started" + (how.empty() ? "" : "," + how);
    return "The server did not start SFTP: the session printed \"" + said + "\" and ended" + how;
}
