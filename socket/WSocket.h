// TCustomWSocket / TWSocket: one TCP socket (IPv4 or IPv6) or IPv4 UDP socket
// whose network events arrive as messages on a hidden window of the creating
// thread and are turned into events there. Nothing here blocks on the network
// except the name, service and protocol conversions.
#pragma once

#include "Component.h"
#include "SocketEvent.h"
#include "WSockbuf.h"
#include "WaitControl.h"
#include "platform/InetAddress.h"
#include "platform/PlatformTypes.h"

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <netinet/in.h>
#include <string>
#include <sys/time.h>
#include <vector>

// The state decides what a call may do: a new non-blank Addr, Port or Proto is accepted only in
// wsClosed, peer queries need wsConnected, and GetLocalPort answers in wsBound, wsConnected and
// wsListening.
enum TSocketState : std::uint8_t {
    wsInvalidState = 0,
    wsOpened = 1,
    wsBound = 2,
    wsConnecting = 3,
    wsConnected = 4,
    wsAccepting = 5,
    wsListening = 6,
    wsClosed = 7
};

enum TSocketSendFlags : std::uint8_t { wsSendNormal = 0, wsSendUrgent = 1 };

enum TSocketLingerOnOff : std::uint8_t { wsLingerOff = 0, wsLingerOn = 1, wsLingerNoSet = 2 };

using TDataAvailable = std::function<void(TObject* Sender, std::uint16_t Error)>;
using TDataSent = std::function<void(TObject* Sender, std::uint16_t Error)>;
using TSessionClosed = std::function<void(TObject* Sender, std::uint16_t Error)>;
using TSessionAvailable = std::function<void(TObject* Sender, std::uint16_t Error)>;
using TSessionConnected = std::function<void(TObject* Sender, std::uint16_t Error)>;
using TDnsLookupDone = std::function<void(TObject* Sender, std::uint16_t Error)>;
using TChangeState = std::function<void(TObject* Sender, TSocketState OldState, TSocketState NewState)>;
using TNotifyEvent = std::function<void(TObject* Sender)>;

// HostToAddr throws this itself, since a free function has no socket whose virtual
// RaiseSocketException it could call.
class ESocketException : public Exception {
public:
    using Exception::Exception;
};

constexpr platform::UINT WM_SOCKET_EVENT = platform::WM_USER + 1;
constexpr platform::UINT WM_DNS_LOOKUP_DONE = platform::WM_USER + 2;
constexpr platform::UINT WM_REVERSE_DNS_DONE = platform::WM_USER + 3;
// The socket to itself: notifications that waited for a handler are due.
constexpr platform::UINT WM_PENDING_EVENTS = platform::WM_USER + 4;

// Message record handed to WndProc.
struct TSocketMessage {
    platform::UINT Msg = 0;
    // For a finished look-up this is the task number, compared with DnsTask; the high word of
    // LParam is then the error code, 0 for success.
    platform::WPARAM WParam = 0;
    platform::LPARAM LParam = 0;
    platform::LRESULT Result = 0;
};

// Blocking conversions used before Connect and Listen.
std::uint32_t HostToAddr(const std::string& host);
// Every address of the host in both families, in the resolver's order; a
// numeric address (IPv6 also in brackets) is its only one. Raises as
// HostToAddr does.
std::vector<platform::TInetAddress> HostToAddresses(const std::string& host);
std::int32_t ParseDecimal(const std::string& text);
void PumpMessages();
// Starts the socket library for the conversions when no socket has yet.
void StartWinsockIfNeeded();

class TCustomWSocket : public TComponent {
public:
    explicit TCustomWSocket(TComponent* owner);
    ~TCustomWSocket() override;

    // Virtual operations, in their slot order.
    virtual void WndProc(TSocketMessage& message);
    virtual void ResetDefaults();
    virtual void BindAnyLocal();
    virtual int SendRaw(const void* data, int length);
    virtual void RaiseSocketExceptionFmt(const char* format, ...) __attribute__((format(printf, 2, 3)));
    virtual void RaiseSocketException(const std::string& text);
    virtual bool FireDataAvailable(std::uint16_t error);
    virtual void FireSessionAvailable(std::uint16_t error);
    virtual void FireSessionConnected(std::uint16_t error);
    virtual void FireSessionClosed(std::uint16_t error);
    virtual void FireDataSent(std::uint16_t error);
    virtual void FireChangeState(TSocketState oldState, TSocketState newState);
    virtual void FireDnsLookupDone(std::uint16_t error);
    virtual void FireError();
    virtual void Connect();
    virtual void Close();
    virtual void AbortConnection();
    virtual void Flush();
    virtual void DrainUntilClosed();
    virtual int Listen();
    virtual platform::SOCKET Accept();
    virtual int Receive(void* buffer, int bufferSize);
    virtual int ReceiveFrom(void* buffer, int bufferSize, sockaddr_in& from, int& fromLength);
    virtual int Send(const void* data, int length);
    virtual int SendText(const std::string& text);
    // Queues COUNT bytes of an open file from OFFSET behind what is queued;
    // they go to the system straight from the file (sendfile), as the
    // system can take them, and OnDataSent follows once all have gone, as
    // after Send. Returns COUNT, or -1 as Send does. A file that ends early
    // ends its range; one that cannot be read ends it too, and
    // FileSendFault() then gives the file's errno; when nothing of the range
    // went, SendFile returns -1 at once with LastError WSAEDISCON. Meant for
    // a socket with nothing queued.
    virtual int SendFile(int file, std::int64_t offset, int count);
    int FileSendFault() const { return FileRange.Fault; }
    // The one call that hands file bytes to the system, as SendRaw is for
    // queued blocks.
    virtual int SendFileRaw(int file, std::int64_t& offset, int count);
    virtual void LookupHost(const std::string& hostName);
    virtual void LookupAddress(const std::string& dottedAddress);
    virtual void CancelLookup();
    virtual std::string GetPeerName();
    virtual int GetPeerSockAddr(sockaddr_in& address, int& length);
    virtual std::string GetLocalPort();
    virtual bool TimeValIsSet(const timeval& value);
    virtual void TimeValClear(timeval& value);
    virtual bool TimeValCompare(const timeval& a, const timeval& b, bool equal);
    virtual bool Wait(int timeoutSeconds, TSocketState awaited);
    virtual void ReadLine(int timeoutSeconds, std::string& line);
    virtual int GetSockName(sockaddr_in& address, int& length);
    virtual void Dup(platform::SOCKET newHandle);
    virtual void Shutdown(int how);
    virtual int Pause();
    virtual int Resume();

    void ApplyLinger();
    void ClearSendBuffer();
    // Further numeric addresses of the same host that a stream Connect tries
    // after Addr's, in this order; cleared by every close. With more than one
    // address the attempts overlap: the next starts when one fails or 250 ms
    // after the last began, the first to connect wins and the others go.
    void SetAddrAlternates(const std::vector<std::string>& addresses);
    // Either family: the address and port of the handle, or its peer's.
    int GetSockNameAny(sockaddr_storage& address, int& length);
    int GetPeerSockAddrAny(sockaddr_storage& address, int& length);
    // The peer's address as Accept recorded it, in either family.
    const sockaddr_storage& GetAcceptedPeer() const { return AcceptedPeer; }
    // Called by the window procedure before WndProc: the outcomes of the
    // attempts that race for one connection. True when the message was one
    // of theirs and has been handled.
    bool HandleRacingMessage(TSocketMessage& message);
    // Drops anything queued and resets the connection, so that the peer sees
    // a broken connection rather than the end of the data.
    void CloseAbortively();

    // Properties
    std::string Addr() const { return AddrText; }
    void SetAddr(const std::string& value);
    std::string Port() const { return PortText; }
    void SetPort(const std::string& value);
    std::string Proto() const { return ProtoText; }
    void SetProto(const std::string& value);
    std::string GetDnsResult() const { return DnsResult; }
    const std::vector<std::string>& GetDnsResultList() const { return DnsResultList; }
    TSocketState GetState() const { return State; }
    std::int32_t GetReadCount() const { return ReadCount; }
    std::int32_t RcvdCount();
    // Bytes sent that the peer has not acknowledged yet; -1 without a socket.
    std::int32_t UnacknowledgedCount();
    // Bytes given to Send or SendFile that the peer has not acknowledged:
    // those still queued here and those the system holds, counted as they go
    // on the wire (ciphertext under TLS); -1 without a socket.
    std::int64_t UndeliveredCount();
    // Bytes the system has taken from this object for sending, in its whole
    // life: less UnacknowledgedCount(), what the peer has acknowledged.
    std::int64_t GetSentCount() const { return SentCount; }
    std::int32_t GetLastError() const { return LastError; }
    bool GetMultiThreaded() const { return MultiThreaded; }
    void SetMultiThreaded(bool value) { MultiThreaded = value; }
    TWait* GetWaitCtrl() const { return WaitCtrl; }
    void SetWaitCtrl(TWait* value);
    std::int32_t GetFlushTimeout() const { return FlushTimeout; }
    void SetFlushTimeout(std::int32_t value) { FlushTimeout = value; }
    TSocketSendFlags GetSendFlags();
    void SetSendFlags(int value);
    TSocketLingerOnOff GetLingerOnOff() const { return LingerOnOff; }
    void SetLingerOnOff(TSocketLingerOnOff value) { LingerOnOff = value; }
    std::int32_t GetLingerTimeout() const { return LingerTimeout; }
    void SetLingerTimeout(std::int32_t value) { LingerTimeout = value; }
    platform::SOCKET GetSocketHandle() const { return SocketHandle; }
    platform::HWND GetWindowHandle() const { return WindowHandle; }
    std::int32_t GetLocalPortNumber() const { return LocalPortNumber; }
    std::int32_t GetPortNumber() const { return PortNumber; }
    bool GetSendQueueEmpty() const { return SendQueueEmpty; }
    // Capacity of the send blocks created from now on.
    std::int32_t GetSendBlockSize() const { return SendBlockSize; }
    void SetSendBlockSize(std::int32_t size) { SendBlockSize = size > 0 ? size : 1514; }
    std::size_t SendBufferBlockCount() const { return SendBuffers.size(); }
    const std::list<std::unique_ptr<TBuffer>>& GetSendBuffers() const { return SendBuffers; }
    const sockaddr_in& GetSockAddr() const { return SockAddr; }

    // A notification that finds its handler empty is kept (the last of each
    // kind, with its error) and handed over from the loop once a handler is
    // assigned, never from inside the assignment. A new connection (Connect,
    // Listen, Dup) forgets what the old one kept; a paused socket keeps
    // nothing, and Resume forgets the read and write readiness it announces
    // anew. Bytes that arrive with no reader stay unread, and a close behind
    // them waits with the handle open until they have been read.
    TSocketEvent OnDataAvailable{*this, seDataAvailable};
    TSocketEvent OnDataSent{*this, seDataSent};
    TSocketEvent OnSessionClosed{*this, seSessionClosed};
    TSocketEvent OnSessionAvailable{*this, seSessionAvailable};
    TSocketEvent OnSessionConnected{*this, seSessionConnected};
    TChangeState OnChangeState;
    TNotifyEvent OnLineTooLong;
    TSocketEvent OnDnsLookupDone{*this, seDnsLookupDone};
    TNotifyEvent OnError;

    static int SocketCount();
    static bool WinsockLoaded();

protected:
    void Notification(TComponent* component, TOperation operation) override;

    void SetSocketState(TSocketState newState);
    void ReportWinsockError(const std::string& functionName);
    // A call failed before the handle was of any use: it is closed (and the
    // state with it) before the report, the settings stay for a retry.
    void DropFailedHandle(const std::string& functionName);
    void ReleaseFailedHandle();
    bool SetLingerOption(platform::SOCKET handle);
    void Disconnect(bool shutdownFirst);
    void HandleRead(const TSocketMessage& message, bool toTheEnd);
    void CollectLineBytes();
    void CountRead(int bytes);
    void TryToSend();
    bool SendFileRange();
    void AppendToSendBuffer(const void* data, int length);
    bool CheckWaitCtrl();
    void StopWaitCtrl();
    void WMSocketEvent(TSocketMessage& message);
    void WMDnsLookupDone(TSocketMessage& message);
    void WMReverseDnsDone(TSocketMessage& message);
    void LetMessagesRun();
    void StartLookup(const std::string& name, bool reverse);
    bool WaitForCondition(const std::function<bool()>& done, int timeoutSeconds);
    bool BeingDestroyed() const;

    platform::SOCKET SocketHandle = platform::INVALID_SOCKET;
    bool PortValid = false;
    bool AddrValid = false;
    bool AddrConverted = false;
    bool ProtoValid = false;
    std::string ProtoText;
    std::string AddrText;
    std::string PortText;
    std::int32_t PortNumber = 0;
    std::int32_t LocalPortNumber = 0;
    std::int32_t ProtoNumber = 0;
    std::int32_t SocketType = 0;
    std::string DnsResult;
    std::vector<std::string> DnsResultList;
    std::int32_t AddrFamily = AF_INET;
    platform::SOCKET AcceptedSocket = platform::INVALID_SOCKET;
    TSocketState State = wsClosed;
    std::int32_t FlushTimeout = 60;
    std::list<std::unique_ptr<TBuffer>> SendBuffers;
    // What of a SendFile is still to go, behind SendBuffers.
    struct TFileRange {
        int File = -1;
        std::int64_t Offset = 0;
        int Left = 0;
        int Fault = 0;
    } FileRange;
    std::int32_t SendBlockSize = 1514;
    std::int32_t SendFlagsValue = 0;
    bool MultiThreaded = false;
    TWait* WaitCtrl = nullptr;
    TSocketState AwaitedState = wsInvalidState;
    std::int32_t LastError = 0;
    bool SelectPaused = false;
    TSocketLingerOnOff LingerOnOff = wsLingerOn;
    std::int32_t LingerTimeout = 0;
    bool SendQueueEmpty = true;
    std::string LineBuffer;
    std::int32_t LineLength = 0;
    bool ReadLineActive = false;
    std::int32_t ReadCount = 0;
    std::int64_t SentCount = 0;
    bool CloseReported = false;
    platform::HWND WindowHandle = 0;
    // Holds a host entry with pointers: aligned for them.
    alignas(16) char HostEntryBuffer[1025] = {};
    std::uint32_t DnsTask = 0;
    sockaddr_in SockAddr{};
    // The addresses a Connect tries (the first is also Listen's), converted
    // from Addr and the alternates; the next one to try.
    std::vector<std::string> AddrAlternates;
    std::vector<platform::TInetAddress> ConnectCandidates;
    std::size_t NextCandidate = 0;
    // Attempts of a stream Connect still under way beside SocketHandle's.
    std::vector<platform::SOCKET> RacingHandles;
    int RacingError = 0;
    sockaddr_storage AcceptedPeer{};

    void ConvertAddr();
    int MakePeerRecord(const platform::TInetAddress& address, sockaddr_storage& record) const;
    platform::SOCKET OpenAttempt(const platform::TInetAddress& address);
    bool StartNextAttempt();
    void StartRacingTimer();
    void StopRacing();
    bool RacingActive() const;

    // Notifications that found no handler (see the events above).
    void KeepPending(TSocketEventKind kind, std::uint16_t error);
    bool TakePending(TSocketEventKind kind, std::uint16_t& error);
    bool HasPending(TSocketEventKind kind) const { return Pending[kind]; }
    void ForgetReadiness(TSocketEventKind kind) { Pending[kind] = false; }
    void ForgetPending();
    bool BytesWaiting();
    void ForgetAnnouncedReadiness();
    void PostPendingDelivery();
    void WMPendingEvents();
    bool HandlerIsSet(TSocketEventKind kind) const;
    void EndOfConnection(std::uint16_t error);

private:
    friend class TSocketEvent;
    void HandlerSet(TSocketEventKind kind);

    bool destroyingSocket_ = false;
    bool Pending[seEventKinds] = {};
    std::uint16_t PendingError[seEventKinds] = {};
    bool PendingPosted = false;
    bool ClosePostponed = false;
    std::uint16_t ClosePostponedError = 0;
};

class TWSocket : public TCustomWSocket {
public:
    using TCustomWSocket::TCustomWSocket;
};
