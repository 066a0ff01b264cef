// TCustomFtpCli: the asynchronous FTP client (client side of RFC 959, active
// data connections only) over two TWSocket objects. Every operation checks its
// preconditions, sends what it has to send and returns; the outcome arrives
// through events, above all OnRequestDone, posted through the message loop.
#pragma once

#include "FtpTypes.h"
#include "HiddenWindows.h"
#include "LocalFile.h"
#include "WSocket.h"

#include <cstdint>
#include <memory>
#include <string>

constexpr platform::UINT WM_CLIENT_REQUEST_END = platform::WM_USER + 1;
constexpr platform::UINT WM_CLIENT_SEND_START = platform::WM_USER + 2;

// Reply-text helpers; each returns the position where it stopped.
std::size_t SkipBlanks(const std::string& text, std::size_t pos);
std::size_t ParseNumber(const std::string& text, std::size_t pos, std::int64_t& number);
std::size_t ParseQuoted(const std::string& text, std::size_t pos, std::string& quoted);

// Upload block and download receive sizes; a build may choose others.
#ifndef CADENSEND_FTP_SEND_BLOCK
#define CADENSEND_FTP_SEND_BLOCK 1024
#endif
#ifndef CADENSEND_FTP_RECEIVE_SIZE
#define CADENSEND_FTP_RECEIVE_SIZE 2048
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

    // Properties
    std::string HostName;
    std::string Port = "ftp";
    std::string UserName;
    std::string PassWord;
    std::string HostDirName;
    std::string HostFileName;
    std::string LocalFileName;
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
    const std::string& GetLastReply() const { return LastReply; }
    std::int64_t GetTransferredBytes() const { return TransferredBytes; }
    std::int64_t GetSizeReply() const { return SizeReply; }
    const std::string& GetDirReply() const { return DirReply; }
    std::int64_t GetRestartOffset() const { return RestartOffset; }
    TFtpRequest GetCurrentRequest() const { return CurrentRequest; }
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

protected:
    using TFtpNextProc = void (TCustomFtpCli::*)();

    void Notification(TComponent* component, TOperation operation) override;

    // Component (state, requests, own messages)
    void HandleWindowMessage(platform::TMessage& message);
    void EnterState(TFtpClientState state);
    void RequireIdle();
    // Ready and connected: checked before a command touches any field, so
    // that a refused call leaves the running request exactly as it was.
    void RequireReadyAndConnected();
    void NoteFailureText();
    void TraceReply();
    void FinishRequest(std::uint16_t error);
    void FailRequestFromException(const std::string& what);

    // Control connection and replies
    void HandleControlLookup(TObject* sender, std::uint16_t error);
    void HandleControlConnect(TObject* sender, std::uint16_t error);
    void HandleControlData(TObject* sender, std::uint16_t error);
    void HandleControlClose(TObject* sender, std::uint16_t error);
    void ProcessReplyLine();
    void SetSyntheticReply(std::uint16_t error);
    void StartCommand(TFtpRequest rqType, const std::string& cmd, std::initializer_list<std::int32_t> codes,
                      TFtpNextProc action);
    void JudgeCommandReply();
    void StoreReplyData();
    bool ParseReplyCode(); // sets ReplyCode; true for a final line
    void ClassifyReplyLine();
    void CloseControl();
    // Refuses a field that holds CR, LF or NUL; an idle client also keeps the
    // reason in ErrorMessage, where the blocking calls' callers look.
    void CheckCommandText(const std::string& text, const char* field);

    // Sequencer
    void StartSequence(TFtpRequest rqType, TFtpStepSet steps);
    void NextStep();
    void RunStep(TFtpStep step);

    // Data connection
    void AcceptDataConnection(TObject* sender, std::uint16_t error);
    void TakeOverParkedConnection();
    void TakeOverDataConnection(platform::SOCKET accepted);
    bool DataPeerIsServer(platform::SOCKET accepted);
    void CloseParkedConnection();
    void RefuseTransfer(); // the first reply to RETR/LIST/NLST/STOR/APPE was not a go-ahead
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

    // Sending
    void StartSend(bool append);
    void SendAccepted(platform::SOCKET accepted);
    void StorFirstReply();
    void StartSendingBlocks();
    void SendNextBlock(TObject* sender, std::uint16_t error);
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
    std::uint16_t DataCloseCode = 0;
    std::string TransferVerb;
    bool SessionOpen = false;
    char SendBlock[kFtpSendBlockSize] = {};
    std::int64_t TransferredBytes = 0;
    std::int64_t SizeReply = 0;
    std::string DirReply;
    std::int64_t RestartOffset = 0;
    TFtpNextProc FNext = nullptr;
    TFtpNextProc CompletionAction = nullptr;
    std::int32_t SuccessCodes[16] = {};
    TFtpNextProc SequenceNext = nullptr;
    bool FinalReplyOk = false;
    bool RetrDataClosed = false;
    bool StorDataClosed = false;
    bool StorEof = false;
    bool StorDataReady = false;
    // The client itself cut the transfer short (receive, write, send or read
    // error, or an abort from OnProgress): a later positive reply from the
    // server must not turn it into a success. Holds the reason.
    std::string TransferFault;
    // The address the control connection reached; data connections must come
    // from it.
    std::uint32_t ServerAddress = 0;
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

    // ---- Control side: one close per connection ----
    // The close of the current control connection has been handled. The
    // socket can report one close twice (when the reply reader closed it
    // while the peer's close was being read); the second report is ignored.
    bool ControlCloseHandled = false;
};
