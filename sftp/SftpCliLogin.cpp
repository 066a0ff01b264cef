// From a host name to a logged-in SFTP session: the connection, the SSH
// handshake, the host key (judged before anything of the user's is sent),
// the ways of logging in in turn, the channel and the SFTP version.
#include "SftpCli.h"

#include "SocketCalls.h"
#include "SocketMessages.h"
#include "SshAgent.h"
#include "SshKeyFile.h"
#include "SshKnownHostTypes.h"
#include "WinsockErrorText.h"

#include <libssh2.h>
#include <netinet/in.h>
#include <netinet/tcp.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>

// Carries a login through a chain of states, from name lookup to the SFTP version. Socket events
// lead through HandleLookup and HandleConnected to StartSession, which makes a non-blocking
// libssh2 session. From there the Drive methods repeat their library call for as long as it
// returns EAGAIN, and move state_ on when it finishes. During authentication authStep_ picks the
// way in use, NextAuthentication moves it forward, and tried_ gathers the outcomes for the final
// message. The host key must be accepted before the state becomes sftpAuthenticating.
void InstallTransport(LIBSSH2_SESSION* session);

namespace {

void InitialiseLibraryOnce() {
    // libssh2_init sets up state for the whole process and is not thread safe, so clients on
    // different threads must not run it together.
    static std::once_flag once;
    std::call_once(once, [] { libssh2_init(0); });
}

// Compares whole names between commas, so a longer name that merely contains the wanted one does
// not match. In "publickey,password" the first piece is 0 to 9 and the second starts at 10. An
// empty list gives false.
bool Allows(const std::string& methods, const char* method) {
    const std::string wanted = method;
    std::size_t start = 0;
    while (start <= methods.size()) {
        const std::size_t comma = methods.find(',', start);
        const std::size_t end = comma == std::string::npos ? methods.size() : comma;
        if (methods.compare(start, end - start, wanted) == 0)
            return true;
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return false;
}

// Text from the server goes into messages, so it is cut to 120 bytes and control characters become
// '?'. The cast keeps bytes such as 0xC3, which would be negative in a signed char and fall below
// 0x20.
std::string Printable(const std::string& text) {
    std::string out;
    for (const char c : text.substr(0, 120))
        out.push_back(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F ? c : '?');
    return out;
}

// Before 1.11 the library signs with an RSA key only the SHA-1 way, which
// OpenSSH has refused by default since 8.8: without a word on it, a refused
// RSA key looks like a key the server does not know.
#if LIBSSH2_VERSION_NUM < 0x010b00
constexpr const char* kRsaHint =
    "; an RSA key is signed with SHA-1 here, which many servers refuse; an Ed25519 or ECDSA key works";
#else
constexpr const char* kRsaHint = "";
#endif

bool IsRsaBlob(const unsigned char* blob, std::size_t length) {
    // An SSH key blob opens with its type as a string: a four-byte length, here 7, and then the
    // name, 11 bytes in all. The explicit length is needed because the literal begins with zero
    // bytes.
    static const std::string kType("\0\0\0\7ssh-rsa", 11);
    return blob != nullptr && length >= kType.size() && std::equal(kType.begin(), kType.end(), blob);
}

} // namespace

void TCustomSftpCli::StartLogin() {
    if (!BeginRequest(reqLogin, false))
        return;
    // What an earlier connection left is cleared first, so that half a packet, an old host key or
    // old login attempts cannot mix with this session.
    peerClosed_ = false;
    closeError_ = 0;
    transportDead_ = false;
    inbound_.clear();
    inboundStart_ = 0;
    greeting_.clear();
    hostKey_ = TSshHostKey{};
    tried_.clear();
    keyPassphrase_ = keyPassphraseFine;
    allowedMethods_.clear();
    version_ = TSftpVersion{};
    sessionOutput_.clear();
    notSftp_ = false;
    sessionEnding_ = false;
    framer_ = TSftpFramer{};
    outbound_.clear();
    outboundStart_ = 0;
    lastActivity_ = platform::GetTickCount();
    // The state is set before the call because HandleLookup ignores a result in any other state,
    // even one delivered from within LookupHost.
    SetState(sftpResolving);
    try {
        socket_->LookupHost(HostName);
    } catch (const std::exception& e) {
        Fail(sftpErrorConnect, std::string("Cannot look up ") + HostName + ": " + e.what());
    }
}

void TCustomSftpCli::HandleLookup(std::uint16_t error) {
    // A result that comes after the request has moved on or failed is dropped here.
    if (state_ != sftpResolving)
        return;
    if (error != 0) {
        socketError_ = error;
        Fail(sftpErrorConnect, "Host not found: " + HostName);
        return;
    }
    try {
        const std::vector<std::string>& found = socket_->GetDnsResultList();
        socket_->SetAddr(socket_->GetDnsResult());
        // The first address goes to SetAddr and the others become alternates. A single result
        // leaves none to set.
        if (found.size() > 1)
            socket_->SetAddrAlternates(std::vector<std::string>(found.begin() + 1, found.end()));
        socket_->SetProto("tcp");
        socket_->SetPort(Port);
        SetState(sftpConnecting);
        socket_->Connect();
    } catch (const std::exception& e) {
        socketError_ = socket_->GetLastError();
        Fail(sftpErrorConnect, "Cannot connect to " + HostName + ":" + Port + ": " + e.what());
    }
}

void TCustomSftpCli::HandleConnected(std::uint16_t error) {
    if (state_ != sftpConnecting)
        return;
    if (error != 0) {
        socketError_ = error;
        Fail(sftpErrorConnect, "Cannot connect to " + HostName + ":" + Port + ": " + WinsockErrorText(error));
        return;
    }
    StartSession();
}

void TCustomSftpCli::StartSession() {
    InitialiseLibraryOnce();
    // SSH's small messages (the key exchange, each request's reply) would
    // otherwise wait for the peer's delayed acknowledgement.
    const int on = 1;
    platform::setsockopt(socket_->GetSocketHandle(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // The null allocators select the C ones, which is why the keyboard answers are made with
    // malloc. The last argument comes back as *abstract in AnswerRound, which casts it to this
    // class.
    session_ = libssh2_session_init_ex(nullptr, nullptr, nullptr, this);
    if (session_ == nullptr) {
        Fail(sftpErrorHandshake, "The SSH library could not start a session");
        return;
    }
    InstallTransport(session_);
    // The host key type is settled in the key exchange, so the preference has to be set before the
    // handshake starts.
    PreferKnownHostKeys();
    serverDescriptor_ = static_cast<long>(socket_->GetSocketHandle());
    // Without this, the library calls would wait for the server inside Drive instead of returning
    // EAGAIN.
    libssh2_session_set_blocking(session_, 0);
    libssh2_session_banner_set(session_, "SSH-2.0-Cadensend");
    SetState(sftpHandshaking);
    Drive();
}

void TCustomSftpCli::DriveHandshake() {
    // Non-zero covers both "not yet" and failure. On EAGAIN the state stays as it is, so the next
    // drive makes the same call again.
    const int rc = libssh2_session_handshake(session_, static_cast<libssh2_socket_t>(serverDescriptor_));
    if (rc == LIBSSH2_ERROR_EAGAIN)
        return;
    if (rc != 0) {
        const char* banner = libssh2_session_banner_get(session_);
        const std::string said = banner != nullptr ? Printable(banner) : "";
        // rfind from position 0 tests how the text starts. A server that greets with "220 ready"
        // is reported as not speaking SSH, ahead of a closed connection or the library's own
        // error.
        if (!said.empty() && said.rfind("SSH-", 0) != 0)
            Fail(sftpErrorHandshake,
                 "The server at " + HostName + ":" + Port + " does not speak SSH (it said \"" + said + "\")");
        else if (peerClosed_)
            Fail(sftpErrorHandshake, ConnectionLostText() + StallContext().substr(DuringText().size()));
        else
            Fail(sftpErrorHandshake,
                 "The SSH handshake with " + HostName + ":" + Port + " failed: " + LibraryError());
        return;
    }
    // A false result means that CheckHostKey has already failed the request, so no second failure
    // is raised here.
    if (!CheckHostKey())
        return;
    authStep_ = authList;
    SetState(sftpAuthenticating);
}

std::vector<std::string> TCustomSftpCli::KnownHostsToRead() const {
    // Files that are configured replace the default one and are not added to it. With none
    // configured and no HOME, the list is empty.
    std::vector<std::string> files = KnownHostsFiles;
    if (files.empty()) {
        const char* home = std::getenv("HOME");
        if (home != nullptr && *home != '\0')
            files.push_back(std::string(home) + "/.ssh/known_hosts");
    }
    return files;
}

int TCustomSftpCli::PortNumber() const {
    // atoi gives 0 for text that does not start with a number, so an empty port or a service name
    // counts as 22 in the known_hosts lookup.
    const int port = std::atoi(Port.c_str());
    return port > 0 ? port : 22;
}

// The server is asked first for a key of a type the known_hosts files hold
// for it.
void TCustomSftpCli::PreferKnownHostKeys() {
    const char** algorithms = nullptr;
    const int count = libssh2_session_supported_algs(session_, LIBSSH2_METHOD_HOSTKEY, &algorithms);
    // Zero or less means no list was given. The library then keeps its own order and the handshake
    // can still go on.
    if (count <= 0)
        return;
    const std::vector<std::string> supported(algorithms, algorithms + count);
    // The array belongs to the session's allocator and is given back through libssh2_free, after
    // its names have been copied.
    libssh2_free(session_, algorithms);
    const std::string preference =
        HostKeyPreference(KnownHostKeyTypes(KnownHostsToRead(), HostName, PortNumber()), supported);
    if (!preference.empty())
        libssh2_session_method_pref(session_, LIBSSH2_METHOD_HOSTKEY, preference.c_str());
}

bool TCustomSftpCli::CheckHostKey() {
    // The judgement is kept in hostKey_ on refusal too, since the refusal text is built from it.
    hostKey_ = JudgeHostKey(session_, HostName, PortNumber(), TrustedKeys, KnownHostsToRead());
    if (hostKey_.verdict == hkTrusted) {
        Trace("! host key " + hostKey_.type + " " + hostKey_.fingerprint + " trusted by " +
              hostKey_.trustedBy);
        return true;
    }
    Fail(hostKey_.verdict == hkRevoked ? sftpErrorHostKeyRevoked : sftpErrorHostKey,
         HostKeyRefusalText(hostKey_));
    return false;
}

// Each pass works on the one step in authStep_. An EAGAIN leaves that step alone, so the next pass
// resumes the same call. A refusal notes itself in tried_, sets the following step and lets
// NextAuthentication decide whether it can be used.
void TCustomSftpCli::DriveAuthentication() {
    switch (authStep_) {
    case authList: {
        const char* list =
            libssh2_userauth_list(session_, UserName.c_str(), static_cast<unsigned>(UserName.size()));
        // A null list has three meanings, told apart in this order: the server let the user in
        // without credentials, the answer is not there yet, or the query failed.
        if (list == nullptr) {
            if (libssh2_userauth_authenticated(session_)) {
                tried_ = "no authentication (the server asked for none)";
                SetState(sftpOpeningChannel);
                return;
            }
            if (libssh2_session_last_errno(session_) == LIBSSH2_ERROR_EAGAIN)
                return;
            FailFromLibrary(sftpErrorLogin, "The login failed");
            return;
        }
        allowedMethods_ = list;
        authStep_ = authAgent;
        if (!NextAuthentication())
            return;
        break;
    }
    case authAgent:
        DriveAgent();
        break;
    case authKey: {
        // The null argument is the public key file: the library derives that key from the private
        // one.
        const int rc = libssh2_userauth_publickey_fromfile_ex(
            session_, UserName.c_str(), static_cast<unsigned>(UserName.size()), nullptr, IdentityFile.c_str(),
            Passphrase.empty() ? nullptr : Passphrase.c_str());
        if (rc == LIBSSH2_ERROR_EAGAIN)
            return;
        if (rc == 0) {
            Tried("the key file " + IdentityFile + " (accepted)");
            SetState(sftpOpeningChannel);
            return;
        }
        // The library cannot tell a wrong passphrase from a file it cannot
        // read; a sealed key that it could not open had the wrong one.
        if (rc == LIBSSH2_ERROR_FILE && KeyFileNeedsPassphrase(IdentityFile)) {
            keyPassphrase_ = keyPassphraseWrong;
            Tried("the key file " + IdentityFile + " (the passphrase is wrong)");
        } else {
            // A refusal by the server is kept apart from a key the library could not use, since
            // the first is mended on the server and the second in the local file.
            Tried("the key file " + IdentityFile +
                  (rc == LIBSSH2_ERROR_AUTHENTICATION_FAILED || rc == LIBSSH2_ERROR_PUBLICKEY_UNVERIFIED
                       ? std::string(" (refused by the server") +
                             (KeyFileIsRsa(IdentityFile) ? kRsaHint : "") + ")"
                       : " (not usable: " + LibraryError() + ")"));
        }
        authStep_ = authKeyboard;
        NextAuthentication();
        break;
    }
    case authKeyboard:
        DriveKeyboard();
        break;
    case authPassword: {
        const int rc =
            libssh2_userauth_password_ex(session_, UserName.c_str(), static_cast<unsigned>(UserName.size()),
                                         PassWord.c_str(), static_cast<unsigned>(PassWord.size()), nullptr);
        if (rc == LIBSSH2_ERROR_EAGAIN)
            return;
        if (rc == 0) {
            Tried("the password (accepted)");
            SetState(sftpOpeningChannel);
            return;
        }
        Tried("the password (refused)");
        authStep_ = authDone;
        NextAuthentication();
        break;
    }
    case authDone:
        break;
    }
}

void TCustomSftpCli::Tried(const std::string& what) {
    tried_ += (tried_.empty() ? "" : ", ") + what;
}

// Moves authStep_ to the next way that can be tried from where it stands;
// fails the login when none is left. False when it failed.
bool TCustomSftpCli::NextAuthentication() {
    // The tests run in sequence, so one call can pass over several ways. With only a password set
    // and "publickey,password" allowed, it goes from agent to key to keyboard and stops at
    // password with driveAgain_ set.
    if (authStep_ == authAgent) {
        const char* socketPath = std::getenv("SSH_AUTH_SOCK");
        if (UseAgent && socketPath != nullptr && *socketPath != '\0' && Allows(allowedMethods_, "publickey"))
            return StartAgent();
        authStep_ = authKey;
    }
    if (authStep_ == authKey) {
        // KeyFileNeedsOne stands last because it also writes to tried_ and keyPassphrase_, which
        // must not happen when the key would not be offered anyway.
        if (!IdentityFile.empty() && Allows(allowedMethods_, "publickey") && !KeyFileNeedsOne()) {
            driveAgain_ = true;
            return true;
        }
        if (!IdentityFile.empty() && !Allows(allowedMethods_, "publickey"))
            Tried("not the key file (the server takes no keys)");
        authStep_ = authKeyboard;
    }
    // OpenSSH's client order: keys, then keyboard-interactive, then password.
    if (authStep_ == authKeyboard) {
        if (!PassWord.empty() && Allows(allowedMethods_, "keyboard-interactive")) {
            // KeyboardAnswer gives the password once per attempt, so a new attempt has to clear
            // the mark and any earlier refusal.
            keyboardPasswordSent_ = false;
            keyboardRefusal_.clear();
            driveAgain_ = true;
            return true;
        }
        authStep_ = authPassword;
    }
    if (authStep_ == authPassword) {
        if (!PassWord.empty() && Allows(allowedMethods_, "password")) {
            driveAgain_ = true;
            return true;
        }
        // This note is left out when keyboard-interactive was allowed, because that attempt has
        // already left its own entry in tried_.
        if (!PassWord.empty() && !Allows(allowedMethods_, "keyboard-interactive"))
            Tried("not the password (the server takes none)");
        authStep_ = authDone;
    }
    Fail(sftpErrorLogin, RefusalText());
    return false;
}

// A sealed key without its passphrase is left out: the library would only
// fail on it, and the password may still do.
bool TCustomSftpCli::KeyFileNeedsOne() {
    if (!Passphrase.empty() || !KeyFileNeedsPassphrase(IdentityFile))
        return false;
    keyPassphrase_ = keyPassphraseMissing;
    Tried("not the key file " + IdentityFile + " (it needs a passphrase and none was given)");
    return true;
}

// A passphrase that kept the key out comes first: it is what the user can
// mend.
std::string TCustomSftpCli::RefusalText() const {
    std::string text;
    if (keyPassphrase_ == keyPassphraseMissing)
        text = "The key file " + IdentityFile + " needs a passphrase: none was given. ";
    else if (keyPassphrase_ == keyPassphraseWrong)
        text = "The passphrase of the key file " + IdentityFile + " is wrong. ";
    // An empty tried_ means that no way was even considered worth a note, so the message names
    // what was lacking instead of listing attempts.
    const std::string what = tried_.empty()
                                 ? "nothing could be tried (no password, no key file, no SSH agent)"
                                 : "tried " + tried_;
    return text + "The server refused the login of " + UserName + ": " + what +
           ". It takes: " + Printable(allowedMethods_) + ".";
}

bool TCustomSftpCli::StartAgent() {
    agent_ = std::make_unique<TSshAgent>();
    agent_->agent = libssh2_agent_init(session_);
    if (agent_->agent == nullptr || libssh2_agent_connect(agent_->agent) != 0 ||
        libssh2_agent_list_identities(agent_->agent) != 0) {
        Tried("the SSH agent (not reachable: " + LibraryError() + ")");
        agent_.reset();
        // The step has to move on before NextAuthentication is called, which would otherwise start
        // the agent again and recurse without end.
        authStep_ = authKey;
        return NextAuthentication();
    }
    // A null previous identity asks for the agent's first key. DriveAgent later passes the current
    // one to get the next.
    if (libssh2_agent_get_identity(agent_->agent, &agent_->identity, nullptr) != 0) {
        Tried("the SSH agent (no keys)");
        agent_.reset();
        authStep_ = authKey;
        return NextAuthentication();
    }
    driveAgain_ = true;
    return true;
}

void TCustomSftpCli::DriveAgent() {
    const int rc = libssh2_agent_userauth(agent_->agent, UserName.c_str(), agent_->identity);
    if (rc == LIBSSH2_ERROR_EAGAIN)
        return;
    // A lost connection or a timeout ends the login here, as offering further keys over it could
    // not succeed.
    if (peerClosed_ || rc == LIBSSH2_ERROR_TIMEOUT) {
        agent_.reset();
        Fail(peerClosed_ ? sftpErrorConnectionLost : sftpErrorTimeout,
             peerClosed_ ? ConnectionLostText()
                         : "Timeout: no answer during the login with the SSH agent's key");
        return;
    }
    // Counted after the EAGAIN return, so a key that takes several passes still counts once.
    ++agent_->offered;
    if (rc != 0 && IsRsaBlob(agent_->identity->blob, agent_->identity->blob_len))
        agent_->rsaRefused = true;
    if (rc == 0) {
        Tried("the SSH agent (accepted)");
        agent_.reset();
        SetState(sftpOpeningChannel);
        return;
    }
    libssh2_agent_publickey* previous = agent_->identity;
    // The next key is tried on a later pass with the step still authAgent. When none follows, the
    // whole agent gets a single entry in tried_.
    if (libssh2_agent_get_identity(agent_->agent, &agent_->identity, previous) == 0) {
        driveAgain_ = true;
        return;
    }
    Tried("the SSH agent with " + std::to_string(agent_->offered) +
          (agent_->offered == 1 ? " key" : " keys") + " (refused" + (agent_->rsaRefused ? kRsaHint : "") +
          ")");
    agent_.reset();
    authStep_ = authKey;
    NextAuthentication();
}

void TCustomSftpCli::DriveChannelOpen() {
    channel_ = libssh2_channel_open_session(session_);
    // A null channel is a failure only if the last error is something other than EAGAIN. Otherwise
    // the state stays and the open is repeated.
    if (channel_ == nullptr) {
        if (libssh2_session_last_errno(session_) != LIBSSH2_ERROR_EAGAIN)
            FailFromLibrary(sftpErrorSubsystem, "The server opened no channel");
        return;
    }
    // Error output from the server's side is discarded, since unread extended data would use up
    // the channel's receive window.
    libssh2_channel_handle_extended_data2(channel_, LIBSSH2_CHANNEL_EXTENDED_DATA_IGNORE);
    SetState(sftpStartingSubsystem);
}

void TCustomSftpCli::DriveSubsystem() {
    const int rc = libssh2_channel_subsystem(channel_, "sftp");
    if (rc == LIBSSH2_ERROR_EAGAIN)
        return;
    if (rc != 0) {
        FailFromLibrary(sftpErrorSubsystem, "The server offers no SFTP");
        return;
    }
    // The version exchange has to come before any other SFTP packet. Its answer goes to
    // VersionArrived, where the login request ends.
    SendPacket(SftpInit());
    SetState(sftpAwaitingVersion);
}

void TCustomSftpCli::VersionArrived(const std::string& packet) {
    if (!ParseSftpVersion(packet, version_)) {
        Fail(sftpErrorProtocol, "The server's SFTP greeting is malformed");
        return;
    }
    if (version_.version < 3) {
        Fail(sftpErrorProtocol,
             "The server speaks SFTP version " + std::to_string(version_.version) + "; version 3 is needed");
        return;
    }
    Trace("! SFTP version " + std::to_string(version_.version) +
          (OffersPosixRename() ? ", posix-rename@openssh.com" : ""));
    Succeed();
}

void TCustomSftpCli::FailFromLibrary(std::uint16_t error, const std::string& what) {
    // A closed connection is reported first, because the library's error would then be only a
    // consequence of it.
    if (peerClosed_) {
        Fail(sftpErrorConnectionLost, ConnectionLostText());
        return;
    }
    const std::string detail = LibraryError();
    Fail(error, detail.empty() ? what : what + ": " + detail);
}
