// FTP over TLS (RFC 4217): AUTH TLS and the handshake on the control
// connection, or the handshake before the greeting (implicit TLS), PBSZ 0 and
// PROT P, and TLS on every data connection, resuming the control
// connection's session.
#include "FtpCli.h"
#include "TlsErrors.h"

static_assert(ftpErrorCertificateRejected == tlsCertificateRejected);

TTlsWSocket* TCustomFtpCli::ControlTls() const {
    return dynamic_cast<TTlsWSocket*>(CommandSocket);
}

TTlsWSocket* TCustomFtpCli::DataTls() const {
    return dynamic_cast<TTlsWSocket*>(TransferSocket);
}

bool TCustomFtpCli::ControlTlsActive() const {
    const TTlsWSocket* tls = ControlTls();
    return tls != nullptr && tls->GetTlsPhase() == tlsEstablished;
}

TTlsCertificateInfo TCustomFtpCli::GetServerCertificate() const {
    const TTlsWSocket* tls = ControlTls();
    return tls != nullptr ? tls->PeerCertificate() : TTlsCertificateInfo{};
}

void TCustomFtpCli::SendAuth() {
    RequireReadyAndConnected();
    ActiveStep = ftpStepAuth;
    StartCommand(ftpRqAuth, "AUTH TLS", {234}, nullptr);
    FNext = &TCustomFtpCli::AuthReply;
}

void TCustomFtpCli::AuthReply() {
    TraceReply();
    if (!ParseReplyCode())
        return;
    if (ReplyCode != 234) {
        AuthRefused = true;
        if (TlsMode == ftpTlsRequired || TlsOfferedBefore) {
            FailStep(ReplyCode, std::to_string(ReplyCode) +
                                    (TlsMode == ftpTlsRequired ? " The server does not offer TLS ("
                                                               : " The server no longer offers TLS (") +
                                    LastReply + ")");
            return;
        }
        FireDisplay("! The server does not offer TLS: going on in plain text");
        WentOnInPlainText = true;
        EndStep(0);
        return;
    }
    // Whatever came in plain text behind the 234 must not pass for a reply
    // that came under TLS (a man in the middle could have put it there).
    ReplyBufferLen = 0;
    ReplyBuffer[0] = 0;
    MultiLineOpen = false;
    TlsConfig.CaFile = TlsCaFile;
    TlsConfig.PinnedSha256 = TlsPinnedSha256;
    TTlsWSocket* tls = ControlTls();
    tls->OnTlsDone = [this](TObject* s, std::uint16_t e) { ControlTlsDone(s, e); };
    FNext = &TCustomFtpCli::ReplyWhileConnecting;
    if (!tls->StartTls(TlsConfig, HostName)) {
        FNext = nullptr;
        SequenceNext = nullptr; // nothing more may go over this connection in plain text
        FailStep(500, "500 TLS could not start: " + tls->TlsFailureText());
        CommandSocket->Close();
    }
}

void TCustomFtpCli::ControlTlsDone(TObject*, std::uint16_t error) {
    if (ClientState != ftpAwaitingReply || FNext != &TCustomFtpCli::ReplyWhileConnecting)
        return; // the request ended while the handshake ran
    FNext = nullptr;
    TTlsWSocket* tls = ControlTls();
    if (error == 0) {
        FireDisplay("! TLS: " + tls->ProtocolAndCipher());
        EndStep(0);
        return;
    }
    ReplyCode = 500;
    // The layer closes the connection: a sequence ends here, without QUIT.
    SequenceNext = nullptr;
    // The text names every problem with the certificate and its SHA-256
    // fingerprint; the socket error is the TLS layer's number.
    FailStep(500, "500 " + tls->TlsFailureText(), error);
}

// Implicit TLS: the handshake runs as soon as the connection stands, and the
// greeting comes under it.
void TCustomFtpCli::StartImplicitTls() {
    TlsConfig.CaFile = TlsCaFile;
    TlsConfig.PinnedSha256 = TlsPinnedSha256;
    TTlsWSocket* tls = ControlTls();
    tls->OnTlsDone = [this](TObject* s, std::uint16_t e) { ImplicitTlsDone(s, e); };
    if (tls->StartTls(TlsConfig, HostName))
        return;
    ReplyCode = 500;
    SequenceNext = nullptr;
    FailStep(500, "500 TLS could not start: " + tls->TlsFailureText());
    CommandSocket->Close();
}

void TCustomFtpCli::ImplicitTlsDone(TObject*, std::uint16_t error) {
    if (ClientState != ftpAwaitingGreeting)
        return; // the request ended while the handshake ran
    TTlsWSocket* tls = ControlTls();
    if (error == 0) {
        FireDisplay("! TLS: " + tls->ProtocolAndCipher());
        return;
    }
    ReplyCode = 500;
    // The layer closes the connection: a sequence ends here, without QUIT.
    SequenceNext = nullptr;
    FailStep(500, "500 " + tls->TlsFailureText(), error);
}

void TCustomFtpCli::SendPbsz() {
    RequireReadyAndConnected();
    ActiveStep = ftpStepPbsz;
    StartCommand(ftpRqPbsz, "PBSZ 0", {200}, nullptr);
    FNext = &TCustomFtpCli::ProtectionReply;
}

void TCustomFtpCli::SendProt() {
    RequireReadyAndConnected();
    ActiveStep = ftpStepProt;
    StartCommand(ftpRqProt, "PROT P", {200}, nullptr);
    FNext = &TCustomFtpCli::ProtectionReply;
}

// PBSZ 0, then PROT P: data connections in TLS from now on. Refused when TLS
// is only wanted if available, the data goes in plain text, and the trace
// says so; when TLS is required, the refusal ends the request.
void TCustomFtpCli::ProtectionReply() {
    TraceReply();
    if (!ParseReplyCode())
        return;
    if (ReplyCode == 200) {
        if (ActiveStep == ftpStepProt)
            ProtP = true;
        EndStep(0);
        return;
    }
    if (TlsMode == ftpTlsRequired || TlsMode == ftpTlsImplicit) {
        FailStep(ReplyCode, ReplyFailureText());
        return;
    }
    ProtectionRefused = true;
    FireDisplay(std::string("! ") + (ActiveStep == ftpStepProt ? "PROT P" : "PBSZ 0") +
                " refused: data connections in plain text");
    EndStep(0);
}

// Once the connection is taken over and the transfer command has gone out.
// The socket's notifications resume here, and the handshake starts before the loop runs
// again, so that the first "data sent" of an upload comes only after it.
void TCustomFtpCli::StartDataTls() {
    TTlsWSocket* tls = DataTls();
    TTlsWSocket* control = ControlTls();
    if (Transfer.Data != TDataPhase::TlsDue || tls == nullptr || control == nullptr)
        return;
    Transfer.Data = TDataPhase::Securing;
    tls->Resume();
    // vsftpd refuses a data connection that does not resume the control
    // connection's session ("522 SSL connection failed: session reuse
    // required"), and every data connection of the login must offer it.
    const TTlsSession session = control->Session().CopyToOffer();
    tls->OnTlsDone = [this](TObject* s, std::uint16_t e) { DataTlsDone(s, e); };
    if (tls->StartTls(TlsConfig, HostName, session.Resumable() ? &session : nullptr))
        return;
    const std::string text = "TLS on the data connection could not start: " + tls->TlsFailureText();
    FireDisplay("! " + text);
    if (Transfer.TransferFault.empty())
        Transfer.TransferFault = text;
    CloseTransferSocket();
}

void TCustomFtpCli::DataTlsDone(TObject*, std::uint16_t error) {
    TTlsWSocket* tls = DataTls();
    if (error == 0) {
        FireDisplay("! Data connection: " + tls->ProtocolAndCipher() +
                    (tls->SessionReused() ? ", session resumed" : ", new session"));
        // The layer's first "data sent" follows and starts an upload.
        Transfer.Data = TDataPhase::Ready;
        return;
    }
    // The layer closes the connection; the transfer then ends as failed,
    // whatever the server replies.
    const std::string text = "TLS on the data connection failed: " + tls->TlsFailureText();
    FireDisplay("! " + text);
    if (Transfer.TransferFault.empty()) {
        Transfer.TransferFault = text;
        Transfer.FaultSocketError = error;
    }
}
