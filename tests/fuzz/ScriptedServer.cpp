/*
 * Plays a byte script against an FTP client, one action per Advance call. Each turn reads incoming
 * command lines, then flushes what an earlier action could not write, then holds back until the
 * client has caught up, and only then decodes one opcode and runs it. An action that must wait is
 * rewound and decoded again on the next turn, unless the client has gone quiet. What the sockets
 * really accepted is recorded in controlSent_ and connections_, which a caller can compare with
 * the client's view.
 */
#include "ScriptedServer.h"

#include "FuzzChecks.h"
#include "LoopbackPeer.h"

#include <cctype>
#include <cstdio>
#include <utility>

namespace fuzz {

namespace {

// Scripts pick an entry by its index modulo the 16 entries, so argument 18 sends entry 2, the 230.
// Reordering or adding entries changes what existing inputs do.
const char* const kCannedReplies[] = {
    "220 ready\r\n",   "331 password please\r\n",   "230 logged in\r\n",    "200 PORT ok\r\n",
    "150 opening\r\n", "125 transfer starting\r\n", "226 done\r\n",         "250 ok\r\n",
    "221 bye\r\n",     "530 Login incorrect.\r\n",  "550 no such file\r\n", "425 no data connection\r\n",
    "421 closing\r\n", "220-welcome\r\n",           "226-still going\r\n",  "257 \"/dir\" is current\r\n",
};

std::string Verb(const std::string& command) {
    std::string verb;
    for (char c : command) {
        if (c == ' ')
            break;
        // The cast matters because toupper is undefined for negative char values, and the bytes
        // come from the client.
        verb += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return verb;
}

// The port of "PORT 127,x,y,z,p1,p2"; -1 for any other line or a host
// outside 127/8 (the server never connects anywhere else).
int PortOf(const std::string& command) {
    unsigned h1 = 0, h2 = 0, h3 = 0, h4 = 0, p1 = 0, p2 = 0;
    char end = 0;
    // The trailing %c catches text after the sixth number: "PORT 127,0,0,1,4,210" converts six
    // fields and gives 4 * 256 + 210 = 1234, while an added "x" makes seven and is refused.
    if (std::sscanf(command.c_str(), "PORT %u,%u,%u,%u,%u,%u%c", &h1, &h2, &h3, &h4, &p1, &p2, &end) != 6)
        return -1;
    if (h1 != 127 || h2 > 255 || h3 > 255 || h4 > 255 || p1 > 255 || p2 > 255)
        return -1;
    return static_cast<int>(p1 * 256 + p2);
}

// Below 200 the byte is the size itself; from there it counts KiB, so 200 gives 1024 and 255 gives
// 56 * 1024 = 57344.
std::size_t DataSize(std::uint8_t b) {
    return b < 200 ? b : static_cast<std::size_t>(b - 199) * 1024;
}

} // namespace

ScriptedServer::ScriptedServer(int listenFd, const std::uint8_t* script, std::size_t size,
                               std::function<bool(std::size_t)> caughtUp)
    : listenFd_(listenFd), caughtUp_(std::move(caughtUp)), script_(script), size_(size) {}

ScriptedServer::~ScriptedServer() {
    CloseGracefully(data_);
    CloseGracefully(control_);
    // A connection the script never took must not meet the next run.
    for (int fd = AcceptWaiting(listenFd_); fd >= 0; fd = AcceptWaiting(listenFd_))
        CloseWithReset(fd);
}

bool ScriptedServer::NextByte(std::uint8_t& byte) {
    if (cursor_ >= size_)
        return false;
    byte = script_[cursor_++];
    return true;
}

void ScriptedServer::Advance() {
    if (finished_)
        return;
    // One control connection is taken per run; after it closes, a later one stays in the listen
    // queue.
    if (control_ < 0 && !controlEverOpen_) {
        control_ = AcceptWaiting(listenFd_);
        controlEverOpen_ = control_ >= 0;
    }
    CollectCommands();
    waiting_ = false;
    // The rest of the previous action uses up this turn, so no later action can write between its
    // bytes.
    if (!partial_.empty()) {
        FlushPartial();
        return;
    }
    if (control_ >= 0 && !quiet_ && !caughtUp_(controlSent_.size())) {
        waiting_ = true;
        return;
    }
    if (cursor_ >= size_) {
        Finish();
        return;
    }
    // Marks the opcode, so that a rewind repeats the action with its arguments.
    actionStart_ = cursor_;
    std::uint8_t opcode = 0;
    NextByte(opcode);
    const Outcome outcome = Run(opcode);
    if (Tracing())
        std::fprintf(stderr, "server: action %d %s\n", opcode % 12,
                     outcome == Outcome::Done ? "done"
                     : quiet_                 ? "dropped"
                                              : "waits");
    // With quiet_ set the cursor stays past the action, which drops it. Opcode 10 gives Wait each
    // time, so this is its only way forward.
    if (outcome == Outcome::Wait && !quiet_) {
        cursor_ = actionStart_;
        waiting_ = true;
    }
    // One quiet notice counts for one turn only.
    quiet_ = false;
}

// Writes more of a reply or data block the socket did not take at once; a
// quiet client or a lost connection ends it.
void ScriptedServer::FlushPartial() {
    const int fd = partialIsData_ ? data_ : control_;
    const long n = fd < 0 ? -1 : WriteNow(fd, partial_.data(), partial_.size());
    // No action runs while partial_ holds bytes, so back() is still the connection the block was
    // begun on.
    if (n > 0) {
        (partialIsData_ ? connections_.back().sent : controlSent_)
            .append(partial_, 0, static_cast<std::size_t>(n));
        partial_.erase(0, static_cast<std::size_t>(n));
    }
    if (n < 0 || quiet_)
        partial_.clear();
    waiting_ = !partial_.empty();
    quiet_ = false;
}

ScriptedServer::Outcome ScriptedServer::Run(std::uint8_t opcode) {
    std::uint8_t arg = 0;
    switch (opcode % 12) {
    case 0:
        if (!NextByte(arg))
            return Outcome::Done;
        return Reply(kCannedReplies[arg % (sizeof kCannedReplies / sizeof kCannedReplies[0])]);
    case 1: {
        if (!NextByte(arg))
            return Outcome::Done;
        const std::size_t length = arg % 48u;
        std::string bytes;
        // The size test comes first; the other way round, NextByte would swallow the opcode of the
        // next action.
        for (std::uint8_t byte = 0; bytes.size() < length && NextByte(byte);)
            bytes += static_cast<char>(byte);
        return Reply(bytes);
    }
    case 2:
        return ReadCommand();
    case 3:
        return ConnectData();
    case 4:
        return SendData();
    case 5:
        return ReceiveData();
    case 6:
    case 7:
        EndData(opcode % 12 == 7);
        return Outcome::Done;
    case 8:
    case 9:
        EndControl(opcode % 12 == 9);
        return Outcome::Done;
    case 10:
        return Outcome::Wait; // until the client has been quiet for a moment
    default: {
        if (control_ >= 0 && commands_.empty())
            return Outcome::Wait;
        const Outcome read = ReadCommand();
        return read == Outcome::Done && control_ >= 0 ? Reply(AnswerTo(lastCommand_)) : read;
    }
    }
}

// Never gives Wait, since a rewind would send the start of the reply twice; the unsent rest goes
// to partial_ for FlushPartial. controlSent_ grows only by what the socket took, because caughtUp_
// is asked about that count.
ScriptedServer::Outcome ScriptedServer::Reply(const std::string& bytes) {
    if (control_ < 0)
        return Outcome::Done;
    const long n = WriteNow(control_, bytes.data(), bytes.size());
    if (n < 0)
        return Outcome::Done;
    controlSent_.append(bytes, 0, static_cast<std::size_t>(n));
    partial_ = bytes.substr(static_cast<std::size_t>(n));
    partialIsData_ = false;
    return Outcome::Done;
}

ScriptedServer::Outcome ScriptedServer::ReadCommand() {
    // Waiting makes sense while the connection is open or still to come. Once it has closed,
    // queued commands can still be read, but an empty queue will not fill again.
    if (commands_.empty())
        return control_ >= 0 || !controlEverOpen_ ? Outcome::Wait : Outcome::Done;
    lastCommand_ = commands_.front();
    commands_.erase(commands_.begin());
    return Outcome::Done;
}

ScriptedServer::Outcome ScriptedServer::ConnectData() {
    if (portNumber_ < 0)
        return Outcome::Done;
    // Ending the old connection first keeps data_ paired with connections_.back().
    EndData(false);
    data_ = ConnectLoopback(static_cast<std::uint16_t>(portNumber_), 200);
    if (data_ >= 0)
        connections_.emplace_back();
    return Outcome::Done;
}

ScriptedServer::Outcome ScriptedServer::SendData() {
    std::uint8_t arg = 0;
    // The size byte is consumed even without a data connection; with the tests swapped it would be
    // run as the next opcode.
    if (!NextByte(arg) || data_ < 0)
        return Outcome::Done;
    DataConnection& connection = connections_.back();
    std::string bytes(DataSize(arg), '\0');
    // The pattern follows the offset within the connection, so blocks join up: after 3 bytes the
    // next is 3 * 131 + 7 = 400, stored as 144.
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>((connection.sent.size() + i) * 131 + 7);
    const long n = WriteNow(data_, bytes.data(), bytes.size());
    if (n < 0)
        return Outcome::Done;
    connection.sent.append(bytes, 0, static_cast<std::size_t>(n));
    partial_ = bytes.substr(static_cast<std::size_t>(n));
    partialIsData_ = true;
    return Outcome::Done;
}

ScriptedServer::Outcome ScriptedServer::ReceiveData() {
    if (data_ < 0)
        return Outcome::Done;
    DataConnection& connection = connections_.back();
    switch (ReadNow(data_, connection.received)) {
    case ReadResult::End:
        connection.endSeen = true;
        return Outcome::Done;
    case ReadResult::Failed:
        return Outcome::Done;
    // Data also leads here, so the action repeats and received grows until the stream ends or
    // fails.
    default:
        return Outcome::Wait;
    }
}

std::string ScriptedServer::AnswerTo(const std::string& command) const {
    const std::string verb = Verb(command);
    if (verb == "USER")
        return "331 password please\r\n";
    if (verb == "PASS")
        return "230 logged in\r\n";
    if (verb == "CWD")
        return "250 ok\r\n";
    if (verb == "PORT" || verb == "TYPE")
        return "200 ok\r\n";
    // Only the opening reply is given; the closing 226 has to come from another action of the
    // script.
    if (verb == "RETR" || verb == "STOR")
        return "150 opening\r\n";
    if (verb == "QUIT")
        return "221 bye\r\n";
    return "500 not understood\r\n";
}

void ScriptedServer::CollectCommands() {
    if (control_ < 0)
        return;
    const ReadResult result = ReadNow(control_, pendingInput_);
    // An unfinished line stays in pendingInput_ for the next read: "USER a\r\nPA" queues "USER a"
    // and keeps "PA".
    for (std::size_t end = pendingInput_.find("\r\n"); end != std::string::npos;
         end = pendingInput_.find("\r\n")) {
        const std::string line = pendingInput_.substr(0, end);
        pendingInput_.erase(0, end + 2);
        // The port is noted on arrival, so ConnectData can use it before the script has read the
        // PORT line.
        const int port = PortOf(line);
        if (port >= 0)
            portNumber_ = port;
        commands_.push_back(line);
    }
    // Closing comes after the split, so commands that arrived together with the end are still
    // queued.
    if (result == ReadResult::End || result == ReadResult::Failed)
        CloseGracefully(control_);
}

void ScriptedServer::EndData(bool reset) {
    if (data_ < 0)
        return;
    // A reset leaves closedGracefully false, which tells this connection apart from one ended with
    // a FIN.
    if (reset) {
        CloseWithReset(data_);
        return;
    }
    // Read what is waiting first, so that the close sends a FIN, not a reset.
    DataConnection& connection = connections_.back();
    if (ReadNow(data_, connection.received) == ReadResult::End)
        connection.endSeen = true;
    connection.closedGracefully = true;
    CloseGracefully(data_);
}

void ScriptedServer::EndControl(bool reset) {
    if (control_ < 0)
        return;
    if (reset) {
        CloseWithReset(control_);
        return;
    }
    // Empties the receive buffer for the same reason as in EndData, and queues the last commands.
    CollectCommands();
    CloseGracefully(control_);
}

void ScriptedServer::Finish() {
    if (finished_)
        return;
    finished_ = true;
    if (Tracing())
        std::fprintf(stderr, "server: closes both connections\n");
    partial_.clear();
    // A client that connected but was never accepted is taken here, so that it too sees a normal
    // close.
    if (control_ < 0 && !controlEverOpen_)
        control_ = AcceptWaiting(listenFd_);
    EndData(false);
    EndControl(false);
}

} // namespace fuzz
