// The server side of session_fuzzer: plays a byte script of control replies
// and data-connection actions, one action per turn of the client's message
// loop, on the client's own thread. An action that has to wait (for a
// command line, for room to write, for data to read) is dropped once the
// client has been quiet for a moment, so every script runs to its end.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace fuzz {

struct DataConnection {
    std::string sent;              // bytes the server wrote
    std::string received;          // bytes the server read
    bool endSeen = false;          // the client closed it (clean end of stream)
    bool closedGracefully = false; // the server closed it with a FIN
};

class ScriptedServer {
public:
    // caughtUp(n): the client has read the first n bytes sent on the control
    // connection, or has closed it. The next action waits for that, so that
    // replies and data actions reach the client in the script's order even
    // when the system delivers loopback bytes late.
    ScriptedServer(int listenFd, const std::uint8_t* script, std::size_t size,
                   std::function<bool(std::size_t)> caughtUp);
    ~ScriptedServer();
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    // One turn: accept the control connection, collect command lines, run
    // the next action. Does nothing once Finish has run.
    void Advance();
    // The current action waits for the client.
    bool Waiting() const { return waiting_; }
    // The client did nothing for a moment: a waiting action is dropped.
    void NoteClientQuiet() { quiet_ = true; }
    bool ScriptDone() const { return cursor_ >= size_; }
    // Closes both connections (with a FIN) and stops playing.
    void Finish();

    const std::string& ControlSent() const { return controlSent_; }
    const std::vector<DataConnection>& Connections() const { return connections_; }

private:
    enum class Outcome { Done, Wait };

    bool NextByte(std::uint8_t& byte);
    void FlushPartial();
    Outcome Run(std::uint8_t opcode);
    Outcome Reply(const std::string& bytes);
    Outcome ReadCommand();
    Outcome ConnectData();
    Outcome SendData();
    Outcome ReceiveData();
    std::string AnswerTo(const std::string& command) const;
    void CollectCommands();
    void EndData(bool reset);
    void EndControl(bool reset);

    int listenFd_;
    std::function<bool(std::size_t)> caughtUp_;
    const std::uint8_t* script_;
    std::size_t size_;
    std::size_t cursor_ = 0;
    std::size_t actionStart_ = 0; // where the waiting action's bytes begin

    int control_ = -1;
    bool controlEverOpen_ = false;
    int data_ = -1;
    std::string pendingInput_;
    std::vector<std::string> commands_; // complete lines not yet read by the script
    std::string lastCommand_;
    int portNumber_ = -1; // of the latest PORT command
    std::string partial_; // the rest of a reply or data block still to write
    bool partialIsData_ = false;

    std::string controlSent_;
    std::vector<DataConnection> connections_;
    bool waiting_ = false;
    bool quiet_ = false;
    bool finished_ = false;
};

} // namespace fuzz
