// The data connection: the PORT step that listens and announces the address,
// the take-over of the server's connection, and the common end of a transfer.
#include "FtpCli.h"
#include "SocketApi.h"
#include "TickCount.h"
#include "WinsockErrorText.h"

#include <arpa/inet.h>
#include <cstdio>

void TCustomFtpCli::SendPort() {
    // Checked before the listener opens, so that a refused call leaves no
    // listening socket behind and cannot touch a transfer that is running.
    RequireIdle();
    if (!SessionOpen)
        throw FtpException("FTP component not connected");
    TransferSocket->OnSessionAvailable = nullptr;
    TransferSocket->OnSessionClosed = nullptr;
    TransferSocket->OnDataAvailable = nullptr;
    if (TransferSocket->GetState() != wsClosed)
        TransferSocket->Close(); // a listener left by a request that never ran
    TransferSocket->SetProto("tcp");
    TransferSocket->SetAddr("0.0.0.0");
    TransferSocket->SetPort("0");
    TransferSocket->Listen();

    sockaddr_in listening{};
    int length = sizeof listening;
    TransferSocket->GetSockName(listening, length);
    const unsigned port = ntohs(listening.sin_port);
    sockaddr_in control{};
    length = sizeof control;
    CommandSocket->GetSockName(control, length);
    const std::uint32_t address = ntohl(control.sin_addr.s_addr);

    char line[64];
    std::snprintf(line, sizeof line, "PORT %d,%d,%d,%d,%d,%d", static_cast<int>(address >> 24),
                  static_cast<int>((address >> 16) & 0xFF), static_cast<int>((address >> 8) & 0xFF),
                  static_cast<int>(address & 0xFF), static_cast<int>(port / 256),
                  static_cast<int>(port % 256));
    ActiveStep = ftpStepPort;
    StartCommand(ftpRqPort, line, {200, 227}, nullptr);
}

bool TCustomFtpCli::DataPeerIsServer(platform::SOCKET accepted) {
    // Accept recorded the peer's address in the listening socket.
    const std::uint32_t peer = TransferSocket->GetSockAddr().sin_addr.s_addr;
    if (peer == ServerAddress)
        return true;
    platform::closesocket(accepted);
    FireDisplay("! Data connection from " + platform::inet_ntoa(peer) + " refused");
    return false;
}

void TCustomFtpCli::TakeOverDataConnection(bool forUpload) {
    const platform::SOCKET accepted = TransferSocket->Accept();
    if (accepted == platform::INVALID_SOCKET || !DataPeerIsServer(accepted))
        return; // the listener goes on waiting for the server
    TransferSocket->Close();
    if (forUpload) {
        TransferSocket->OnSessionClosed = [this](TObject* s, std::uint16_t e) { SendClosed(s, e); };
        TransferSocket->OnDataAvailable = [this](TObject* s, std::uint16_t e) { DiscardInput(s, e); };
        TransferSocket->OnDataSent = [this](TObject* s, std::uint16_t e) { SendNextBlock(s, e); };
    } else {
        TransferSocket->OnSessionClosed = [this](TObject* s, std::uint16_t e) { ReceiveClosed(s, e); };
        TransferSocket->OnDataAvailable = [this](TObject* s, std::uint16_t e) { ReceiveData(s, e); };
        TransferSocket->OnDataSent = nullptr;
    }
    TransferSocket->Dup(accepted);
    if (forUpload) {
        // Linger off: the close at the end of the file is graceful, so the
        // system still delivers what it holds.
        TransferSocket->SetLingerOnOff(wsLingerOff);
        TransferSocket->ApplyLinger();
        StorDataReady = true;
    } else {
        StartTick = platform::GetTickCount();
    }
}

void TCustomFtpCli::EndTransfer() {
    ReportTransferStats();
    RestartOffset = 0;
    if (!TransferFault.empty()) {
        RequestError = DataCloseCode != 0 ? DataCloseCode : 426;
        if (ErrorMessage.empty())
            ErrorMessage = "426 " + TransferFault;
    } else if (DataCloseCode != 0) {
        RequestError = DataCloseCode;
        if (ErrorMessage.empty())
            ErrorMessage = "426 Data connection lost: " + WinsockErrorText(DataCloseCode);
    } else {
        RequestError = 0;
    }
    CloseLocalFile();
    FinishRequest(static_cast<std::uint16_t>(RequestError));
}

void TCustomFtpCli::RefuseTransfer() {
    NoteFailureText();
    FNext = nullptr;
    CloseTransferSocket();
    CloseLocalFile();
    RestartOffset = 0;
    RequestError = ReplyCode;
    FinishRequest(static_cast<std::uint16_t>(ReplyCode));
}
