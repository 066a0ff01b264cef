// TCustomFtpCli: the asynchronous FTP client (client side of RFC 959, with
// active and passive data connections, EPRT and EPSV for IPv6 (RFC 2428) and
// TLS (RFC 4217)) over two TTlsWSocket objects. Every operation checks its
// preconditions, sends what it has to send and returns; the outcome arrives
// through events, above all OnRequestDone, posted through the message loop.
#pragma once

#include "FtpDigest.h"
#include "FtpFeatures.h"
#include "FtpLowSpeed.h"
#include "FtpTypes.h"
#include "LocalFile.h"
#include "SocketMessages.h"
#include "TlsConfig.h"
#include "TlsWSocket.h"
#include "WSocket.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

constexpr platform::UINT WM_CLIENT_REQUEST_END = platform::WM_USER + 1;
constexpr platform::UINT WM_CLIENT_SEND_START = platform::WM_USER + 2;

// Reply-text helpers; each returns the position where it stopped.
std::size_t SkipBlanks(const std::string& text, std::size_t pos);
std::size_t ParseNumber(const std::string& text, std::size_t pos, std::int64_t& number);
std::size_t ParseQuoted(const std::string& text, std::size_t pos, std::string& quoted);
// The text of a socket error number, the TLS layer's own included.
std::string SocketErrorText(int error);
// The port of a 229 reply (RFC 2428); false when the reply carries none.
bool ParseEpsvPort(const std::string& reply, std::uint16_t& port);
// The address and port of a 227 reply (RFC 959); false when it carries none.
bool ParsePasvReply(const std::string& reply, std::string& address, std::uint16_t& port);

// Upload block and download receive sizes; a build may choose others.
#ifndef CADENSEND_FTP_SEND_BLOCK
#define CADENSEND_FTP_SEND_BLOCK 65536
#endif
#ifndef CADENSEND_FTP_RECEIVE_SIZE
#define CADENSEND_FTP_RECEIVE_SIZE 1048576
#endif
constexpr int kFtpSendBlockSize = CADENSEND_FTP_SEND_BLOCK;
constexpr int kFtpReceiveSize = CADENSEND_FTP_RECEIVE_SIZE;
constexpr int kReplyBufferSize = 4096;

class TCustomFtpCli : public TComponent {
public:
    explicit TCustomFtpCli(TComponent* owner);
    ~TCustomFtpCli() override;

    // Virtual operations, in their slot order.
    virtual void WriteCommandLine(const std::string& cmd);
    virtual void FireDisplay(const std::string& msg);
    virtual void FireReadyToTransmit(bool& bCancel);
    virtual void FireDisplayFile(const std::string& msg);
    virtual bool FireProgress();
    virtual void SendPort();
    virtual void ReportTransferStats();
    virtual void StartConnect();
    virtual void SendUser();
    virtual void SendPass();
    virtual void RunLogin();
    virtual void SendQuit();
    virtual void AbortRequest();
    // Gives up the running request as AbortRequest does, except for an
    // atomic upload whose temporary file may be on the server while the
    // control connection still works: then only the data connection is cut,
    // the step that was running gets its reply, and the temporary name (never
    // HostFileName) is deleted before the request ends with 426. Nothing
    // bounds that wait here: AbortRequest ends it at once.
    virtual void AbandonRequest();
    virtual void RunFetch();
    virtual void SendRetr();
    virtual void RunDownloadSession();
    virtual void RunStore();
    virtual void SendStor();
    virtual void RunUploadSession();
    virtual void RunAppend();
    virtual void SendAppe();
    virtual void RunAppendSession();
    virtual void SendList();
    virtual void RunList();
    virtual void SendNlst();
    virtual void RunNameList();
    virtual void SendType();
    virtual void SendTypeImage();
    virtual void SendTypeAscii();
    virtual void SendPwd();
    virtual void SendCwd();
    virtual void SendCdup();
    virtual void RunListSession();
    virtual void RunNameListSession();
    virtual void SendSyst();
    virtual void RunSystSession();
    virtual void SendSize();
    virtual void RunSizeSession();
    virtual void SendMkd();
    virtual void RunMkdSession();
    virtual void SendRmd();
    virtual void RunRmdSession();
    virtual void SendDele();
    virtual void RunDeleSession();
    virtual void SendRnfr();
    virtual void SendRnto();
    virtual void RunRename();
    virtual void RunRenameSession();
    virtual void SendRawLine();
    virtual void RunRawLineSession();
    virtual void SendRest();
    virtual void RunRestFetch();
    virtual void RunResumeSession();
    // Passive data connections, the client connecting to the server.
    virtual void SendEpsv();
    virtual void SendPasv();
    // Explicit FTP over TLS.
    virtual void SendAuth();
    virtual void SendPbsz();
    virtual void SendProt();
    // An upload published whole (AtomicUpload).
    virtual void SendStorTemp();
    virtual void SendDeleTarget();
    virtual void SendRnfrTemp();
    virtual void SendRntoTarget();
    virtual void SendDeleTemp();
    // What the server offers, asked once after the login (AskFeatures).
    virtual void SendFeat();
    virtual void SendOptsUtf8();
    // The checks of an upload that arrived (Verify).
    virtual void SendVerifySize();
    virtual void SendOptsHash();
    virtual void SendVerifyHash();
    // MLSD (RFC 3659) of HostFileName, the current folder when it is empty,
    // into the local file as NLST does.
    virtual void SendMlsd();
    virtual void RunMachineList();

    // Properties
    std::string HostName;
    // "ftp", the default, stands for 990 under implicit TLS.
    std::string Port = "ftp";
    std::string UserName;
    std::string PassWord;
    std::string HostDirName;
    std::string HostFileName;
    std::string LocalFileName;
    // Data connections made by the client (EPSV, then PASV) instead of
    // announced with PORT.
    bool Passive = false;
    // FTP over TLS: AUTH TLS after the greeting (implicit TLS: the handshake
    // before it), PBSZ 0 and PROT P after the login, every data connection in
    // TLS resuming the control connection's session. The server's certificate is checked against the
    // system's trusted certificates and TlsCaFile (a PEM file, empty for
    // none) for HostName; TlsPinnedSha256 (64 hex digits, colons allowed)
    // trusts one certificate whatever its chain, name or dates say.
    TFtpTlsMode TlsMode = ftpTlsOff;
    // With ftpTlsOptional: this server has offered TLS before, so a refusal
    // of AUTH TLS now ends the login as in required mode, before USER.
    bool TlsOfferedBefore = false;
    // Uploads go to HostFileName + AtomicSuffix in the same folder and are
    // renamed to HostFileName only once complete, so that nobody reading the
    // server's file ever gets part of it. When the server will not rename
    // over an existing file, that file is deleted and the rename done again;
    // a failed upload deletes its temporary file when it can.
    bool AtomicUpload = false;
    std::string AtomicSuffix = ".cadensend-part";
    std::string AtomicTempName() const { return HostFileName + AtomicSuffix; }
    std::string TlsCaFile;
    std::string TlsPinnedSha256;
    // FEAT after the login, its answer kept for the session (GetFeatures);
    // OPTS UTF8 ON when the server lists UTF8. Off: the login is USER and
    // PASS alone.
    bool AskFeatures = false;
    // What a transfer checks of the file that arrived (binary type only).
    // A download knows the size from a SIZE of the same file just before it
    // or from "(N bytes)" in the go-ahead reply, and fails when fewer or
    // more bytes arrive. An upload asks the server for the size it stored
    // (in atomic mode under the temporary name, before the rename) and, with
    // ftpVerifyHash and a checksum offered after FEAT, for that checksum,
    // computed here while sending. A server without SIZE is not a failure:
    // GetVerification() says what was checked.
    TFtpVerify Verify = ftpVerifyOff;
    // A transfer that moves fewer than SpeedLimit bytes in SpeedTime seconds
    // fails with 426, as does a reply not complete SpeedTime seconds after
    // its first byte; 0 in either turns both off. Measured on what the data
    // connection received, or on an upload what the server acknowledged.
    std::int64_t SpeedLimit = kDefaultSpeedLimit;
    std::int32_t SpeedTime = kDefaultSpeedTime;
    bool DisplayFlag = false;
    bool DisplayFileFlag = false;
    bool GetBinary() const { return TypeLetter == 'I'; }
    void SetBinary(bool value) { TypeLetter = value ? 'I' : 'A'; }
    TFtpShareMode GetShareMode() const;
    void SetShareMode(TFtpShareMode mode);
    const std::string& GetErrorMessage() const { return ErrorMessage; }

    // Read-only queries
    bool ControlOpen() const;
    TFtpClientState GetClientState() const { return ClientState; }
    std::int32_t GetReplyCode() const { return ReplyCode; }
    std::int32_t GetRequestError() const { return RequestError; }
    // The socket error number (10061, 11001, ...) behind the failure that
    // ErrorMessage describes; 0 when that failure was not a socket error.
    std::int32_t GetSocketError() const { return SocketError; }
    const std::string& GetLastReply() const { return LastReply; }
    // Bytes of the current (or last) transfer the other end has: a
    // download's bytes received and written, an upload's bytes the server
    // has acknowledged. The resume offset is not included.
    std::int64_t GetTransferredBytes() const;
    // An upload's bytes read from the local file and handed to the data
    // connection, whether or not the server has them yet.
    std::int64_t GetQueuedBytes() const { return Transfer.TransferredBytes; }
    std::int64_t GetSizeReply() const { return SizeReply; }
    const std::string& GetDirReply() const { return DirReply; }
    std::int64_t GetRestartOffset() const { return RestartOffset; }
    TFtpRequest GetCurrentRequest() const { return CurrentRequest; }
    // The server of this session has refused PASV after EPSV: passive mode
    // cannot work with it.
    bool PassiveRefused() const { return PasvRefused; }
    // The control connection speaks TLS; its data connections do as well
    // when the server accepted PROT P.
    bool ControlTlsActive() const;
    bool DataProtected() const { return ProtP; }
    // The server's answer to FEAT in this session; nothing when it was not
    // asked or refused.
    const TFtpFeatures& GetFeatures() const { return Features; }
    // What the last transfer's check found: "verified by SHA-256",
    // "verified by size", "not verified: ..."; empty when nothing was
    // to be checked.
    const std::string& GetVerification() const { return Verification; }
    // This session's server refused AUTH TLS. In optional mode the session
    // then went on in plain text: the password and the files crossed the
    // network as they are.
    bool TlsRefused() const { return AuthRefused; }
    bool PlainTextFallback() const { return AuthRefused && WentOnInPlainText; }
    // The last atomic upload's temporary file may still be on the server:
    // its upload began, and neither a rename nor a delete (or a 550 to the
    // delete) has made it go. AtomicTargetDeleted: the server file was
    // deleted to rename over it, so the temporary file holds the only copy.
    bool AtomicTempMayRemain() const { return AtomicTempLeft; }
    bool AtomicTargetDeleted() const { return TargetDeleted; }
    // AbandonRequest's clean-up runs.
    bool Abandoning() const { return AbandonRunning && !NoRequestRunning(); }
    // The server's certificate as last seen on the control connection, also
    // after a refused check (for a dialog that offers to trust it).
    TTlsCertificateInfo GetServerCertificate() const;
    TWSocket* GetCommandSocket() const { return CommandSocket; }
    TWSocket* GetTransferSocket() const { return TransferSocket; }
    platform::HWND GetNotifyWindow() const { return NotifyWindow; }

    // Events
    TFtpDisplay OnDisplay;
    TFtpDisplay OnDisplayFile;
    TFtpCommand OnCommand;
    TNotifyEvent OnResponse;
    TSessionConnected OnSessionConnected;
    TSessionClosed OnSessionClosed;
    TNotifyEvent OnStateChange;
    TFtpRequestDone OnRequestDone;
    TFtpProgress OnProgress;
    TFtpReadyToTransmit OnReadyToTransmit;
    // Every change of ClientState, before OnStateChange: "ftpIdle ->
    // ftpResolvingHost".
    TFtpStateTrace OnStateTrace;

protected:
    using TFtpNextProc = void (TCustomFtpCli::*)();

    void Notification(TComponent* component, TOperation operation) override;

    // Component (state, requests, own messages)
    void HandleWindowMessage(platform::TMessage& message);
    // The only writer of ClientState.
    void EnterState(TFtpClientState state);
    // The two ways of asking whether the client is free. A command (or a
    // step of a high-level request) may start...
    bool CanStartCommand() const { return ClientState == ftpIdle || ClientState == ftpBetweenSteps; }
    // ...and no request at all is running: nothing is pending, and no
    // high-level request waits between its steps.
    bool NoRequestRunning() const {
        return !SequenceActive &&
               (ClientState == ftpIdle || (ClientState == ftpBetweenSteps && RequestFinished));
    }
    void RequireIdle();
    // Ready and connected: checked before a command touches any field, so
    // that a refused call leaves the running request exactly as it was.
    void RequireReadyAndConnected();
    // ErrorMessage keeps the first failure's text; SocketError goes with it:
    // the socket error number behind that failure, 0 when it was none.
    void NoteFailureText(); // from LastReply, if no failure is noted yet
    void NoteFailure(const std::string& text, std::int32_t socketError = 0);    // if no failure is noted yet
    void SetFailureText(const std::string& text, std::int32_t socketError = 0); // outright
    // What NoteFailureText notes: the last reply, never an empty text.
    std::string ReplyFailureText() const;
    void TraceReply();
    // How every step and every request of its own ends. The code (0 for
    // success) becomes RequestError, by which the sequencer judges the step;
    // a failure's text and socket error go to ErrorMessage and SocketError
    // unless an earlier failure's are there (FailStepOutright replaces them).
    void EndStep(std::int32_t code);
    void FailStep(std::int32_t code, const std::string& text, std::int32_t socketError = 0);
    void FailStepOutright(std::int32_t code, const std::string& text);
    // A lookup or connect of the control connection that failed: the step
    // fails with 500, a request of its own reports the socket error.
    void FailConnect(std::uint16_t error, const std::string& text);
    // A step that ends inside its own start, without sending its command.
    void EndStepWithoutCommand(std::int32_t code);
    void FailRequestFromException(const std::string& what);

    // Control connection and replies
    void HandleControlLookup(TObject* sender, std::uint16_t error);
    void HandleControlConnect(TObject* sender, std::uint16_t error);
    std::uint16_t ConnectOrRefusal(TWSocket* socket);
    std::string MissingFamilyNote(std::uint16_t error) const;
    void HandleControlData(TObject* sender, std::uint16_t error);
    void HandleControlClose(TObject* sender, std::uint16_t error);
    void ProcessReplyLine();
    void SetSyntheticReply(std::uint16_t error);
    void StartCommand(TFtpRequest rqType, const std::string& cmd, std::initializer_list<std::int32_t> codes,
                      TFtpNextProc action);
    void JudgeCommandReply();
    std::int32_t JudgedCode() const;
    // A command whose refusal is not a failure: `judge` looks at the final
    // reply (ReplyLines holds all of its lines) and ends the step.
    void StartLenientCommand(TFtpRequest rqType, const std::string& cmd, TFtpNextProc judge);
    void LenientReply();
    void StoreReplyData();
    bool ParseReplyCode(); // sets ReplyCode; true for a final line
    void ClassifyReplyLine();
    void CloseControl();
    std::string ControlPort() const;
    // Refuses a field that holds CR, LF or NUL; an idle client also keeps the
    // reason in ErrorMessage, where the blocking calls' callers look.
    void CheckCommandText(const std::string& text, const char* field);

    // Giving up (AbandonRequest): false, having done nothing, when no
    // temporary file can be removed on this connection.
    bool StartAbandonCleanUp();
    void NextStepAfterAbandon();

    // Sequencer
    void StartSequence(TFtpRequest rqType, TFtpStepSet steps);
    void NextStep();
    void EndSequence();
    void HandleFailedStep();
    void NoteAtomicOutcome();
    bool StepWanted(TFtpStep step);
    void StartStep(const struct TFtpStepRow& row);

    // Data connection
    void AcceptDataConnection(TObject* sender, std::uint16_t error);
    platform::SOCKET AcceptServerConnection();
    void TakeOverParkedConnection();
    void TakeOverDataConnection(platform::SOCKET accepted);
    bool DataPeerIsServer(platform::SOCKET accepted);
    void CloseParkedConnection();
    void InstallDataHandlers();
    void FinishTakeOver();

    // Passive data connections
    void EpsvReply();
    void PasvReply();
    void RefuseEpsvOverIpv6();
    std::string ActiveCommandLine();
    void ConnectPassiveData(const std::string& announced, std::uint16_t port);
    void PassiveDataConnected(TObject* sender, std::uint16_t error);
    void ReplyWhileConnecting();

    // Explicit FTP over TLS
    TTlsWSocket* ControlTls() const;
    TTlsWSocket* DataTls() const;
    void AuthReply();
    void ControlTlsDone(TObject* sender, std::uint16_t error);
    void StartImplicitTls();
    void ImplicitTlsDone(TObject* sender, std::uint16_t error);
    void ProtectionReply();
    void StartDataTls();
    void DataTlsDone(TObject* sender, std::uint16_t error);
    void RefuseTransfer(); // the first reply to RETR/LIST/NLST/STOR/APPE was not a go-ahead
    void StopForLocalFile(const std::string& fault); // reading or writing the local file failed
    void CloseTransferSocket();
    void CloseLocalFile();

    // Receiving
    void StartReceive(TFtpRequest rqType);
    void ReceiveAccepted(platform::SOCKET accepted);
    void RetrFirstReply();
    void ReceiveData(TObject* sender, std::uint16_t error);
    void ReceiveClosed(TObject* sender, std::uint16_t error);
    void RetrFinalReply();
    void RetrCheckDone();
    void DisplayPieceLines(const char* data, int length);
    char* ReceiveArea();

    // FEAT and its consequences
    void FeatDone();
    void OptsUtf8Done();

    // Verification of a download (size) and of an upload (size, checksum)
    void ExpectDownloadSize();
    void TakeAnnouncedSize();
    bool DownloadOverrun();
    void CheckDownloadComplete();
    void ChooseUploadHash();
    void PrepareUploadCheck();
    void VerifySizeDone();
    void OptsHashDone();
    void VerifyHashDone();
    void FailVerification(const std::string& text);
    void PassUploadCheck(bool last);

    // Sending
    void StartSend(bool append, const std::string& remoteName);
    void SendAccepted(platform::SOCKET accepted);
    void StorFirstReply();
    void StartSendingBlocks();
    void SendNextBlock(TObject* sender, std::uint16_t error);
    void ChooseUploadSource();
    std::int64_t SendNextPiece();
    std::int64_t SendPieceRead();
    std::int64_t SendPieceFromFile();
    bool HashPiece(int count);
    void SendClosed(TObject* sender, std::uint16_t error);
    void EndUploadData();
    void StorFinalReply();
    void StorCheckDone();
    void DiscardInput(TObject* sender, std::uint16_t error);

    // Fields
    platform::HWND NotifyWindow = 0;
    char TypeLetter = 'I';
    std::uint16_t FileShareFlags = 16;
    bool AppendMode = false;
    TWSocket* CommandSocket = nullptr;
    TWSocket* TransferSocket = nullptr;
    std::uint32_t StartTick = 0;
    std::uint32_t StopTick = 0;
    TFtpClientState ClientState = ftpIdle;
    std::int32_t ReplyCode = 0;
    std::int32_t RequestError = 0;
    TFtpStepSet PendingSteps = 0;
    TFtpStep ActiveStep = ftpStepNone;
    std::int32_t SequenceError = 0;
    bool SequenceActive = false;
    std::unique_ptr<TLocalFile> LocalFileStream;
    TFtpRequest CurrentRequest = ftpRqNone;
    bool RequestFinished = false;
    char ReplyBuffer[kReplyBufferSize + 1] = {};
    std::int32_t ReplyBufferLen = 0;
    std::string LastReply;
    std::string SavedReply;
    std::int32_t SavedReplyCode = -1;
    std::string ErrorMessage;
    std::int32_t SocketError = 0;
    std::string TransferVerb;
    bool SessionOpen = false;
    char SendBlock[kFtpSendBlockSize] = {};
    std::unique_ptr<char[]> ReceivePiece;
    // The upload's source (ftp/FtpSendFromFile.cpp): straight from the file
    // or read block by block, and where the next block starts.
    bool UploadFromFile = false;
    std::int64_t UploadStart = 0;
    std::int64_t UploadOffset = 0;
    std::int64_t SizeReply = 0;
    std::string DirReply;
    std::int64_t RestartOffset = 0;
    TFtpNextProc FNext = nullptr;
    TFtpNextProc CompletionAction = nullptr;
    std::int32_t SuccessCodes[16] = {};
    TFtpNextProc SequenceNext = nullptr;
    // How far the transfer's replies have got; each stage comes only after
    // the one before.
    enum class TTransferPhase : std::uint8_t {
        Preparing,    // the transfer command has not gone out
        CommandSent,  // the go-ahead is awaited
        GoAhead,      // the 125 or 150 has arrived
        FinalReplyOk, // the positive final reply has arrived
        // Reported. Its socket may still report its close (a close of ours
        // reports at once, from inside the handler that asked for it) while
        // a later step of the sequence runs.
        Ended
    };
    // How far the data connection has got, whatever the replies say.
    enum class TDataPhase : std::uint8_t {
        Awaited,  // not taken over yet
        TlsDue,   // taken over under TLS; the handshake waits for the command
        Securing, // the handshake runs
        Ready,    // taken over (under TLS: secured); an upload sends
        AtEof     // the upload has read the end of the local file
    };
    // What one transfer knows of itself. Every transfer start resets it as a
    // whole; it is not cleared at the end, so TransferredBytes keeps the last
    // transfer's count until the next one starts.
    struct TTransferState {
        TTransferPhase Phase = TTransferPhase::Preparing;
        TDataPhase Data = TDataPhase::Awaited;
        bool DataClosed = false;         // the data connection has closed
        std::uint16_t DataCloseCode = 0; // error that came with the data connection's close
        std::int64_t TransferredBytes = 0;
        // An upload: TransferredBytes counts what was handed to the data
        // socket, AcknowledgedBytes what the server had taken at the last look.
        bool Sending = false;
        std::int64_t AcknowledgedBytes = 0;
        std::int64_t LookedAtBytes = 0; // TransferredBytes at that look
        std::int64_t ReportedBytes = 0; // the count of the last OnProgress
        // The client itself cut the transfer short (receive, write, send or
        // read error, or an abort from OnProgress): a later positive reply
        // from the server must not turn it into a success. Holds the reason.
        std::string TransferFault;
        std::int32_t FaultSocketError = 0; // the socket error behind TransferFault, if any
        std::int64_t ExpectedBytes = -1;   // a download's size as the server gave it; -1 unknown
        TLowSpeedMeter Speed;              // running while the data moves

        // Stages are only ever passed, never gone back to.
        void Reach(TTransferPhase phase) {
            if (Phase < phase)
                Phase = phase;
        }
        bool CommandSent() const { return Phase >= TTransferPhase::CommandSent; }
        bool FinalReplyOk() const { return Phase >= TTransferPhase::FinalReplyOk; }
        bool Ended() const { return Phase == TTransferPhase::Ended; }
        // Between the go-ahead and the report.
        bool Moving() const {
            return Phase == TTransferPhase::GoAhead || Phase == TTransferPhase::FinalReplyOk;
        }
    };
    TTransferState Transfer;
    // The address the control connection reached; data connections must come
    // from it.
    platform::TInetAddress ServerAddress;
    // The control connection runs over IPv6: data connections are announced
    // with EPRT and made after EPSV only (RFC 2428).
    bool ControlOverIpv6() const { return ServerAddress.family == AF_INET6; }
    // Which way the transfer now starting moves its data; a data connection
    // that arrives earlier waits, accepted, until this is known.
    enum class TDataDirection : std::uint8_t { None, Receive, Send };
    TDataDirection DataDirection = TDataDirection::None;
    // A data connection from the server accepted before its transfer had
    // started: servers may connect as soon as they accept PORT.
    platform::SOCKET ParkedDataHandle = platform::INVALID_SOCKET;
    // The address of a data connection refused since the last PORT, while no
    // connection from the server has come.
    std::string RefusedDataPeer;
    // Passive mode: the data connection the client made, waiting (with its
    // notifications paused) for the transfer that uses it.
    bool PassiveDataWaiting = false;
    std::uint16_t PassivePort = 0;
    // This session's server refused EPSV (so PASV is used from then on) or
    // PASV as well.
    bool EpsvRefused = false;
    bool PasvRefused = false;
    // TLS: the settings both connections share (one context, so that data
    // connections resume the control connection's session), and whether the
    // server accepted PROT P, or refused PBSZ or PROT in optional mode.
    TTlsConfig TlsConfig;
    bool ProtP = false;
    bool ProtectionRefused = false;
    // An atomic upload has deleted the real file to rename over it once; a
    // second refusal keeps the temporary file, which then holds the only
    // copy.
    bool AtomicRetried = false;
    // The upload under the temporary name has begun: a failure removes it.
    bool AtomicTempWritten = false;
    // FEAT's answer in this session, and every line of the reply now read
    // by LenientReply.
    TFtpFeatures Features;
    std::vector<std::string> ReplyLines;
    // The size of KnownSizeName from a SIZE since the last transfer or
    // change of directory; -1 when none is known.
    std::int64_t KnownSize = -1;
    std::string KnownSizeName;
    // An upload that ended well and what its checks compare with.
    struct TUploadCheck {
        bool Due = false;
        std::string Name;       // the name it went to on the server
        std::int64_t Bytes = 0; // what the server's file must hold
        TFtpHashAlgorithm Algorithm = TFtpHashAlgorithm::None;
        bool HashCommand = false; // HASH (after OPTS HASH) rather than XSHA256 and the like
        bool HashReady = false;   // the server hashes with Algorithm
        std::string Digest;       // of the bytes sent, lower-case hex
    };
    TUploadCheck UploadCheck;
    TFtpDigest UploadDigest;
    std::string Verification;
    bool AtomicTempLeft = false;
    bool TargetDeleted = false;
    // AbandonRequest cut the upload off; the request ends once its temporary
    // file has been deleted.
    bool AbandonRunning = false;
    // AUTH TLS was refused; in optional mode the session went on without.
    bool AuthRefused = false;
    bool WentOnInPlainText = false;
    // An RFC 959 multi-line reply has begun ("NNN-") and not yet ended.
    bool MultiLineOpen = false;
    // The line in LastReply ends its reply.
    bool ReplyLineFinal = true;

    // ---- Data side: shared end of a transfer, statistics text ----
    // Traces the statistics and ends the request with the transfer's outcome
    // (the close code, then TransferFault, then success).
    void EndTransfer();
    // "<bytes> bytes received/sent in <s> seconds[ (<rate> Bytes/sec)]" for
    // TransferredBytes between StartTick and StopTick.
    std::string TransferStatsText() const;

    // The client's window timers (WM_TIMER's WParam).
    static constexpr platform::WPARAM kSpeedTimerId = 1;
    static constexpr platform::WPARAM kDeliveryTimerId = 2;

    // ---- The low-speed rule and the bound on a slow reply ----
    bool SpeedRuleOn() const;
    std::uint32_t SpeedWindowMs() const;
    void ArmSpeedTimer();
    void DisarmSpeedTimer();
    void WatchTransferSpeed();
    std::int64_t TransferProgressCount() const;
    bool TransferStillMoving() const;
    void ReplyBytesArrived(int count);
    void ReplyCompleted();
    void WatchReplyTime();
    void CheckSpeedRules();
    void FailTooSlow(const std::string& reason);
    bool SpeedTimerArmed = false;

    // ---- An upload's progress as the server acknowledges it ----
    bool NoteAcknowledged();
    bool NoteAcknowledgedNowAndThen();
    void WatchUploadDelivery();
    void StopWatchingDelivery();
    void CheckUploadDelivery();
    void ReportUploadDelivered();
    void ReportUploadHeld(std::int64_t storedBytes);
    bool DeliveryTimerArmed = false;
    // The reply that has begun to arrive and not yet ended.
    struct TReplyWatch {
        bool Active = false;
        std::uint32_t StartTick = 0; // its first byte
        std::int64_t Bytes = 0;
    };
    TReplyWatch ReplyWatch;

    // ---- Control side: one close per connection ----
    // The close of the current control connection has been handled. The
    // socket can report one close twice (when the reply reader closed it
    // while the peer's close was being read); the second report is ignored.
    bool ControlCloseHandled = false;

private:
    // Reached only through EndStep and its kin and through EndSequence, so
    // that no step (of a derived class neither) can end without setting
    // RequestError: continues the sequence or reports `reported`.
    void FinishRequest(std::uint16_t reported);
};
