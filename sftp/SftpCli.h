// TCustomSftpCli: the asynchronous SFTP client. libssh2 does the SSH side
// (key exchange, encryption, authentication, the channel) on bytes that this
// class carries to and from a TWSocket, so that it never touches the
// descriptor and everything runs on the thread's message loop as FTP does;
// the SFTP protocol on the channel is this class's own. Every request
// checks its preconditions, starts and returns; the socket's events drive it
// on, one handler per state, until it is back in sftpReady (or sftpIdle
// without a session) with RequestError 0 or the number and text of what
// failed.
#pragma once

#include "LocalFile.h"
#include "SftpErrors.h"
#include "SftpPackets.h"
#include "SshHostKey.h"
#include "SshKeyboardPrompts.h"
#include "WSocket.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

typedef struct _LIBSSH2_SESSION LIBSSH2_SESSION;
typedef struct _LIBSSH2_CHANNEL LIBSSH2_CHANNEL;
struct TSshAgent;

// What kept the key file out of the last login, when its passphrase did.
enum TKeyPassphrase : std::uint8_t { keyPassphraseFine, keyPassphraseMissing, keyPassphraseWrong };

enum TSftpState : std::uint8_t {
    sftpIdle,
    sftpResolving,
    sftpConnecting,
    sftpHandshaking,
    sftpAuthenticating,
    sftpOpeningChannel,
    sftpStartingSubsystem,
    sftpAwaitingVersion,
    sftpReady,
    sftpStatting,
    sftpOpening,
    sftpWriting,
    sftpReading,
    sftpClosingHandle,
    sftpCheckingUpload,
    sftpRemovingTarget,
    sftpRenaming,
    sftpRemovingPart,
    sftpMakingDir,
    sftpCheckingDir,
    sftpOpeningDir,
    sftpReadingDir,
    sftpClosingDir,
    sftpRemoving,
    sftpCheckingSource,
    sftpDisconnecting
};

const char* SftpStateName(TSftpState state);

using TSftpDisplay = std::function<void(TObject* Sender, const std::string& line)>;
using TSftpNotify = std::function<void(TObject* Sender)>;

// The part of an upload's target name that the upload is written under
// first.
inline constexpr const char* kSftpPartSuffix = ".cadensend-part";
constexpr std::uint32_t kSftpWriteSize = 32768;
constexpr std::uint32_t kSftpReadSize = 32768;
// A listing reads no more names than this, whatever the server has.
constexpr std::size_t kSftpMostNamesRead = 1000000;

class TCustomSftpCli : public TComponent {
public:
    explicit TCustomSftpCli(TComponent* owner);
    ~TCustomSftpCli() override;

    // Connects, checks the host key, logs in and starts SFTP.
    void StartLogin();
    // Checks that HostDirName is a folder; the file names are taken inside it.
    void StartChangeDir();
    // The size of HostFileName into GetRemoteSize().
    void StartSize();
    void StartStore();
    void StartFetch();
    // Makes the folder HostFileName names (within HostDirName, or a full
    // path); one that is there already counts as made.
    void StartMakeDir();
    // The entries of the folder HostDirName into GetListing(): those
    // ListFilter keeps (all without one), at most MostListed; "." and ".."
    // never.
    void StartList();
    // Removes the file HostFileName.
    void StartRemove();
    // RenameFromName to HostFileName, over a file of that name.
    void StartRename();
    void StartLogout();
    // Ends whatever runs at once: the connection is cut, a download's new
    // file removed. RequestError becomes sftpErrorAborted (or `error`).
    void Abort(std::uint16_t error = sftpErrorAborted, const std::string& text = "");
    // As Abort, except that an atomic upload's temporary file is first
    // removed from the server when the connection still works.
    void Abandon();

    // Settings
    std::string HostName;
    std::string Port = "22";
    std::string UserName;
    std::string PassWord;
    std::string IdentityFile; // a private key file (OpenSSH format)
    std::string Passphrase;   // the key file's passphrase, if any
    bool UseAgent = true;     // the agent at SSH_AUTH_SOCK, when set
    // How long the SSH agent may take over one answer; it is a local socket
    // the library reads itself, holding the thread meanwhile.
    long AgentTimeoutMs = 15000;
    std::vector<std::string> KnownHostsFiles; // empty: ~/.ssh/known_hosts
    std::vector<std::string> TrustedKeys;     // fingerprints trusted for this host
    std::string HostDirName;
    std::string HostFileName;
    std::string LocalFileName;
    bool AtomicUpload = false;
    bool VerifySize = true;
    std::string RenameFromName;
    std::function<bool(const std::string& name)> ListFilter;
    std::size_t MostListed = 100000;

    TSftpDisplay OnDisplay;    // the trace: states and steps, never a secret
    TSftpNotify OnProgress;    // after each block of the file
    TSftpNotify OnRequestDone; // a request has ended (from the loop)

    // State
    TSftpState GetState() const { return state_; }
    bool Busy() const;
    bool Connected() const { return session_ != nullptr && state_ != sftpIdle; }
    std::uint16_t GetRequestError() const { return requestError_; }
    const std::string& GetErrorMessage() const { return errorMessage_; }
    std::int32_t GetSocketError() const { return socketError_; }
    const TSshHostKey& GetHostKey() const { return hostKey_; }
    std::int64_t GetRemoteSize() const { return remoteSize_; }
    std::int64_t GetByteCount() const { return byteCount_; }
    std::int64_t GetTotalSize() const { return totalSize_; }
    const std::string& GetVerification() const { return verification_; }
    const std::vector<TSftpName>& GetListing() const { return listing_; }
    // The last listing stopped before the folder's end (MostListed kept, or
    // kSftpMostNamesRead read).
    bool ListingCut() const { return listingCut_; }
    bool OffersPosixRename() const { return version_.Offers("posix-rename@openssh.com", "1"); }
    // The ways of logging in tried by the last login, as a sentence's part.
    const std::string& TriedMethods() const { return tried_; }
    TKeyPassphrase KeyPassphrase() const { return keyPassphrase_; }
    // Milliseconds tick of the last bytes from the server or the last send
    // taken by the socket; for time-outs.
    std::uint32_t LastActivity() const { return lastActivity_; }
    // Bytes sent that the server has not yet acknowledged; -1 without a socket.
    std::int32_t Unacknowledged() const;
    // " during the SSH handshake (the server does not speak SSH: ...)": for
    // the text of a request given up.
    std::string StallContext() const;
    // The path on the server for a name within HostDirName.
    std::string RemotePath(const std::string& name) const;

    // For the SSH library's callbacks.
    long TransportSend(const void* data, std::size_t length);
    long TransportReceive(void* buffer, std::size_t length);
    bool IsServerConnection(int descriptor) const;
    // The password for a round of keyboard-interactive questions that asks
    // for it alone, the first time in an attempt; null otherwise.
    const std::string* KeyboardAnswer(const std::vector<TKeyboardPrompt>& prompts);

protected:
    enum TRequest : std::uint8_t {
        reqNone,
        reqLogin,
        reqChangeDir,
        reqSize,
        reqStore,
        reqFetch,
        reqMakeDir,
        reqList,
        reqRemove,
        reqRename,
        reqLogout
    };

    // Events
    void HandleLookup(std::uint16_t error);
    void HandleConnected(std::uint16_t error);
    void HandleSocketData(std::uint16_t error);
    void HandleSocketSent(std::uint16_t error);
    void HandleSocketClosed(std::uint16_t error);
    void HandleReply(const std::string& packet);

    // One handler per state that waits on the SSH library.
    void Drive();
    void DriveHandshake();
    void DriveAuthentication();
    void DriveAgent();
    void DriveKeyboard();
    void DriveChannelOpen();
    void DriveSubsystem();
    void DriveChannel();
    void DriveWriting();
    void DriveReading();
    void DriveSessionEnd();

    // Replies, by state.
    void VersionArrived(const std::string& packet);
    void StatArrived(const TSftpReply& reply);
    void OpenArrived(const TSftpReply& reply);
    void WriteAcknowledged(const TSftpReply& reply);
    void DataArrived(const TSftpReply& reply);
    void CloseArrived(const TSftpReply& reply);
    void UploadChecked(const TSftpReply& reply);
    void TargetRemoved(const TSftpReply& reply);
    void RenameArrived(const TSftpReply& reply);
    void PartRemoved(const TSftpReply& reply);
    void DirMade(const TSftpReply& reply);
    void DirChecked(const TSftpReply& reply);
    void DirOpened(const TSftpReply& reply);
    void NamesArrived(const TSftpReply& reply);
    void DirClosed(const TSftpReply& reply);
    void Removed(const TSftpReply& reply);
    void SourceChecked(const TSftpReply& reply);

    // Steps
    void StartSession();
    bool CheckHostKey();
    void PreferKnownHostKeys();
    std::vector<std::string> KnownHostsToRead() const;
    int PortNumber() const;
    bool NextAuthentication();
    bool StartAgent();
    void Tried(const std::string& what);
    bool KeyFileNeedsOne();
    std::string RefusalText() const;
    void OpenRemote();
    void CloseRemote();
    void EndOfUpload();
    void CheckUpload();
    void PutInPlace();
    void RenameOver(const std::string& from, const std::string& to);
    void RenameDone();
    std::string ListedDir() const;
    void TakeNames(const std::vector<TSftpName>& names);
    void CloseDir(std::uint16_t error, const std::string& text);
    void FinishStore();
    void AskRead(std::uint64_t offset, std::uint32_t length);
    void WriteReadAhead();
    void EndOfDownload();
    void FinishFetch();
    void RemovePart();
    void NoteSessionOutput(const char* data, std::size_t length);
    void AwaitSessionEnd();
    std::string NotSftpText() const;
    void SendPacket(const std::string& packet);
    void SendWrite(const char* data, std::uint32_t length);
    void Ask(TSftpState state, const std::string& packet);
    std::uint32_t NextId() { return ++lastId_; }
    std::uint32_t Await() { return awaitedId_ = NextId(); }
    std::size_t OutboundWaiting() const;
    bool FlushOutbound();
    bool ReadChannel();
    // The channel's bytes into packets, each to HandleReply; false once the
    // session has ended.
    bool TakeChannelBytes(const char* data, std::size_t length);

    void SetState(TSftpState state);
    bool BeginRequest(TRequest request, bool needsSession);
    void Succeed();
    void Fail(std::uint16_t error, const std::string& text);
    void EndRequest();
    std::string KeptFileText() const;
    void FailFromLibrary(std::uint16_t error, const std::string& what);
    void FailServer(const std::string& what, const TSftpReply& reply);
    void CleanUpPartAndFail(std::uint16_t error, const std::string& text);
    void EndSession(bool abortive);
    void Trace(const std::string& line);
    std::string LibraryError() const;
    std::string DuringText() const;
    std::string ConnectionLostText() const;
    std::string greeting_; // the server's first bytes, while handshaking

    TWSocket* socket_ = nullptr;
    LIBSSH2_SESSION* session_ = nullptr;
    LIBSSH2_CHANNEL* channel_ = nullptr;
    TSftpState state_ = sftpIdle;
    std::uint16_t requestError_ = 0;
    std::string errorMessage_;
    std::int32_t socketError_ = 0;
    bool requestRunning_ = false;
    bool inDrive_ = false;
    bool driveAgain_ = false;

    // The transport: what arrived from the socket and the SSH library has not
    // taken yet, and whether the connection has ended.
    std::string inbound_;
    std::size_t inboundStart_ = 0;
    bool peerClosed_ = false;
    bool closeDeferred_ = false; // the socket closed inside a drive
    // The session is being freed: the library may send and read nothing more.
    bool transportDead_ = false;
    // The descriptor the library was given for the server's connection.
    long serverDescriptor_ = -1;
    std::uint16_t closeError_ = 0;
    std::uint32_t lastActivity_ = 0;

    // Login
    TSshHostKey hostKey_;
    enum TAuthStep : std::uint8_t { authList, authAgent, authKey, authKeyboard, authPassword, authDone };
    TAuthStep authStep_ = authList;
    std::string allowedMethods_;
    std::string tried_;
    TKeyPassphrase keyPassphrase_ = keyPassphraseFine;
    std::unique_ptr<TSshAgent> agent_;
    bool keyboardPasswordSent_ = false;
    std::string keyboardRefusal_; // why a round of questions went unanswered

    // SFTP
    TSftpFramer framer_;
    TSftpVersion version_;
    // Before the version: what the session printed, whether it is not SFTP,
    // and whether the channel's end is awaited.
    std::string sessionOutput_;
    bool notSftp_ = false;
    bool sessionEnding_ = false;
    std::string outbound_; // SFTP bytes the channel has not taken yet, from outboundStart_
    std::size_t outboundStart_ = 0;
    std::uint32_t lastId_ = 0;
    std::uint32_t awaitedId_ = 0;
    std::string handle_;

    // Transfer
    TRequest request_ = reqNone;
    std::unique_ptr<TLocalFile> local_;
    std::string uploadName_;
    std::int64_t remoteSize_ = -1;
    std::int64_t byteCount_ = 0;
    std::int64_t totalSize_ = -1;
    std::uint64_t fileOffset_ = 0; // next offset to send or to ask for
    bool localAtEnd_ = false;
    std::map<std::uint32_t, std::uint32_t> writesInFlight_; // id -> length
    struct TReadRequest {
        std::uint64_t offset;
        std::uint32_t length;
    };
    std::map<std::uint32_t, TReadRequest> readsInFlight_;
    std::map<std::uint64_t, std::string> readAhead_; // data that came before the data in front of it
    std::uint64_t eofAt_ = UINT64_MAX;
    std::uint64_t receivedEnd_ = 0;
    bool partCreated_ = false; // an atomic upload's temporary file may exist
    std::string verification_;
    std::uint16_t pendingError_ = 0; // a failure that waits for the part's removal
    std::string pendingText_;

    // Names
    std::string renameFrom_; // the paths of the rename that runs
    std::string renameTo_;
    std::string refusal_; // why MKDIR failed, while stat tells whether the folder is there
    std::vector<TSftpName> listing_;
    std::size_t namesRead_ = 0;
    bool listingCut_ = false;
};
