// Passive data connections: EPSV (RFC 2428), PASV (RFC 959) when the server
// refuses it, and the client's connect to the port the server opened.
#include "FtpCli.h"
#include "SocketCalls.h"
#include "WinsockErrorText.h"

void TCustomFtpCli::SendEpsv() {
    RequireReadyAndConnected();
    CloseTransferSocket(); // a listener or connection left by a request that never ran
    DataDirection = TDataDirection::None;
    RefusedDataPeer.clear();
    ActiveStep = ftpStepEpsv;
    StartCommand(ftpRqEpsv, "EPSV", {229}, nullptr);
    FNext = &TCustomFtpCli::EpsvReply;
}

void TCustomFtpCli::SendPasv() {
    RequireReadyAndConnected();
    if (ControlOverIpv6())
        throw FtpException("PASV is for IPv4 only; this control connection is IPv6");
    CloseTransferSocket();
    DataDirection = TDataDirection::None;
    RefusedDataPeer.clear();
    ActiveStep = ftpStepPasv;
    StartCommand(ftpRqPasv, "PASV", {227}, nullptr);
    FNext = &TCustomFtpCli::PasvReply;
}

// A refusal inside a request that can still try PASV is no failure: the
// session goes straight to PASV from now on.
void TCustomFtpCli::EpsvReply() {
    TraceReply();
    if (!ParseReplyCode())
        return;
    std::uint16_t port = 0;
    if (ReplyCode == 229 && ParseEpsvPort(LastReply, port)) {
        ConnectPassiveData("", port);
        return;
    }
    if (ReplyCode == 229) {
        FailStep(500, "500 No port in the reply to EPSV: " + LastReply);
        return;
    }
    if (ControlOverIpv6()) {
        RefuseEpsvOverIpv6();
        return;
    }
    EpsvRefused = true;
    if (SequenceActive && (PendingSteps & StepBit(ftpStepPasv)) != 0) {
        FireDisplay("! EPSV refused: PASV from now on");
        EndStep(0);
        return;
    }
    FailStep(ReplyCode, ReplyFailureText());
}

// Over IPv6 a 227 cannot name the server's address: with EPSV refused
// passive mode cannot work with this server, which the caller learns from
// PassiveRefused().
void TCustomFtpCli::RefuseEpsvOverIpv6() {
    PasvRefused = true;
    FireDisplay("! EPSV refused, and PASV cannot work over IPv6");
    FailStep(ReplyCode, ReplyFailureText());
}

void TCustomFtpCli::PasvReply() {
    TraceReply();
    if (!ParseReplyCode())
        return;
    std::string announced;
    std::uint16_t port = 0;
    if (ReplyCode == 227 && ParsePasvReply(LastReply, announced, port)) {
        ConnectPassiveData(announced, port);
        return;
    }
    if (ReplyCode == 227) {
        FailStep(500, "500 No address and port in the reply to PASV: " + LastReply);
        return;
    }
    PasvRefused = true;
    FailStep(ReplyCode, ReplyFailureText());
}

// Always to the address the control connection reached: a server behind a NAT
// announces its private address, and connecting wherever a reply says would
// let a server aim the client at a third host.
void TCustomFtpCli::ConnectPassiveData(const std::string& announced, std::uint16_t port) {
    const std::string server = platform::InetAddressText(ServerAddress);
    if (!announced.empty() && announced != server)
        FireDisplay("! PASV announced " + announced + "; connecting to " + server + " instead");
    PassivePort = port;
    FNext = &TCustomFtpCli::ReplyWhileConnecting;
    TransferSocket->OnSessionAvailable = nullptr;
    TransferSocket->OnSessionClosed = nullptr;
    TransferSocket->OnDataAvailable = nullptr;
    TransferSocket->OnDataSent = nullptr;
    TransferSocket->OnSessionConnected = [this](TObject* s, std::uint16_t e) { PassiveDataConnected(s, e); };
    TransferSocket->SetProto("tcp");
    TransferSocket->SetAddr(server);
    TransferSocket->SetPort(std::to_string(port));
    const std::uint16_t refused = ConnectOrRefusal(TransferSocket);
    if (refused != 0)
        PassiveDataConnected(TransferSocket, refused);
}

// The step ends once the connection stands: the transfer command follows
// then, and not later (some servers read no command until the data connection
// exists, others accept it only after the command has come).
void TCustomFtpCli::PassiveDataConnected(TObject*, std::uint16_t error) {
    TransferSocket->OnSessionConnected = nullptr;
    if (ClientState != ftpAwaitingReply || FNext != &TCustomFtpCli::ReplyWhileConnecting)
        return; // the request ended while the connect ran
    FNext = nullptr;
    if (error != 0) {
        const std::string address = platform::InetAddressText(ServerAddress);
        const std::string target =
            (ControlOverIpv6() ? "[" + address + "]" : address) + ":" + std::to_string(PassivePort);
        ReplyCode = 425;
        CloseTransferSocket();
        FailStep(425, "425 Cannot open data connection to " + target + ": " + WinsockErrorText(error), error);
        return;
    }
    // Nothing of it is read or written until the transfer knows which way
    // the data goes; its notifications resume then.
    TransferSocket->Pause();
    PassiveDataWaiting = true;
    EndStep(0);
}

// The server has no reply due while the client connects; whatever it says is
// traced and left alone.
void TCustomFtpCli::ReplyWhileConnecting() {
    TraceReply();
}
