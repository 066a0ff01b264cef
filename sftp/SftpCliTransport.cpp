// The bytes between the SSH library and the socket. libssh2 never sees the
// descriptor: its send callback hands bytes to the socket's send chain, its
// receive callback takes what the socket's data notifications collected,
// and says "again later" when nothing is there. Every notification drives
// the state machine once more.
#include "SftpCli.h"

#include "SocketCalls.h"
#include "SocketMessages.h"
#include "WinsockErrorText.h"

#include <libssh2.h>

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>

namespace {

constexpr int kReceiveChunk = 65536;
// Enough of a server's first words to tell what it speaks.
constexpr std::size_t kGreetingKept = 200;

// The library also talks to the SSH agent through these, on the agent's own
// (blocking) descriptor: only the server's connection goes through the
// socket. An agent that does not answer within the client's limit fails the
// call instead of holding the thread.
bool AgentReady(int descriptor, short events, long timeoutMs) {
    pollfd entry{descriptor, events, 0};
    for (;;) {
        const int ready = ::poll(&entry, 1, static_cast<int>(timeoutMs));
        if (ready >= 0 || errno != EINTR)
            return ready > 0;
    }
}

LIBSSH2_SEND_FUNC(SendThroughSocket) {
    auto* client = static_cast<TCustomSftpCli*>(*abstract);
    if (!client->IsServerConnection(socket)) {
        if (!AgentReady(socket, POLLOUT, client->AgentTimeoutMs))
            return -ETIMEDOUT;
        const ssize_t sent = ::send(socket, buffer, length, flags | MSG_NOSIGNAL | MSG_DONTWAIT);
        return sent < 0 ? -errno : sent;
    }
    return client->TransportSend(buffer, length);
}

LIBSSH2_RECV_FUNC(ReceiveFromSocket) {
    auto* client = static_cast<TCustomSftpCli*>(*abstract);
    if (!client->IsServerConnection(socket)) {
        if (!AgentReady(socket, POLLIN, client->AgentTimeoutMs))
            return -ETIMEDOUT;
        const ssize_t got = ::recv(socket, buffer, length, flags | MSG_DONTWAIT);
        return got < 0 ? -errno : got;
    }
    return client->TransportReceive(buffer, length);
}

} // namespace

void InstallTransport(LIBSSH2_SESSION* session) {
    libssh2_session_callback_set(session, LIBSSH2_CALLBACK_SEND, reinterpret_cast<void*>(&SendThroughSocket));
    libssh2_session_callback_set(session, LIBSSH2_CALLBACK_RECV, reinterpret_cast<void*>(&ReceiveFromSocket));
}

bool TCustomSftpCli::IsServerConnection(int descriptor) const {
    return descriptor == static_cast<int>(serverDescriptor_);
}

long TCustomSftpCli::TransportSend(const void* data, std::size_t length) {
    if (transportDead_ || socket_->GetState() != wsConnected)
        return -EPIPE;
    socket_->Send(data, static_cast<int>(length));
    return static_cast<long>(length);
}

long TCustomSftpCli::TransportReceive(void* buffer, std::size_t length) {
    if (transportDead_)
        return -ECONNRESET;
    const std::size_t waiting = inbound_.size() - inboundStart_;
    if (waiting == 0) {
        if (!peerClosed_)
            return -EAGAIN;
        return closeError_ != 0 ? -ECONNRESET : 0;
    }
    const std::size_t taken = std::min(waiting, length);
    std::memcpy(buffer, inbound_.data() + inboundStart_, taken);
    inboundStart_ += taken;
    if (inboundStart_ == inbound_.size()) {
        inbound_.clear();
        inboundStart_ = 0;
    }
    return static_cast<long>(taken);
}

void TCustomSftpCli::HandleSocketData(std::uint16_t) {
    char chunk[kReceiveChunk];
    for (;;) {
        const int got = socket_->Receive(chunk, sizeof chunk);
        if (got > 0) {
            if (inboundStart_ > 0 && inboundStart_ * 2 > inbound_.size()) {
                inbound_.erase(0, inboundStart_);
                inboundStart_ = 0;
            }
            inbound_.append(chunk, static_cast<std::size_t>(got));
            if (state_ == sftpHandshaking && greeting_.size() < kGreetingKept)
                greeting_.append(chunk, std::min<std::size_t>(static_cast<std::size_t>(got),
                                                              kGreetingKept - greeting_.size()));
            lastActivity_ = platform::GetTickCount();
            continue;
        }
        if (got == 0)
            peerClosed_ = true;
        else if (socket_->GetLastError() != platform::WSAEWOULDBLOCK) {
            peerClosed_ = true;
            closeError_ = static_cast<std::uint16_t>(socket_->GetLastError());
        }
        break;
    }
    Drive();
}

void TCustomSftpCli::HandleSocketSent(std::uint16_t) {
    lastActivity_ = platform::GetTickCount();
    Drive();
}

void TCustomSftpCli::HandleSocketClosed(std::uint16_t error) {
    peerClosed_ = true;
    if (error != 0 && closeError_ == 0)
        closeError_ = error;
    // A send that meets a reset connection reports it from inside the SSH
    // library's call: the session may only end once that call has returned.
    if (inDrive_) {
        closeDeferred_ = true;
        driveAgain_ = true;
        return;
    }
    if (state_ == sftpIdle || state_ == sftpResolving || state_ == sftpDisconnecting)
        return;
    // What arrived before the end is still the server's to say.
    Drive();
    if (state_ == sftpIdle)
        return;
    if (requestRunning_)
        Fail(sftpErrorConnectionLost, ConnectionLostText());
    else
        EndSession(true);
}

void TCustomSftpCli::Drive() {
    if (inDrive_) {
        driveAgain_ = true;
        return;
    }
    inDrive_ = true;
    do {
        driveAgain_ = false;
        switch (state_) {
        case sftpIdle:
        case sftpResolving:
        case sftpConnecting:
        case sftpDisconnecting:
            break;
        case sftpHandshaking:
            DriveHandshake();
            break;
        case sftpAuthenticating:
            DriveAuthentication();
            break;
        case sftpOpeningChannel:
            DriveChannelOpen();
            break;
        case sftpStartingSubsystem:
            DriveSubsystem();
            break;
        default:
            DriveChannel();
            break;
        }
    } while (driveAgain_ && state_ != sftpIdle);
    inDrive_ = false;
    if (closeDeferred_) {
        closeDeferred_ = false;
        HandleSocketClosed(closeError_);
    }
}

std::string TCustomSftpCli::LibraryError() const {
    if (session_ == nullptr)
        return "";
    char* message = nullptr;
    int length = 0;
    libssh2_session_last_error(session_, &message, &length, 0);
    return message != nullptr ? std::string(message, static_cast<std::size_t>(length)) : "";
}

std::string TCustomSftpCli::DuringText() const {
    switch (state_) {
    case sftpHandshaking:
        return " during the SSH handshake";
    case sftpAuthenticating:
        return " during the login";
    case sftpOpeningChannel:
    case sftpStartingSubsystem:
    case sftpAwaitingVersion:
        return " while SFTP was starting";
    case sftpWriting:
    case sftpReading:
        return " in the middle of the file (" + std::to_string(byteCount_) + " bytes moved)";
    default:
        return "";
    }
}

// Where a request stood when it was given up, and for a handshake what the
// server said instead of SSH's version line.
std::string TCustomSftpCli::StallContext() const {
    std::string context = DuringText();
    if (state_ != sftpHandshaking || greeting_.rfind("SSH-", 0) == 0 ||
        greeting_.find("\nSSH-") != std::string::npos)
        return context;
    if (greeting_.empty())
        return context + " (the server sent nothing)";
    std::string said;
    for (const char c : greeting_.substr(0, greeting_.find_first_of("\r\n")))
        said.push_back(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F ? c : '?');
    return context + " (the server does not speak SSH: it said \"" + said.substr(0, 80) + "\")";
}

std::string TCustomSftpCli::ConnectionLostText() const {
    if (closeError_ != 0)
        return "The connection to the server broke" + DuringText() + ": " + WinsockErrorText(closeError_) +
               " (error #" + std::to_string(closeError_) + ")";
    return "The server closed the connection" + DuringText();
}
