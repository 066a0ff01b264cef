// The data connection: the PORT step that listens and announces the address,
// the take-over of the server's connection, and the common end of a transfer.
#include "FtpCli.h"
#include "SocketCalls.h"
#include "SocketMessages.h"
#include "TlsErrors.h"
#include "WinsockErrorText.h"

#include <arpa/inet.h>
#include <cstdio>
#include <utility>

void TCustomFtpCli::SendPort() {
    // Checked before the listener opens, so that a refused call leaves no
    // listening socket behind and cannot touch a transfer that is running.
    RequireReadyAndConnected();
    CloseTransferSocket(); // a listener or connection left by a request that never ran
    DataDirection = TDataDirection::None;
    RefusedDataPeer.clear();
    TransferSocket->OnSessionClosed = nullptr;
    TransferSocket->OnDataAvailable = nullptr;
    TransferSocket->OnDataSent = nullptr;
    // Installed before listening: the server may connect the moment it reads
    // PORT, and is accepted at once rather than from a kept event later.
    TransferSocket->OnSessionAvailable = [this](TObject* s, std::uint16_t e) { AcceptDataConnection(s, e); };
    TransferSocket->SetProto("tcp");
    TransferSocket->SetAddr(ControlOverIpv6() ? "::" : "0.0.0.0");
    TransferSocket->SetPort("0");
    TransferSocket->Listen();
    const std::string line = ActiveCommandLine();
    ActiveStep = ftpStepPort;
    if (ControlOverIpv6())
        StartCommand(ftpRqPort, line, {200}, nullptr);
    else
        StartCommand(ftpRqPort, line, {200, 227}, nullptr);
}

// The listener's port at the control connection's own local address: the
// address by which this host reaches the server. PORT over IPv4, EPRT
// (RFC 2428) over IPv6.
std::string TCustomFtpCli::ActiveCommandLine() {
    sockaddr_storage listening{};
    int length = sizeof listening;
    TransferSocket->GetSockNameAny(listening, length);
    const unsigned port = platform::PortOf(listening);
    sockaddr_storage control{};
    length = sizeof control;
    CommandSocket->GetSockNameAny(control, length);
    const platform::TInetAddress local = platform::InetAddressOf(control);
    if (local.family == AF_INET6)
        return "EPRT |2|" + platform::InetAddressText(local) + "|" + std::to_string(port) + "|";
    const std::uint8_t* a = local.bytes;
    char line[64];
    std::snprintf(line, sizeof line, "PORT %d,%d,%d,%d,%d,%d", a[0], a[1], a[2], a[3],
                  static_cast<int>(port / 256), static_cast<int>(port % 256));
    return line;
}

bool TCustomFtpCli::DataPeerIsServer(platform::SOCKET accepted) {
    // Accept recorded the peer's address in the listening socket.
    const platform::TInetAddress peer = platform::InetAddressOf(TransferSocket->GetAcceptedPeer());
    if (peer == ServerAddress) {
        RefusedDataPeer.clear();
        return true;
    }
    platform::closesocket(accepted);
    RefusedDataPeer = platform::InetAddressText(peer);
    FireDisplay("! Data connection from " + RefusedDataPeer + " refused");
    return false;
}

// Whenever the server connects — at PORT, before or after the transfer
// command, before or after its replies — the connection is accepted at once.
// It is taken over as soon as the transfer knows which way the data goes.
void TCustomFtpCli::AcceptDataConnection(TObject*, std::uint16_t) {
    const platform::SOCKET accepted = AcceptServerConnection();
    if (accepted == platform::INVALID_SOCKET || !DataPeerIsServer(accepted))
        return;              // the listener goes on waiting for the server
    TransferSocket->Close(); // ends listening; no close event, no handler is set
    CloseParkedConnection();
    ParkedDataHandle = accepted;
    if (DataDirection == TDataDirection::None)
        FireDisplay("! Data connection accepted before the transfer command");
    TakeOverParkedConnection();
}

// A connection the system could not hand over for want of descriptors or
// buffers stays in the backlog, and nothing announces it again: the request
// ends here and says why, instead of waiting for a time-out. Any other
// failure leaves the listener waiting for the server to try again.
platform::SOCKET TCustomFtpCli::AcceptServerConnection() {
    try {
        const platform::SOCKET accepted = TransferSocket->Accept();
        if (accepted != platform::INVALID_SOCKET)
            return accepted;
    } catch (const ESocketException&) {
    }
    const std::int32_t error = TransferSocket->GetLastError();
    if (error != platform::WSAEMFILE && error != platform::WSAENOBUFS)
        return platform::INVALID_SOCKET;
    const std::string reason = "Unable to accept the data connection: " + WinsockErrorText(error) +
                               " (Winsock error #" + std::to_string(error) + ")";
    FireDisplay("! " + reason);
    AbortRequest();
    SetFailureText("426 " + reason, error);
    ReplyCode = 426;
    return platform::INVALID_SOCKET;
}

// Until then the handle is not watched (a passive connection's notifications
// are paused): whatever the server sends waits in the system, and no
// notification can be lost for want of a handler.
void TCustomFtpCli::TakeOverParkedConnection() {
    if (DataDirection == TDataDirection::None)
        return;
    if (PassiveDataWaiting) {
        PassiveDataWaiting = false;
        InstallDataHandlers();
        if (!ProtP)
            TransferSocket->Resume(); // under TLS the handshake's start resumes it
        FinishTakeOver();
        return;
    }
    if (ParkedDataHandle == platform::INVALID_SOCKET)
        return;
    const platform::SOCKET accepted = std::exchange(ParkedDataHandle, platform::INVALID_SOCKET);
    if (DataDirection == TDataDirection::Send)
        SendAccepted(accepted);
    else
        ReceiveAccepted(accepted);
}

void TCustomFtpCli::InstallDataHandlers() {
    if (DataDirection == TDataDirection::Send) {
        TransferSocket->OnSessionClosed = [this](TObject* s, std::uint16_t e) { SendClosed(s, e); };
        TransferSocket->OnDataAvailable = [this](TObject* s, std::uint16_t e) { DiscardInput(s, e); };
        TransferSocket->OnDataSent = [this](TObject* s, std::uint16_t e) { SendNextBlock(s, e); };
    } else {
        TransferSocket->OnSessionClosed = [this](TObject* s, std::uint16_t e) { ReceiveClosed(s, e); };
        TransferSocket->OnDataAvailable = [this](TObject* s, std::uint16_t e) { ReceiveData(s, e); };
        TransferSocket->OnDataSent = nullptr;
    }
}

void TCustomFtpCli::TakeOverDataConnection(platform::SOCKET accepted) {
    InstallDataHandlers();
    TransferSocket->Dup(accepted);
    FinishTakeOver();
}

void TCustomFtpCli::FinishTakeOver() {
    if (DataDirection == TDataDirection::Send) {
        // Linger off: the close at the end of the file is graceful, so the
        // system still delivers what it holds.
        TransferSocket->SetLingerOnOff(wsLingerOff);
        TransferSocket->ApplyLinger();
    } else {
        StartTick = platform::GetTickCount();
    }
    // Under TLS the upload waits for the handshake: an empty file would
    // otherwise close the connection in the middle of it.
    Transfer.Data = ProtP ? TDataPhase::TlsDue : TDataPhase::Ready;
    WatchTransferSpeed();
    if (!ProtP)
        return;
    // Under TLS nothing moves on the connection until its handshake has
    // begun, and that waits for the transfer command, not for the go-ahead:
    // some servers take a client's hello that comes before the command for a
    // stray and drop the connection, others send their 125 or 150 only once
    // the data connection's handshake is done.
    TransferSocket->Pause();
    if (Transfer.CommandSent())
        StartDataTls();
}

// Like every data connection given up, it is reset rather than ended.
void TCustomFtpCli::CloseParkedConnection() {
    if (ParkedDataHandle == platform::INVALID_SOCKET)
        return;
    const platform::SOCKET handle = std::exchange(ParkedDataHandle, platform::INVALID_SOCKET);
    platform::LINGER16 reset{1, 0};
    platform::setsockopt(handle, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    platform::closesocket(handle);
}

std::string SocketErrorText(int error) {
    const std::string tls =
        error > 0 && error <= 0xFFFF ? TlsErrorText(static_cast<std::uint16_t>(error)) : "";
    return tls.empty() ? WinsockErrorText(error) : tls;
}

void TCustomFtpCli::EndTransfer() {
    Transfer.Reach(TTransferPhase::Ended);
    ReportTransferStats();
    RestartOffset = 0;
    CloseLocalFile();
    // A failed transfer ends with 426 and says why; the socket error of a
    // lost data connection stays in Transfer.DataCloseCode.
    if (!Transfer.TransferFault.empty())
        FailStep(426, "426 " + Transfer.TransferFault, Transfer.FaultSocketError);
    else if (Transfer.DataCloseCode != 0)
        FailStep(426,
                 "426 Data connection lost: " + SocketErrorText(Transfer.DataCloseCode) +
                     " (Winsock error #" + std::to_string(Transfer.DataCloseCode) + ")",
                 Transfer.DataCloseCode);
    else
        EndStep(0);
}

// The local file's fault is the cause of whatever the server answers for the
// connection cut here, so it is noted first. A download's replacement goes
// with the file (the old file stays), and the reset tells the server at once.
void TCustomFtpCli::StopForLocalFile(const std::string& fault) {
    if (Transfer.TransferFault.empty())
        Transfer.TransferFault = fault;
    NoteFailure("426 " + fault);
    FireDisplay("! " + fault);
    CloseLocalFile();
    CloseTransferSocket();
}

void TCustomFtpCli::RefuseTransfer() {
    FNext = nullptr;
    CloseTransferSocket();
    CloseLocalFile();
    RestartOffset = 0;
    FailStep(ReplyCode, ReplyFailureText());
}
