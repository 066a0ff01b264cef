// The control connection: opening it, splitting what arrives into reply
// lines, sending command lines and judging the final reply of a command.
#include "FtpCli.h"

#include "SocketCalls.h"
#include "WinsockErrorText.h"

#include <cstring>

void TCustomFtpCli::StartConnect() {
    CheckCommandText(HostName, "HostName");
    RequireIdle();
    if (SessionOpen)
        throw FtpException("FTP component already connected");
    if (!SequenceActive)
        CurrentRequest = ftpRqConnect;
    RequestFinished = false;
    ReplyBufferLen = 0;
    ReplyBuffer[0] = 0;
    ReplyWatch = TReplyWatch{};
    RequestError = 0;
    ServerAddress = {};
    ControlCloseHandled = false;
    MultiLineOpen = false;
    ReplyLineFinal = true;
    EpsvRefused = false;
    PasvRefused = false;
    ProtP = false;
    ProtectionRefused = false;
    Features.Clear();
    KnownSize = -1;
    AuthRefused = false;
    WentOnInPlainText = false;
    EnterState(ftpResolvingHost);
    try {
        CommandSocket->LookupHost(HostName);
    } catch (...) {
        // A lookup that cannot even start must not leave the client waiting
        // for a result that never comes.
        if (ClientState == ftpResolvingHost)
            EnterState(ftpIdle);
        throw;
    }
}

void TCustomFtpCli::SetSyntheticReply(std::uint16_t error) {
    LastReply = "500 " + WinsockErrorText(error) + " (Winsock error #" + std::to_string(error) + ")";
    ReplyCode = 500;
}

static_assert(ftpErrorHostNotFound == platform::WSAHOST_NOT_FOUND);

void TCustomFtpCli::HandleControlLookup(TObject*, std::uint16_t error) {
    if (error != 0) {
        SetSyntheticReply(error);
        // The name has no address in either family: say which name.
        const bool unknown = error == platform::WSAHOST_NOT_FOUND || error == platform::WSANO_DATA;
        FailConnect(error, unknown ? "500 Host not found: " + HostName + " (Winsock error #" +
                                         std::to_string(error) + ")"
                                   : ReplyFailureText());
        return;
    }
    std::uint16_t refused = 0;
    try {
        const std::vector<std::string>& found = CommandSocket->GetDnsResultList();
        CommandSocket->SetAddr(CommandSocket->GetDnsResult());
        if (found.size() > 1)
            CommandSocket->SetAddrAlternates(std::vector<std::string>(found.begin() + 1, found.end()));
        CommandSocket->SetProto("tcp");
        CommandSocket->SetPort(ControlPort());
        EnterState(ftpAwaitingGreeting);
        refused = ConnectOrRefusal(CommandSocket);
    } catch (const std::exception& e) {
        FailRequestFromException(e.what());
        return;
    }
    if (refused != 0)
        HandleControlConnect(CommandSocket, refused);
}

// A connect the system refuses at once (no route, no free descriptor) ends
// as one the network refuses later does: same text, same socket error.
// Everything else it raises goes on as it was.
std::uint16_t TCustomFtpCli::ConnectOrRefusal(TWSocket* socket) {
    try {
        socket->Connect();
    } catch (const ESocketException&) {
        const std::int32_t error = socket->GetLastError();
        if (socket->GetState() != wsClosed || error <= 0 || error > 0xFFFF)
            throw;
        return static_cast<std::uint16_t>(error);
    }
    return 0;
}

// The default port follows the TLS mode: 990 is where servers speak
// implicit TLS.
std::string TCustomFtpCli::ControlPort() const {
    return Port == "ftp" && TlsMode == ftpTlsImplicit ? "990" : Port;
}

void TCustomFtpCli::HandleControlConnect(TObject*, std::uint16_t error) {
    if (error == 0) {
        SessionOpen = true;
        sockaddr_storage peer{};
        int length = sizeof peer;
        if (CommandSocket->GetPeerSockAddrAny(peer, length) == 0)
            ServerAddress = platform::InetAddressOf(peer);
        if (TlsMode == ftpTlsImplicit)
            StartImplicitTls();
        return;
    }
    SetSyntheticReply(error);
    const std::string missing = MissingFamilyNote(error);
    SequenceNext = nullptr;
    FailConnect(error, missing.empty() ? ReplyFailureText()
                                       : "500 " + WinsockErrorText(error) + ": " + missing +
                                             " (Winsock error #" + std::to_string(error) + ")");
    CommandSocket->Close();
    EnterState(ftpIdle);
}

// A server reachable only over IPv6 from a host with no IPv6 route (or no
// IPv6 address) cannot work whatever the server does: say so.
std::string TCustomFtpCli::MissingFamilyNote(std::uint16_t error) const {
    if (error != platform::WSAENETUNREACH && error != platform::WSAEHOSTUNREACH &&
        error != platform::WSAEADDRNOTAVAIL && error != platform::WSAEAFNOSUPPORT)
        return {};
    std::vector<std::string> tried = CommandSocket->GetDnsResultList();
    if (tried.empty())
        tried.push_back(CommandSocket->GetDnsResult());
    for (const std::string& address : tried) {
        if (address.find(':') == std::string::npos)
            return {};
    }
    return "this host has no IPv6 route to " +
           (HostName == tried.front() ? HostName : HostName + " (" + tried.front() + ")");
}

void TCustomFtpCli::HandleControlData(TObject*, std::uint16_t) {
    const int room = kReplyBufferSize - ReplyBufferLen;
    // A full buffer without a line end ends the connection; asking the socket
    // for no bytes would not say so when it holds bytes read ahead.
    const int received = room > 0 ? CommandSocket->Receive(ReplyBuffer + ReplyBufferLen, room) : 0;
    if (received == 0) {
        CommandSocket->Close();
        return;
    }
    if (received < 0)
        return;
    ReplyBufferLen += received;
    ReplyBuffer[ReplyBufferLen] = 0;
    ReplyBytesArrived(received);

    while (ReplyBufferLen > 0) {
        const void* found = nullptr;
        for (int i = 0; i + 1 < ReplyBufferLen && found == nullptr; ++i) {
            if (ReplyBuffer[i] == '\r' && ReplyBuffer[i + 1] == '\n')
                found = ReplyBuffer + i;
        }
        if (found == nullptr) {
            WatchReplyTime(); // wait for the rest of the line
            return;
        }
        const int lineLength = static_cast<int>(static_cast<const char*>(found) - ReplyBuffer);
        LastReply.assign(ReplyBuffer, static_cast<std::size_t>(lineLength));
        ReplyBufferLen -= lineLength + 2;
        std::memmove(ReplyBuffer, ReplyBuffer + lineLength + 2, static_cast<std::size_t>(ReplyBufferLen) + 1);
        ClassifyReplyLine();
        try {
            if (OnResponse)
                OnResponse(this);
            ProcessReplyLine();
        } catch (const std::exception& e) {
            FailRequestFromException(e.what());
        }
        if (CommandSocket == nullptr || CommandSocket->GetState() == wsClosed)
            return; // the line closed the connection: nothing more to read
    }
    WatchReplyTime();
}

void TCustomFtpCli::ProcessReplyLine() {
    switch (ClientState) {
    case ftpAwaitingGreeting:
        TraceReply();
        if (!ParseReplyCode())
            return;
        if (ReplyCode != 220) {
            NoteFailureText();
            RequestError = ReplyCode;
            CommandSocket->Close();
            return;
        }
        EnterState(ftpGreeted);
        if (OnSessionConnected)
            OnSessionConnected(this, 0);
        EndStep(0);
        return;
    case ftpAwaitingReply:
        if (FNext == nullptr)
            throw FtpException("Program error: FNext is nil");
        (this->*FNext)();
        return;
    default:
        TraceReply();
    }
}

namespace {

bool IsTransferStep(TFtpStep step) {
    return step == ftpStepRetr || step == ftpStepList || step == ftpStepNlst || step == ftpStepMlsd ||
           step == ftpStepStor || step == ftpStepAppe;
}

} // namespace

void TCustomFtpCli::HandleControlClose(TObject*, std::uint16_t error) {
    if (ControlCloseHandled)
        return;
    ControlCloseHandled = true;
    // A command (other than QUIT) or the greeting still waiting when the
    // connection goes has not succeeded, whatever the last judged reply said;
    // a transfer whose final reply was positive ends with its data connection.
    const bool pending = !RequestFinished && (ClientState == ftpAwaitingGreeting ||
                                              (ClientState == ftpAwaitingReply && ActiveStep != ftpStepQuit));
    const bool dataStillDue =
        pending && ClientState == ftpAwaitingReply && Transfer.FinalReplyOk() && IsTransferStep(ActiveStep);
    if (SessionOpen) {
        SessionOpen = false;
        if (ClientState != ftpAborting)
            EnterState(ftpLinkDropped);
        if (OnSessionClosed)
            OnSessionClosed(this, error);
    }
    if (ClientState != ftpAborting)
        EnterState(ftpBetweenSteps);
    if (dataStillDue)
        return;
    if (pending && RequestError == 0) {
        if (Transfer.TransferFault.empty())
            Transfer.TransferFault = "Control connection closed";
        CloseLocalFile();
        FailStep(426, "426 Control connection closed");
        return;
    }
    EndStep(RequestError);
}

namespace {

bool IsPassCommand(const std::string& cmd) {
    if (cmd.size() < 4 || (cmd.size() > 4 && cmd[4] != ' '))
        return false;
    for (std::size_t i = 0; i < 4; ++i) {
        const char c = static_cast<char>(cmd[i] & ~0x20); // upper case for letters
        if (c != "PASS"[i])
            return false;
    }
    return true;
}

} // namespace

void TCustomFtpCli::WriteCommandLine(const std::string& cmd) {
    std::string line = cmd;
    if (OnCommand)
        OnCommand(this, line);
    FireDisplay(IsPassCommand(line) ? std::string("> PASS ********") : "> " + line);
    if (CommandSocket->GetState() == wsConnected)
        CommandSocket->SendText(line + "\r\n");
}

void TCustomFtpCli::StartCommand(TFtpRequest rqType, const std::string& cmd,
                                 std::initializer_list<std::int32_t> codes, TFtpNextProc action) {
    RequireIdle();
    if (!SessionOpen)
        throw FtpException("FTP component not connected");
    if (!SequenceActive)
        CurrentRequest = rqType;
    std::size_t count = 0;
    for (std::int32_t code : codes) {
        if (count == 15)
            break;
        SuccessCodes[count++] = code;
    }
    for (std::size_t i = count; i < 16; ++i)
        SuccessCodes[i] = 0;
    RequestFinished = false;
    FNext = &TCustomFtpCli::JudgeCommandReply;
    CompletionAction = action;
    EnterState(ftpAwaitingReply);
    WriteCommandLine(cmd);
}

namespace {

// The significant digits of the number that ends at `end` (leading zeros do
// not count), so that a number ParseNumber wrapped is not taken for a code.
std::size_t SignificantDigitsBefore(const std::string& text, std::size_t end) {
    std::size_t start = end;
    while (start > 0 && text[start - 1] >= '0' && text[start - 1] <= '9')
        --start;
    while (start < end && text[start] == '0')
        ++start;
    return end - start;
}

} // namespace

namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Three digits and a blank (or nothing) at the very start: the line that
// ends a multi-line reply.
bool EndsMultiLineReply(const std::string& line) {
    return line.size() >= 3 && IsDigit(line[0]) && IsDigit(line[1]) && IsDigit(line[2]) &&
           (line.size() == 3 || line[3] == ' ');
}

// "NNN-": the first line of a multi-line reply.
bool StartsMultiLineReply(const std::string& line) {
    std::int64_t code = 0;
    const std::size_t pos = ParseNumber(line, 0, code);
    return pos < line.size() && line[pos] == '-';
}

} // namespace

// After "NNN-" every line belongs to the reply until one starts with three
// digits and a blank; lines of plain text inside it are continuation text.
void TCustomFtpCli::ClassifyReplyLine() {
    if (MultiLineOpen) {
        ReplyLineFinal = EndsMultiLineReply(LastReply);
        MultiLineOpen = !ReplyLineFinal;
        if (ReplyLineFinal)
            ReplyCompleted();
        return;
    }
    MultiLineOpen = StartsMultiLineReply(LastReply);
    ReplyLineFinal = !MultiLineOpen;
    if (ReplyLineFinal)
        ReplyCompleted();
}

bool TCustomFtpCli::ParseReplyCode() {
    std::int64_t code = 0;
    const std::size_t pos = ParseNumber(LastReply, 0, code);
    // A line without a usable code (no number, 0, or one too long for the
    // 16-bit error a request ends with) would otherwise fail with the error
    // 0, which reads as success; it counts as a reply the client could not
    // understand.
    const bool usable = code >= 1 && code <= 65535 && SignificantDigitsBefore(LastReply, pos) <= 5;
    if (!ReplyLineFinal) {
        if (usable) // a text line inside a reply leaves the reply's code alone
            ReplyCode = static_cast<std::int32_t>(code);
        return false;
    }
    ReplyCode = usable ? static_cast<std::int32_t>(code) : 500;
    return true;
}

void TCustomFtpCli::JudgeCommandReply() {
    TraceReply();
    if (!ParseReplyCode())
        return; // a continuation line: the command is still pending
    const std::int32_t code = JudgedCode();
    // What StoreReplyData keeps, and what a completion action's close ends
    // the command with.
    RequestError = code;
    StoreReplyData();
    if (CompletionAction != nullptr) {
        if (code != 0)
            NoteFailureText();
        (this->*CompletionAction)();
        return;
    }
    if (code != 0)
        FailStep(code, ReplyFailureText());
    else
        EndStep(0);
}

// 0 when the final reply is a success for the command, else its code.
std::int32_t TCustomFtpCli::JudgedCode() const {
    if (SuccessCodes[0] == 0)
        return ReplyCode >= 500 ? ReplyCode : 0;
    for (std::int32_t code : SuccessCodes) {
        if (code == 0)
            break;
        if (code == ReplyCode)
            return 0;
    }
    return ReplyCode;
}

void TCustomFtpCli::StartLenientCommand(TFtpRequest rqType, const std::string& cmd, TFtpNextProc judge) {
    ReplyLines.clear();
    StartCommand(rqType, cmd, {}, judge);
    FNext = &TCustomFtpCli::LenientReply;
}

void TCustomFtpCli::LenientReply() {
    TraceReply();
    const bool final = ParseReplyCode();
    ReplyLines.push_back(LastReply);
    if (!final)
        return;
    (this->*CompletionAction)();
}

void TCustomFtpCli::StoreReplyData() {
    if (RequestError != 0)
        return;
    std::int64_t code = 0;
    switch (ActiveStep) {
    case ftpStepSize: {
        const std::size_t start = SkipBlanks(LastReply, ParseNumber(LastReply, 0, code));
        ParseNumber(LastReply, start, SizeReply);
        // A reply without a number must not pass for a file of 0 bytes.
        const bool number = start < LastReply.size() && LastReply[start] >= '0' && LastReply[start] <= '9';
        KnownSize = number ? SizeReply : -1;
        KnownSizeName = HostFileName;
        break;
    }
    case ftpStepCwd:
    case ftpStepMkd:
    case ftpStepPwd:
    case ftpStepCdup:
        ParseQuoted(LastReply, ParseNumber(LastReply, 0, code), DirReply);
        break;
    default:
        break;
    }
}

void TCustomFtpCli::CloseControl() {
    CommandSocket->Close();
}

void TCustomFtpCli::CheckCommandText(const std::string& text, const char* field) {
    if (text.find_first_of(std::string("\r\n\0", 3)) == std::string::npos)
        return;
    const std::string message = std::string(field) + " must not contain CR, LF or NUL";
    // The blocking calls absorb the exception, so without this a refused
    // call would leave no reason behind. A request that is running keeps its
    // own first failure.
    if (NoRequestRunning())
        NoteFailure("500 " + message);
    throw FtpException(message);
}
